"""The str objects that reads return are the interpreter's own canonical
forms: ASCII text is a compact ASCII str (isascii() is true, and it has the
size of the same text made by Python), other text as the decoders make it."""

import struct
import sys

import pytest

from tolvern_fast import _native as m

R = m.FastBinaryReader


def body(text):
    encoded = text.encode() + b"\x00"
    return struct.pack("<i", len(encoded)) + encoded


CASES = [
    (lambda: R(body("plain text")).read_string(), "plain text"),
    (lambda: R(body("x" * 200)).read_string(), "x" * 200),
    (lambda: R(body("\x7f\x00\x01")).read_string(), "\x7f\x00\x01"),
    (lambda: R(body("caf\u00e9")).read_string(), "caf\u00e9"),
    (lambda: R(bytes(range(16))).read_uuid_as_string(), "00010203-0405-0607-0809-0a0b0c0d0e0f"),
    (lambda: R(b"\x00\x7f\xff").read_bytes_as_hex(3), "00 7F FF"),
    (lambda: R(b"\x00").read_bytes_as_hex(1), "00"),
    (lambda: R(struct.pack("<I", 2) + body("one") + body("two")).read_strings_array()[1], "two"),
]


@pytest.mark.parametrize("read, expected", CASES)
def test_text_results_are_canonical(read, expected):
    value = read()
    made_by_python = "".join(list(expected))  # a new str object built by the interpreter
    assert type(value) is str and value == made_by_python
    assert value.isascii() == made_by_python.isascii()
    assert sys.getsizeof(value) == sys.getsizeof(made_by_python)
