"""Text results as C code sees them: the interpreter keeps a NUL after every
str's characters, and PyUnicode_AsUTF8 hands an ASCII str's characters to C
callers as that C string. A copy into the result that ran a byte past the
text, or started one before it, would leave a byte of the data there."""

import ctypes
import struct

import pytest
from hypothesis import given, strategies as st

from tolvern_fast import _native as m

R = m.FastBinaryReader

as_utf8 = ctypes.pythonapi.PyUnicode_AsUTF8
as_utf8.argtypes = [ctypes.py_object]
as_utf8.restype = ctypes.c_char_p  # read up to the first NUL


def string(body, terminator):
    return struct.pack("<i", len(body) + 1) + body + bytes([terminator])


# Each read that makes a str of a length-prefixed string: the bytes before the string, the read.
STRING_READS = [
    (b"", lambda r: r.read_string()),
    (b"", lambda r: r.read_name()),
    (struct.pack("<I", 1), lambda r: r.read_strings_array()[0]),
]


@given(
    text=st.text(st.characters(min_codepoint=1, max_codepoint=0x7F), max_size=40),
    terminator=st.integers(1, 255),  # never examined, so it may be any byte
    after=st.binary(max_size=4),
)
def test_a_string_ends_where_c_code_reads_it(text, terminator, after):
    body = text.encode()
    for before, read in STRING_READS:
        value = read(R(before + string(body, terminator) + after))
        assert value == text and as_utf8(value) == body


@pytest.mark.parametrize("length", range(0, 41))
def test_a_string_of_each_short_length_ends_where_c_code_reads_it(length):
    # Every length once, as the copy takes a different path by length.
    body = bytes(range(0x41, 0x41 + length))
    for before, read in STRING_READS:
        value = read(R(before + string(body, 0xFF) + b"\xff" * 4))
        assert value == body.decode() and as_utf8(value) == body


@pytest.mark.parametrize("count", range(0, 40))
def test_a_hex_dump_ends_where_c_code_reads_it(count):
    data = bytes(range(0xA0, 0xA0 + count)) + b"\xff" * 8
    value = R(data).read_bytes_as_hex(count)
    assert as_utf8(value) == data[:count].hex(" ").upper().encode()


def test_a_uuid_ends_where_c_code_reads_it():
    data = bytes(range(0xE0, 0xF0)) + b"\xff" * 8
    assert as_utf8(R(data).read_uuid_as_string()) == b"e0e1e2e3-e4e5-e6e7-e8e9-eaebecedeeef"
