"""Fixed-width reads, peeks and raw bytes, checked against struct."""

import struct

import pytest
from hypothesis import given, strategies as st

from support import FIXED_READS, underflow
from tolvern_fast import _native as m

R = m.FastBinaryReader


def same(a, b):
    return a == b or (a != a and b != b)  # NaN equals NaN here


@pytest.mark.parametrize(
    "data, name, expected",
    [
        (b"\xff", "read_byte", 255), (b"\xff", "read_unsigned_byte", 255), (b"\xff", "peek_byte", 255),
        (b"\xff", "read_boolean", True), (b"\x02", "read_boolean", True), (b"\x00", "read_boolean", False),
        (b"\xff\xff", "read_short", -1), (b"\xff\xff", "read_uint16", 65535), (b"\x34\x12", "read_uint16", 4660),
        (b"\x00\x00\x00\x80", "read_int", -2147483648), (b"\x00\x00\x00\x80", "peek_int", -2147483648),
        (b"\x00\x00\x00\x80", "read_uint32", 2147483648),
        (b"\xff" * 8, "read_int64", -1), (b"\xff" * 8, "read_uint64", 18446744073709551615),
        (b"\x00\x00\x80\x3f", "read_float", 1.0), (b"\xcd\xcc\xcc\x3d", "read_float", 0.10000000149011612),
        (b"\x00\x00\x80\x7f", "read_float", float("inf")),
        (bytes(6) + b"\xf0\x3f", "read_double", 1.0),
    ],
)
def test_examples(data, name, expected):
    value = getattr(R(data), name)()
    assert value == expected and type(value) is type(expected)


@given(st.binary(min_size=0, max_size=24), st.integers(0, 24), st.sampled_from(FIXED_READS))
def test_against_struct(data, position, case):
    name, fmt, moves = case
    width = struct.calcsize(fmt)
    r = R(data)
    r.position = position
    if position + width <= len(data):
        value = getattr(r, name)()
        expected = struct.unpack_from(fmt, data, position)[0]
        assert type(value) is type(expected) and same(value, expected)
        assert r.position == position + width * moves
    else:
        with pytest.raises(IndexError) as info:
            getattr(r, name)()
        assert str(info.value) == underflow(width, position, len(data))
        assert r.position == position


def test_nan_stays_nan():
    value = R(b"\x01\x00\xc0\x7f").read_float()
    assert value != value


def test_peek_twice_then_read():
    r = R(b"\x01\x02\x03\x04\x05")
    assert r.peek_int() == r.peek_int() == 0x04030201 and r.position == 0
    assert r.read_int() == 0x04030201 and r.position == 4


def test_narrower_read_after_underflow():
    r = R(b"\x01\x02\x03")
    for name in ("read_int", "peek_int", "read_uint32", "read_float"):
        with pytest.raises(IndexError, match="need 4 bytes at position 0, but only 3 available"):
            getattr(r, name)()
    assert r.read_short() == 0x0201


@given(st.binary(max_size=32), st.integers(0, 40), st.integers(0, 40))
def test_read_bytes(data, position, count):
    r = R(data)
    r.position = position
    if position + count <= len(data):
        assert r.read_bytes(count) == data[position:position + count]
        assert r.position == position + count
    else:
        with pytest.raises(IndexError):
            r.read_bytes(count)
        assert r.position == position


def test_read_bytes_huge_counts():
    r = R(b"abc")
    r.read_byte()
    for count in (3, 2**64 - 1, 2**32):
        with pytest.raises(IndexError, match=f"need {count} bytes at position 1, but only 2 available"):
            r.read_bytes(count)
    with pytest.raises(OverflowError):
        r.read_bytes(-1)
    assert r.position == 1
    assert r.read_bytes(count=2) == b"bc"
