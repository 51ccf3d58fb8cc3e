"""A reader gives back all it took when it goes: the strs of its name table,
the reference to its class, its own memory; and its failures reach C callers
as the C API promises them."""

import gc
import sys
import tracemalloc

import pytest

from tolvern_fast._native import FastBinaryReader as R


def test_dropped_readers_release_their_names_and_their_class():
    names = ["".join(("name", str(i))) for i in range(3)]  # strs only this test holds
    held = [sys.getrefcount(s) for s in names]
    class_held = sys.getrefcount(R)
    readers = [R(b"\x00" * 8, names) for _ in range(50)]
    assert [sys.getrefcount(s) for s in names] == [n + 50 for n in held]
    assert sys.getrefcount(R) == class_held + 50
    del readers
    assert [sys.getrefcount(s) for s in names] == held
    assert sys.getrefcount(R) == class_held


def test_dropped_readers_free_their_memory():
    data = bytes(range(256))
    [R(data, ["a"]) for _ in range(100)]  # allocator pools warmed up
    gc.collect()
    tracemalloc.start()
    try:
        before, _ = tracemalloc.get_traced_memory()
        for _ in range(2000):
            R(data, ["a"]).read_bytes(4)
        after, _ = tracemalloc.get_traced_memory()
    finally:
        tracemalloc.stop()
    assert after - before < 2000 * R.__basicsize__ // 4


def test_a_reader_is_a_fixed_size_object():
    # Its bytes live outside the object: a class with items would mis-size every instance.
    assert R.__itemsize__ == 0
    assert sys.getsizeof(R(b"")) == sys.getsizeof(R(bytes(1000))) == R.__basicsize__


@pytest.mark.parametrize("value, error", [(-1, OverflowError), (2**64, OverflowError), ("1", TypeError)])
def test_a_refused_position_fails_with_minus_one_for_c_callers(value, error):
    # PyObject_SetAttr's callers in C may test for -1 exactly.
    capi = pytest.importorskip("_testlimitedcapi")
    reader = R(b"abc")
    with pytest.raises(error):
        capi.object_setattr(reader, "position", value)
    assert capi.object_setattr(reader, "position", 2) == 0 and reader.position == 2
