"""Every read of the reader at the edge of its buffer, and every fixed-width
read of values with the top bit set: one row for each method, so that no
method relies on another method's test."""

import struct

import pytest

from tolvern_fast import _native as m

R = m.FastBinaryReader


def underflow(count, position, available):
    return f"Buffer underflow: need {count} bytes at position {position}, but only {available} available"


# data, name table, method, arguments, needed bytes, where the read that fails starts
UNDERFLOWS = [
    (b"", None, "read_boolean", (), 1, 0),
    (b"", None, "read_byte", (), 1, 0),
    (b"", None, "read_unsigned_byte", (), 1, 0),
    (b"", None, "peek_byte", (), 1, 0),
    (b"\x01", None, "read_short", (), 2, 0),
    (b"\x01", None, "read_uint16", (), 2, 0),
    (b"\x01", None, "peek_u16", (), 2, 0),
    (b"\x01\x02\x03", None, "read_int", (), 4, 0),
    (b"\x01\x02\x03", None, "peek_int", (), 4, 0),
    (b"\x01\x02\x03", None, "read_uint32", (), 4, 0),
    (b"\x01\x02\x03", None, "read_float", (), 4, 0),
    (bytes(7), None, "read_int64", (), 8, 0),
    (bytes(7), None, "read_uint64", (), 8, 0),
    (bytes(7), None, "read_double", (), 8, 0),
    (bytes(15), None, "read_uuid_as_string", (), 16, 0),
    (b"ab", None, "read_bytes", (3,), 3, 0),
    (b"ab", None, "read_bytes_as_hex", (3,), 3, 0),
    (b"\x01\x00", None, "read_string", (), 4, 0),
    (b"\x01\x00", None, "read_strings_array", (), 4, 0),
    (b"\x01\x00", None, "read_name", (), 4, 0),
    # with a table the ID is read first, and its underflow comes before any lookup
    (b"\x00\x00\x00", ["a"], "read_name", (), 4, 0),
    (b"\x00\x00\x00", [], "read_name", (), 4, 0),
    (b"\x00\x00\x00", [], "read_name", ("x",), 4, 0),
    # later fields of a record: what was read before stays consumed
    (struct.pack("<I", 1) + b"\x01\x00", None, "read_strings_array", (), 4, 4),
    (struct.pack("<i", 3) + b"a", None, "read_string", (), 3, 4),
    (struct.pack("<I", 0) + b"\x00", ["a"], "read_name", (), 4, 4),
]


@pytest.mark.parametrize("data, table, name, args, count, position", UNDERFLOWS)
def test_every_read_reports_underflow(data, table, name, args, count, position):
    r = R(data, table)
    with pytest.raises(IndexError) as info:
        getattr(r, name)(*args)
    assert str(info.value) == underflow(count, position, len(data) - position)
    assert r.position == position


# Each fixed-width read of bytes whose every top bit is set, and of a value
# just past the signed range: sign extension exactly where the type is signed.
FIXED = [
    ("read_byte", "<B"), ("read_unsigned_byte", "<B"), ("peek_byte", "<B"),
    ("read_short", "<h"), ("read_uint16", "<H"), ("peek_u16", "<H"),
    ("read_int", "<i"), ("peek_int", "<i"), ("read_uint32", "<I"), ("read_float", "<f"),
    ("read_int64", "<q"), ("read_uint64", "<Q"), ("read_double", "<d"),
]


@pytest.mark.parametrize("name, fmt", FIXED)
@pytest.mark.parametrize("data", [b"\xff" * 8, b"\x00\x00\x00\x80" * 2, bytes(range(0x80, 0x88))])
def test_every_fixed_width_read_against_struct(name, fmt, data):
    r = R(data)
    value = getattr(r, name)()
    expected = struct.unpack_from(fmt, data)[0]
    assert (value == expected or value != value and expected != expected) and type(value) is type(expected)
    assert r.position == (0 if name.startswith("peek") else struct.calcsize(fmt))


@pytest.mark.parametrize("byte, expected", [(0x00, False), (0x01, True), (0x7F, True), (0x80, True), (0xFF, True)])
def test_read_boolean_of_every_kind_of_byte(byte, expected):
    r = R(bytes([byte]))
    assert r.read_boolean() is expected
    assert r.position == 1
