"""Length-prefixed strings, string arrays, identifiers and hexadecimal dumps."""

import struct
import sys
import uuid

import pytest
from hypothesis import given, strategies as st

from tolvern_fast import _native as m

R = m.FastBinaryReader
F = "\ufffd"


def string(length, body):
    return struct.pack("<i", length) + bytes.fromhex(body)


@pytest.mark.parametrize(
    "data, text, consumed",
    [
        (string(0, ""), None, 4),
        (string(1, "00"), "", 5),
        (string(-1, "0000"), "", 6),
        (string(6, "68656C6C6F00"), "hello", 10),
        (string(3, "616263"), "ab", 7),  # the terminator is never examined
        (string(4, "61006200"), "a\x00b", 8),
        (string(14, "61F18080E180C262806380BF6400"), f"a{F}{F}{F}b{F}c{F}{F}d", 18),
        (string(3, "C0AF00"), F * 2, 7),
        (string(4, "EDA08000"), F * 3, 8),
        (string(3, "E28200"), F, 7),
        (string(5, "F09F988000"), "\U0001F600", 9),
        (string(-3, "680069000000"), "hi", 10),
        (string(-3, "3DD800DE0000"), "\U0001F600", 10),
        (string(-2, "3DD800DE"), F, 8),  # the second unit is the terminator
        (string(-3, "00D841000000"), F + "A", 10),
        (string(-2, "00DC0000"), F, 8),
        (string(-2, "FFFEFFFF"), "\ufeff", 8),  # a leading BOM is text
        (string(-3, "FFFE00D80000"), "\ufeff" + F, 10),  # also where the decoder runs
        (string(-3, "FEFF00D80000"), "\ufffe" + F, 10),  # and does not turn to big-endian
    ],
)
def test_read_string(data, text, consumed):
    r = R(data + b"tail")
    value = r.read_string()
    assert value == text and (text is None or type(value) is str)
    assert r.position == consumed


@given(st.binary(max_size=40))
def test_utf8_body_matches_python_decoder(body):
    r = R(struct.pack("<i", len(body) + 1) + body + b"\x00")
    assert r.read_string() == body.decode("utf-8", "replace")


# Units of every width a str takes (ASCII, Latin-1, two bytes), surrogates
# and the units above them, which each make a text decoded in its own way.
_UNITS = st.one_of(*(st.integers(low, high) for low, high in
                     ((0, 0x7F), (0x80, 0xFF), (0x100, 0xD7FF), (0xD800, 0xDFFF), (0xE000, 0xFFFF))))


def assert_utf16_like_python(units, terminator=0):
    """The terminating unit is never examined: any value leaves the text as it is."""
    body = struct.pack(f"<{len(units)}H", *units)
    text = R(struct.pack("<i", -(len(units) + 1)) + body + struct.pack("<H", terminator)).read_string()
    expected = body.decode("utf-16-le", "replace")
    assert text == expected
    # Stored at the width and with the ASCII flag of CPython's own str: the same size
    # (but for one Latin-1 char, whose str CPython shares, its UTF-8 form kept with it).
    assert len(text) == 1 or sys.getsizeof(text) == sys.getsizeof(expected)


@given(st.lists(_UNITS, max_size=40), _UNITS)
def test_utf16_body_matches_python_decoder(units, terminator):
    assert_utf16_like_python(units, terminator)


@pytest.mark.parametrize("unit", [0x7F, 0x80, 0xFF, 0x100, 0xD7FF, 0xD800, 0xDBFF, 0xDC00, 0xDFFF, 0xE000, 0xFFFF])
def test_utf16_units_at_the_bounds_of_a_width(unit):
    for units in ([unit], [0x41, unit, 0x42], [unit] * 9):
        assert_utf16_like_python(units)
        assert_utf16_like_python([0x41] * 9, terminator=unit)


def test_utf16_text_ends_at_its_length():
    # int() parses a str's characters up to the NUL that CPython keeps after them:
    # a terminating unit written there would make "12" read as 123.
    assert int(R(struct.pack("<i", -3) + "123".encode("utf-16-le")).read_string()) == 12


