"""Helpers shared by the tests and tools/refleaks.py: the underflow message, the
table of fixed-width reads, objects whose conversion runs code of ours, and the
marks of tests that cannot run everywhere."""

import os

import pytest

# Tests that cap a child's address space (RLIMIT_AS) need the limit to mean something.
sanitized = pytest.mark.skipif(
    bool(os.environ.get("TOLVERN_SANITIZED")), reason="the sanitizer runtime reserves a huge address space"
)
# ./dev cross sets TOLVERN_EMULATED to the emulated processor's name.
emulated = pytest.mark.skipif(
    bool(os.environ.get("TOLVERN_EMULATED")),
    reason="qemu-user accepts an address-space limit (RLIMIT_AS) but does not apply it",
)

# method, struct format of the value it decodes, and whether it moves past it
FIXED_READS = [
    ("read_byte", "<B", True), ("read_unsigned_byte", "<B", True), ("peek_byte", "<B", False),
    ("read_boolean", "<?", True),
    ("read_short", "<h", True), ("read_uint16", "<H", True), ("peek_u16", "<H", False),
    ("read_int", "<i", True), ("peek_int", "<i", False), ("read_uint32", "<I", True), ("read_float", "<f", True),
    ("read_int64", "<q", True), ("read_uint64", "<Q", True), ("read_double", "<d", True),
]


def underflow(count, position, size):
    """The reader's message when `count` bytes are asked for at `position` of `size`."""
    available = max(0, size - position)
    return f"Buffer underflow: need {count} bytes at position {position}, but only {available} available"


class Index:
    """An integer by __index__, or the exception it raises when given one."""

    def __init__(self, value):
        self.value = value

    def __index__(self):
        if isinstance(self.value, BaseException):
            raise self.value
        return self.value


class CallsBack:
    """An integer whose conversion first runs `action` (which may use the reader it is given to)."""

    def __init__(self, action, value=1):
        self.action, self.value = action, value

    def __index__(self):
        self.action()
        return self.value
