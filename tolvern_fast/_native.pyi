"""Python module definition."""

from collections.abc import Sequence
from typing import final

__all__ = [
    "FastBinaryReader",
    "wildcard_decompress",
    "find_all_patterns",
    "contains_any_pattern",
    "read_name_id_at",
    "batch_extract_class_ids",
    "filter_objects_by_patterns",
]

_Buffer = bytes | bytearray | Sequence[int]

@final
class FastBinaryReader:
    """Fast binary reader for ORVEN save files.

    Mirrors the Python `BaseValueParser` interface for seamless integration.
    """

    def __new__(cls, data: bytes, name_table: Sequence[str] | None = None) -> FastBinaryReader: ...
    @property
    def position(self) -> int:
        """Current read position in the buffer."""
    @position.setter
    def position(self, pos: int, /) -> None: ...
    def size(self, /) -> int:
        """Total size of the buffer."""
    def has_more(self, /) -> bool:
        """Returns True if there are more bytes to read."""
    def read_int(self, /) -> int:
        """Read a signed 32-bit integer (little-endian)."""
    def read_uint32(self, /) -> int:
        """Read an unsigned 32-bit integer (little-endian)."""
    def read_uint16(self, /) -> int:
        """Read an unsigned 16-bit integer (little-endian)."""
    def read_uint64(self, /) -> int:
        """Read an unsigned 64-bit integer (little-endian)."""
    def read_int64(self, /) -> int:
        """Read a signed 64-bit integer (little-endian)."""
    def read_short(self, /) -> int:
        """Read a signed 16-bit integer (little-endian)."""
    def read_byte(self, /) -> int:
        """Read a single byte."""
    def read_unsigned_byte(self, /) -> int:
        """Read a single byte as an unsigned value (the same as read_byte in this implementation)."""
    def read_float(self, /) -> float:
        """Read a 32-bit float (little-endian)."""
    def read_double(self, /) -> float:
        """Read a 64-bit double (little-endian)."""
    def read_boolean(self, /) -> bool:
        """Read a boolean (1 byte, non-zero = true)."""
    def read_bytes(self, /, count: int) -> bytes:
        """Read `count` bytes and return as Python bytes."""
    def skip_bytes(self, /, count: int) -> None:
        """Skip `count` bytes."""
    def read_string(self, /) -> str | None:
        """Read a length-prefixed string (ORVEN format).
        Negative length indicates UTF-16LE encoding."""
    def read_name(self, /, default: str | None = None) -> str:
        """Read a name from the name table (or fall back to read_string if no table)."""
    def peek_int(self, /) -> int:
        """Peek at the next int without advancing the position."""
    def peek_byte(self, /) -> int:
        """Peek at the next byte without advancing the position."""
    def peek_u16(self, /) -> int:
        """Peek at the next u16 without advancing the position."""
    def read_uuid_as_string(self, /) -> str:
        """Read a UUID (16 bytes) and return as string.
        Matches Python's UUID(bytes=...) format which treats bytes as big-endian."""
    def read_bytes_as_hex(self, /, count: int) -> str:
        """Read `count` bytes and return as hex string."""
    def read_strings_array(self, /) -> list[str]:
        """Read an array of strings."""
    def set_name_table(self, /, names: Sequence[str]) -> None:
        """Set the name table for name lookups."""

def wildcard_decompress(input: bytes) -> bytes:
    """Fast implementation of the ORVEN wildcard decompression algorithm."""

def find_all_patterns(data: bytes, pattern: bytes) -> list[int]:
    """Find all occurrences of a pattern in binary data.
    Returns a list of positions where the pattern was found."""

def contains_any_pattern(data: bytes, patterns: Sequence[_Buffer]) -> bool:
    """Check if data contains any of the given patterns.
    Returns true as soon as any pattern is found (early exit)."""

def read_name_id_at(data: bytes, position: int) -> tuple[int, int]:
    """Read a name ID from binary data at the given position.
    Returns (name_id, new_position)."""

def batch_extract_class_ids(objects: Sequence[_Buffer]) -> list[tuple[int, int]]:
    """Batch read class names from multiple binary objects.
    Each object is expected to have: name_id (4 bytes) + always_zero (4 bytes) at position 0.
    Returns list of (name_id, data_index) tuples."""

def filter_objects_by_patterns(objects: Sequence[_Buffer], patterns: Sequence[_Buffer]) -> list[int]:
    """Filter objects that contain any of the given byte patterns.
    Returns indices of objects that match."""