@pytest.mark.parametrize(
    "data, count, position",
    [
        (string(5, "61626364"), 5, 4),  # the length stays consumed
        (struct.pack("<i", -2**31), 2**32, 4),
        (struct.pack("<i", 2**31 - 1), 2**31 - 1, 4),
        (b"\x01\x00\x00", 4, 0),
    ],
)
def test_read_string_underflow(data, count, position):
    r = R(data)
    with pytest.raises(IndexError, match=f"need {count} bytes at position {position}, but"):
        r.read_string()
    assert r.position == position


def test_strings_array():
    assert R(bytes(4)).read_strings_array() == []
    data = struct.pack("<I", 3) + string(0, "") + string(2, "6100") + string(0, "")
    r = R(data)
    assert r.read_strings_array() == ["a"]
    assert r.position == 18
    mixed = struct.pack("<I", 2) + string(3, "686900") + string(-2, "E9000000")
    assert R(mixed).read_strings_array() == ["hi", "\xe9"]


def encoded_entry(text):
    """One array entry as a writer would encode it: None absent, ASCII as 8-bit, the rest as UTF-16."""
    if text is None:
        return struct.pack("<i", 0)
    if text.isascii():
        body = text.encode() + b"\0"
        return struct.pack("<i", len(body)) + body
    body = text.encode("utf-16-le") + b"\0\0"
    return struct.pack("<i", -(len(body) // 2)) + body


@pytest.mark.parametrize("count, absent_every", [(64, 0), (65, 0), (300, 7)])
def test_strings_array_of_many_entries(count, absent_every):
    entries = [None if absent_every and i % absent_every == 3 else f"entry {i}" if i % 2 else f"\xe9ntr\u0177 {i}"
               for i in range(count)]
    data = struct.pack("<I", count) + b"".join(map(encoded_entry, entries)) + b"tail"
    r = R(data)
    assert r.read_strings_array() == [entry for entry in entries if entry is not None]
    assert r.position == len(data) - 4


def test_strings_array_failures_do_not_roll_back():
    r = R(struct.pack("<I", 2**32 - 1) + string(2, "6100") + b"\x05\x00")
    with pytest.raises(IndexError, match="need 4 bytes at position 10, but only 2 available"):
        r.read_strings_array()
    assert r.position == 10
    r = R(struct.pack("<I", 2) + string(2, "6100") + string(9, "61"))
    with pytest.raises(IndexError, match="need 9 bytes at position 14, but only 1 available"):
        r.read_strings_array()
    assert r.position == 14


@given(st.binary(min_size=16, max_size=20))
def test_uuid_text(data):
    r = R(data)
    assert r.read_uuid_as_string() == str(uuid.UUID(bytes=data[:16]))
    assert r.position == 16


def test_uuid_examples_and_underflow():
    data = bytes.fromhex("00112233445566778899AABBCCDDEEFF")
    assert R(data).read_uuid_as_string() == "00112233-4455-6677-8899-aabbccddeeff"
    r = R(data[:15])
    with pytest.raises(IndexError, match="need 16 bytes at position 0, but only 15 available"):
        r.read_uuid_as_string()
    assert r.position == 0


@given(st.binary(max_size=40), st.integers(0, 45))
def test_hex_text(data, count):
    r = R(data)
    if count <= len(data):
        assert r.read_bytes_as_hex(count) == data[:count].hex(" ").upper()
        assert r.position == count
    else:
        with pytest.raises(IndexError):
            r.read_bytes_as_hex(count=count)
        assert r.position == 0


def test_texts_of_every_byte_value():
    # Each byte's two digits come from a table: every entry, in both cases.
    every = bytes(range(256))
    assert R(every).read_bytes_as_hex(256) == every.hex(" ").upper()
    r = R(every)
    for start in range(0, 256, 16):
        assert r.read_uuid_as_string() == str(uuid.UUID(bytes=every[start : start + 16]))


def test_hex_examples():
    assert R(b"\x0a\xff\x00").read_bytes_as_hex(3) == "0A FF 00"
    assert R(b"\x7f").read_bytes_as_hex(1) == "7F"
    r = R(b"ab")
    assert r.read_bytes_as_hex(0) == "" and r.position == 0
    with pytest.raises(OverflowError):
        r.read_bytes_as_hex(-1)
    with pytest.raises(IndexError, match=f"need {2**64 - 1} bytes"):
        r.read_bytes_as_hex(2**64 - 1)
