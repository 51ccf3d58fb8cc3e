"""Wildcard decompression."""

import pytest
from hypothesis import given, strategies as st

from oracles import TRUNCATED, wildcard_decode

from bench import reference
from tolvern_fast import _native as m

EXAMPLES = [
    ("41 42 43", "41 42 43"),
    ("01 F0 F3 02", "01 F3 02"),
    ("F0 F0", "F0"),
    ("F0 FF", "FF"),
    ("F1 2F", "F2 FF"),
    ("F1 00", "F0 F0"),
    ("F1 FF", "FF FF"),
    ("F4", "00 00 00 00"),
    ("F2 FE", "00" * 16),
    ("FF 05 07", "00 00 00 05 00 00 00 07 00 00 00"),
    ("07 FF 05 07 01", "07 00 00 00 05 00 00 00 07 00 00 00 01"),
    ("FF F0 F1", "00 00 00 F0 00 00 00 F1 00 00 00"),
    ("10 F0", "10"),
    ("10 F1", "10"),
    ("", ""),
    # a literal run across a 16-byte step, ending in a token
    ("00 01 02 03 04 05 06 07 08 09 0A 0B 0C 0D 0E 0F 10 F3 11",
     "00 01 02 03 04 05 06 07 08 09 0A 0B 0C 0D 0E 0F 10 00 00 00 11"),
    # a framed pair cut short, also after tokens that decoded
    ("FF", TRUNCATED),
    ("FF 05", TRUNCATED),
    ("20 FF", TRUNCATED),
    ("41 F4 FF 00", TRUNCATED),
]


# The native decoder, the benchmark's pure-Python one (its baseline) and the plain one the tests hold both to.
DECODERS = [m.wildcard_decompress, reference.wildcard_decompress, wildcard_decode]


@pytest.mark.parametrize("decompress", DECODERS)
@pytest.mark.parametrize("stream, expected", EXAMPLES)
def test_examples(decompress, stream, expected):
    if expected == TRUNCATED:
        with pytest.raises(ValueError) as info:
            decompress(bytes.fromhex(stream))
        assert str(info.value) == TRUNCATED
    else:
        result = decompress(bytes.fromhex(stream))
        assert type(result) is bytes and result == bytes.fromhex(expected)


tokens = st.one_of(
    st.integers(0, 0xEF).map(lambda b: bytes([b])),
    st.integers(0, 255).map(lambda b: bytes([0xF0, b])),
    st.integers(0, 255).map(lambda b: bytes([0xF1, b])),
    st.integers(0xF2, 0xFE).map(lambda b: bytes([b])),
    st.binary(min_size=2, max_size=2).map(lambda ab: b"\xff" + ab),
    st.binary(min_size=20, max_size=200).map(lambda run: bytes(b % 0xF0 for b in run)),
)


def agrees_with_plain_decoder(stream):
    try:
        expected = wildcard_decode(stream)
    except ValueError:
        with pytest.raises(ValueError, match=TRUNCATED):
            m.wildcard_decompress(stream)
    else:
        assert m.wildcard_decompress(stream) == expected


@given(st.lists(tokens, max_size=40).map(b"".join), st.binary(max_size=2))
def test_against_plain_decoder(stream, tail):
    agrees_with_plain_decoder(stream + tail)  # may end inside a token


@given(st.binary(max_size=300))
def test_random_bytes_against_plain_decoder(stream):
    agrees_with_plain_decoder(stream)


# Streams the fuzzer found to break the decoder once (kept as regressions).
FUZZ_REGRESSIONS = [
    # expansions of mostly FE and FF tokens running past the room reserved for a window
    "0202f3f3fbfbfbfbfffffffff11f1fffffffffff010000fbffffffffffffff22fffffffffffffffffffffffffffefffffff801fffffffefffffffff000fffff0fefafefefefefefefefefefefefefefefefefefefefefefefefefefefefefefefefefefefefefefefefefefefefefefefefefefefefefefefefefefefefefefef2fefefefefefefefefefefef1f4f7",
]


@pytest.mark.parametrize("stream", FUZZ_REGRESSIONS)
def test_fuzz_regressions(stream):
    agrees_with_plain_decoder(bytes.fromhex(stream))


def test_long_runs_of_expanding_tokens():
    for token, size in ((b"\xfe", 14), (b"\xff\x01\x02", 11), (b"\xf1\xff", 2)):
        for count in (1, 63, 64, 65, 500, 5000):
            assert len(m.wildcard_decompress(token * count)) == size * count
