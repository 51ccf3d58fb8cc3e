"""Record layouts: the fields of a record read in one call."""

from typing import Any, SupportsIndex, final

__all__ = ["Layout"]

# A read's name, or a (name, argument) pair: a count for read_bytes,
# read_bytes_as_hex and skip_bytes, the default for read_name.
_Field = str | tuple[str, SupportsIndex] | tuple[str, str | None]

@final
class Layout:
    """The fields of a record, read from a reader in one call.

    A field is the name of a read or peek of FastBinaryReader that takes no argument, or a
    pair (name, argument) for read_bytes, read_bytes_as_hex and skip_bytes (a count) and
    read_name (its default). A reader of any other class is read through its methods.
    """

    def __new__(cls, *fields: _Field) -> Layout: ...
    @property
    def fields(self) -> tuple[_Field, ...]:
        """The fields, as given."""
    def read(self, /, reader: object) -> tuple[Any, ...]:
        """Read one record: a tuple of one value per field (skip_bytes fields give none)."""
    def read_many(self, /, reader: object, n: SupportsIndex) -> list[tuple[Any, ...]]:
        """Read `n` records: a list of such tuples."""
    def read_array(self, /, reader: object) -> list[tuple[Any, ...]]:
        """Read an unsigned 32-bit count, then that many records: a list of such tuples."""
