"""Name IDs read from raw buffers."""

import struct

import pytest
from hypothesis import given, strategies as st

from tolvern_fast import _native as m

UNDERFLOW = "Buffer underflow reading name ID"


@pytest.mark.parametrize(
    "data, position, expected",
    [
        (bytes.fromhex("2A00000000000000"), 0, (42, 8)),
        (bytes.fromhex("000000000102030400000000"), 4, (67305985, 12)),
        (bytes.fromhex("FFFFFFFF00000000"), 0, (4294967295, 8)),
        (bytes.fromhex("2A00000007000000"), 0, (42, 8)),
        (bytes(9), 1, (0, 9)),
    ],
)
def test_read_name_id_at(data, position, expected):
    assert m.read_name_id_at(data, position) == expected


@pytest.mark.parametrize("data, position", [(bytes(4), 0), (bytes(9), 2), (bytes(8), 8), (bytes(8), 9), (bytes(8), 2**64 - 1)])
def test_read_name_id_at_underflow(data, position):
    with pytest.raises(IndexError) as info:
        m.read_name_id_at(data, position)
    assert str(info.value) == UNDERFLOW


@given(st.binary(max_size=20), st.integers(0, 24))
def test_read_name_id_at_against_struct(data, position):
    if position + 8 <= len(data):
        assert m.read_name_id_at(data, position) == (struct.unpack_from("<I", data, position)[0], position + 8)
    else:
        with pytest.raises(IndexError):
            m.read_name_id_at(data, position)


def test_batch_extract_class_ids():
    objects = [bytes.fromhex("0500000000000000"), b"\x01\x00\x00", bytes.fromhex("070000000900000" "0FFFF")]
    assert m.batch_extract_class_ids(objects) == [(5, 0), (7, 2)]
    assert m.batch_extract_class_ids([]) == []
    assert m.batch_extract_class_ids([b"", bytes(7)]) == []
    assert m.batch_extract_class_ids((bytearray(8), [1, 0, 0, 0, 0, 0, 0, 0])) == [(0, 0), (1, 1)]


@given(st.lists(st.binary(max_size=12), max_size=8))
def test_batch_against_comprehension(objects):
    expected = [(struct.unpack_from("<I", o)[0], i) for i, o in enumerate(objects) if len(o) >= 8]
    assert m.batch_extract_class_ids(objects) == expected
