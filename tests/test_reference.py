"""Self-check of the pure-Python reference (bench.reference) against worked
examples and stdlib oracles. Needs no native build."""

import random
import re
import struct
import uuid

import pytest

import support
from oracles import wildcard_decode

from bench import reference as R
from bench import workloads as W

P = R.BaseValueParser


def underflow(count, position, size):
    return re.escape(support.underflow(count, position, size))


# ---------------------------------------------------------------- wildcard

def _decode_or_error(decode, data):
    try:
        return decode(data)
    except ValueError as e:
        return str(e)


def test_wildcard_fast_matches_plain_and_round_trips():
    rng = random.Random(1)
    biased = list(range(0xF0, 0x100)) * 4 + [0, 0, 0, 0, 1, 5, 0x41, 0xEF]
    for _ in range(3000):
        data = bytes(rng.choices(biased, k=rng.randrange(40)))
        assert _decode_or_error(R.wildcard_decompress, data) == _decode_or_error(
            wildcard_decode, data
        ), data.hex()
        packed = R.wildcard_compress(data)
        assert R.wildcard_decompress(packed) == data
        assert wildcard_decode(packed) == data
    # Long runs exercise the greedy choices: zero runs, framed pairs, F1 pairs.
    assert R.wildcard_compress(bytes(14)) == b"\xfe"
    assert R.wildcard_compress(bytes.fromhex("00 00 00 09 00 00 00 F5 00 00 00")) == b"\xff\x09\xf5"
    assert R.wildcard_compress(b"\xf3\xfa\xf0") == b"\xf1\x3a\xf0\xf0"


# ---------------------------------------------------------------- reader



@pytest.mark.parametrize("method, fmt, moves", support.FIXED_READS)
def test_fixed_reads_match_struct(method, fmt, moves):
    data = random.Random(2).randbytes(37)
    n = struct.calcsize(fmt)
    r = P(data)
    for pos in range(len(data) + 3):
        r.position = pos
        if pos + n <= len(data):
            want = struct.unpack_from(fmt, data, pos)[0]
            got = getattr(r, method)()
            assert type(got) is type(want) and (got == want or got != got and want != want)
            assert r.position == pos + n * moves
        else:
            with pytest.raises(IndexError, match=underflow(n, pos, len(data))):
                getattr(r, method)()
            assert r.position == pos


def test_bytes_hex_uuid_and_skip():
    data = random.Random(3).randbytes(40)
    r = P(bytearray(data))
    for pos in range(len(data) + 2):
        for n in (0, 1, 5, 16):
            r.position = pos
            if pos + n > len(data):
                for method in ("read_bytes", "read_bytes_as_hex"):
                    with pytest.raises(IndexError, match=underflow(n, pos, len(data))):
                        getattr(r, method)(n)
                    assert r.position == pos
                continue
            assert r.read_bytes(n) == data[pos : pos + n] and r.position == pos + n
            r.position = pos
            assert r.read_bytes_as_hex(n) == data[pos : pos + n].hex(" ").upper()
            if n == 16:
                r.position = pos
                assert r.read_uuid_as_string() == str(uuid.UUID(bytes=data[pos : pos + 16]))
    r.position = 0
    r.skip_bytes(2**64 + 5)
    assert r.position == 2**64 - 1 and not r.has_more() and r.size() == 40
    with pytest.raises(IndexError, match=underflow(4, 2**64 - 1, 40)):
        r.read_int()


def _s8(body):
    return struct.pack("<i", len(body)) + body


