"""The name table and name reads."""

import struct

import pytest

from tolvern_fast import _native as m

R = m.FastBinaryReader


def record(name_id, zero=0):
    return struct.pack("<Ii", name_id, zero)


def read(data, table, *args, **kwargs):
    r = R(data) if table is None else R(data, table)
    try:
        return r.read_name(*args, **kwargs), r.position
    except (ValueError, IndexError) as error:
        return (type(error), str(error)), r.position


TABLE = ["Alpha", "Beta"]


@pytest.mark.parametrize(
    "data, table, args, expected, position",
    [
        (record(1, 7), TABLE, (), "Beta", 8),
        (record(2), TABLE, (), (ValueError, "Name with id 2 not found"), 4),
        (record(2), TABLE, ("Gamma",), "Gamma", 8),
        (record(0), TABLE, ("Gamma",), "Alpha", 8),
        (record(2**32 - 1), TABLE, (), (ValueError, "Name with id 4294967295 not found"), 4),
        (record(0), [], (), (ValueError, "Name with id 0 not found"), 4),
        (b"\x00\x00\x00", TABLE, (), (IndexError, "Buffer underflow: need 4 bytes at position 0, but only 3 available"), 0),
        (b"\x01\x00\x00\x00", TABLE, (), (IndexError, "Buffer underflow: need 4 bytes at position 4, but only 0 available"), 4),
        (b"\x00\x00\x00\x00", None, (), (ValueError, "Name is None and no default provided"), 4),
        (b"\x00\x00\x00\x00", None, ("X",), "X", 4),
        (b"\x01\x00\x00\x00\x00", None, ("X",), "", 5),
        (b"\x03\x00\x00\x00hi\x00", None, (), "hi", 7),
        (b"\x03\x00\x00\x00hi", None, (), (IndexError, "Buffer underflow: need 3 bytes at position 4, but only 2 available"), 4),
    ],
)
def test_read_name(data, table, args, expected, position):
    assert read(data, table, *args) == (expected, position)
    if args:
        assert read(data, table, default=args[0]) == (expected, position)
    else:
        assert read(data, table, None) == read(data, table, default=None) == (expected, position)


def test_bad_default_reads_nothing():
    for table in (TABLE, None):
        r = R(record(0), table)
        with pytest.raises(TypeError, match="^argument 'default': 'int' object is not an instance of 'str'$"):
            r.read_name(5)
        assert r.position == 0


def test_results_are_exact_str():
    class Text(str):
        pass

    r = R(record(0) + record(9), [Text("Alpha")])
    first, second = r.read_name(), r.read_name(Text("Dflt"))
    assert (first, second) == ("Alpha", "Dflt")
    assert type(first) is str and type(second) is str


def test_set_name_table():
    r = R(record(1) * 3)
    assert r.set_name_table(("a", "b")) is None
    assert r.position == 0
    names = ["x", "y"]
    r.set_name_table(names)
    names[1] = "changed"
    names.append("z")
    assert r.read_name() == "y"
    for bad in ("ab", ["a", 1]):
        with pytest.raises(TypeError):
            r.set_name_table(bad)
    assert r.read_name() == "y"  # the previous table stays
    r.set_name_table([])
    with pytest.raises(ValueError, match="Name with id 1 not found"):
        r.read_name()


def test_refused_table_leaves_reader_without_one():
    r = R(b"\x02\x00\x00\x00a\x00")
    with pytest.raises(TypeError):
        r.set_name_table(["a", None])
    assert r.read_name() == "a"  # still reads inline strings