def _s16(body):
    return struct.pack("<i", -(len(body) // 2)) + body


STRINGS = [  # encoded, expected value or ("underflow", count, at), end position
    (b"\0\0\0\0", None, 4),
    (_s8(b"\0"), "", 5),
    (_s16(b"\0\0"), "", 6),
    (_s8(b"hello?"), "hello", 10),  # the terminator is never looked at
    (_s8(b"a\0b\xff\xc3\xa9\xe2\x82\0"), "a\0b\ufffd\u00e9\ufffd", 13),
    (_s16("h\u00e9\u4e2d\U0001f600\0".encode("utf-16-le")), "h\u00e9\u4e2d\U0001f600", 16),
    (_s16(b"\x00\xd8A\x00\xff\xff"), "\ufffdA", 10),  # lone surrogate, odd terminator
    (b"\x05\0\0", ("underflow", 4, 0), 0),
    (_s8(b"abcde")[:7], ("underflow", 5, 4), 4),
    (_s16(b"abcdef")[:9], ("underflow", 6, 4), 4),
    (struct.pack("<i", -(2**31)) + b"xy", ("underflow", 2**32, 4), 4),
]


@pytest.mark.parametrize("encoded, expected, end", STRINGS)
def test_read_string(encoded, expected, end):
    r = P(encoded)
    if isinstance(expected, tuple):
        with pytest.raises(IndexError, match=underflow(expected[1], expected[2], len(encoded))):
            r.read_string()
    else:
        assert r.read_string() == expected
    assert r.position == end


def test_read_strings_array_skips_absent_and_propagates_errors():
    body = _s8(b"a\0") + b"\0\0\0\0" + _s8(b"b\0") + _s8(b"\0")
    r = P(struct.pack("<I", 4) + body)
    assert r.read_strings_array() == ["a", "b", ""] and not r.has_more()
    r = P(struct.pack("<I", 2**32 - 1) + _s8(b"a\0"))
    with pytest.raises(IndexError, match=underflow(4, 10, 10)):
        r.read_strings_array()
    assert r.position == 10


NAMES = ["zero", "one", "two"]
NAME_CASES = [  # table?, data, default, expected value or error regex, end position
    (True, struct.pack("<Ii", 2, 0), None, "two", 8),
    (True, struct.pack("<Ii", 3, 0), "dflt", "dflt", 8),
    (True, struct.pack("<Ii", 3, 0), None, ValueError("^Name with id 3 not found$"), 4),
    (True, struct.pack("<I", 1) + b"\0", None, IndexError(underflow(4, 4, 5)), 4),
    (True, struct.pack("<I", 9) + b"\0", None, ValueError("^Name with id 9 not found$"), 4),
    (True, b"\0\0", "d", IndexError(underflow(4, 0, 2)), 0),
    (False, _s8(b"free\0"), None, "free", 9),
    (False, b"\0\0\0\0", "dflt", "dflt", 4),
    (False, b"\0\0\0\0", None, ValueError("^Name is None and no default provided$"), 4),
]


@pytest.mark.parametrize("table, data, default, expected, end", NAME_CASES)
def test_read_name(table, data, default, expected, end):
    names = list(NAMES)
    r = P(data, names if table else None)
    names.append("mutated after construction")
    if isinstance(expected, Exception):
        with pytest.raises(type(expected), match=str(expected)):
            r.read_name(default)
    else:
        assert r.read_name(default) == expected
    assert r.position == end


def test_set_name_table_switches_to_id_records():
    r = P(_s8(b"x\0") + struct.pack("<Ii", 1, 0))
    assert r.read_name() == "x"
    r.set_name_table(iter(NAMES))
    assert r.read_name() == "one" and not r.has_more()


def test_object_helpers():
    data = struct.pack("<Ii", 77, 0) + b"\x01\x02"
    assert R.read_name_id_at(data, 0) == (77, 8)
    with pytest.raises(IndexError, match=r"^Buffer underflow reading name ID$"):
        R.read_name_id_at(data, 3)
    objs = [data, b"\x01" * 7, struct.pack("<Ii", 2**32 - 1, 5), b""]
    assert R.batch_extract_class_ids(objs) == [(77, 0), (2**32 - 1, 2)]


# ---------------------------------------------------------------- search


def test_find_all_and_contains_match_oracles():
    rng = random.Random(4)
    assert R.find_all_patterns(b"aaaa", b"aa") == [0, 1, 2]
    assert R.find_all_patterns(b"abc", b"") == [0, 1, 2, 3]
    for _ in range(300):
        data = bytes(rng.choices(b"ab\0", k=rng.randrange(60)))
        pat = bytes(rng.choices(b"ab\0", k=rng.randrange(1, 4)))
        oracle = [m.start() for m in re.finditer(b"(?=" + re.escape(pat) + b")", data)]
        assert R.find_all_patterns(data, pat) == oracle
        pats = [bytes(rng.choices(b"ab\0", k=rng.randrange(4))) for _ in range(rng.randrange(3))]
        assert R.contains_any_pattern(data, pats) == any(p in data for p in pats)


def test_filter_objects_fast_matches_simple():
    rng = random.Random(5)
    cases = [([], [b"a"]), ([b"ab"], []), ([b"", b"x"], [b""]), ([b"a", b"b"], [b"ab"])]
    for _ in range(500):  # tiny alphabet: many hits straddle object boundaries
        objs = [bytes(rng.choices(b"ab", k=rng.randrange(6))) for _ in range(rng.randrange(8))]
        pats = [bytes(rng.choices(b"ab", k=rng.randrange(1, 5))) for _ in range(rng.randrange(4))]
        cases.append((objs, pats + pats[:1]))
    cases.append(W.object_buffers(2000, seed=9))
    for objs, pats in cases:
        assert R.filter_objects_by_patterns(objs, pats) == R.filter_objects_by_patterns_simple(
            objs, pats
        ), (objs, pats)


# ---------------------------------------------------------------- workloads


def test_record_stream_parses_back():
    data, names, schema, values = W._record_stream(300, 11)
    assert W.record_stream(300, 11) == (data, names, schema)
    r = P(data, names)
    assert W.parse_record_stream(r, 300, schema) == values and not r.has_more()
    assert any(isinstance(v, str) and not v.isascii() for v in values)


def test_generated_buffers():
    streams = W.wildcard_streams(seed=3, size=1 << 14)
    assert set(streams) == {"records", "small_ints", "floats_ids", "texts"}
    for plain, packed in streams.values():
        assert len(plain) == 1 << 14 and wildcard_decode(packed) == plain
    objs, pats = W.object_buffers(500, seed=3)
    assert all(50 <= len(o) <= 2000 for o in objs) and R.filter_objects_by_patterns(objs, pats)
    sb = W.search_buffer(seed=3, size=1 << 17)
    assert sb == W.search_buffer(seed=3, size=1 << 17)
    buf, needles = sb["buffer"], sb["needles"]
    assert len(R.find_all_patterns(buf, needles["dense16"])) == (1 << 17) // 64
    assert len(R.find_all_patterns(buf, needles["sparse4"])) >= 2
    assert not R.contains_any_pattern(buf, sb["absent"]) and len(sb["absent"]) == 3


def test_search_buffer_lacks_the_floor_byte():
    # The search floor's memchr passes over the searched buffer itself.
    sb = W.search_buffer(seed=5, size=1 << 16)
    assert W.ABSENT_BYTE not in sb["buffer"]
    assert not any(W.ABSENT_BYTE in n for n in [*sb["needles"].values(), *sb["absent"]])
