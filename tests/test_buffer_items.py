"""Items of a list of buffers that are an exact memoryview or array.array over
unsigned bytes are copied from their buffer in one go; every other object takes
the element path. Either way an item gives the bytes its elements spell, and an
object that is no sequence is refused whatever buffer it exports."""

import gc
import mmap
import pickle
from array import array

import pytest
from hypothesis import given, strategies as st

from tolvern_fast import _native as m

DATA = bytes(range(256)) * 4


def as_bytes(item):
    """What an item converts to, by the rule for sequences of integers."""
    return bytes(list(item))


def through_all_three(item):
    """The item's bytes as each function that takes a list of buffers sees them."""
    padded = [item, bytes(8)]
    return (
        m.batch_extract_class_ids(padded),
        m.contains_any_pattern(b"x" + as_bytes(item) + b"x", [item]) if len(item) else True,
        m.filter_objects_by_patterns(padded, [item]) if len(item) else [0, 1],
    )


def expected_of_all_three(data: bytes):
    padded = [data, bytes(8)]
    ids = [(int.from_bytes(o[:4], "little"), i) for i, o in enumerate(padded) if len(o) >= 8]
    return ids, True, [i for i, o in enumerate(padded) if data in o]


UNSIGNED_BYTE_ITEMS = [
    ("memoryview slice", memoryview(DATA)[5:45]),
    ("memoryview of all", memoryview(DATA)),
    ("empty memoryview", memoryview(DATA)[7:7]),
    ("memoryview of a bytearray", memoryview(bytearray(DATA[:64]))[3:]),
    ("array('B')", array("B", DATA[:50])),
    ("memoryview cast to B", memoryview(array("H", [0x0102, 0x0304, 0x0506, 0x0708])).cast("B")),
]


@pytest.mark.parametrize("name, item", UNSIGNED_BYTE_ITEMS, ids=[n for n, _ in UNSIGNED_BYTE_ITEMS])
def test_unsigned_byte_buffers_give_their_bytes(name, item):
    assert through_all_three(item) == expected_of_all_three(bytes(item))


ELEMENT_PATH_ITEMS = [
    # Not contiguous: each element is converted in turn, in order.
    ("every other byte", memoryview(DATA)[0:64:2]),
    ("reversed", memoryview(DATA)[40:8:-1]),
    # Items of more than one byte: one byte each, while they fit.
    ("array('H') of small values", array("H", [1, 2, 3, 250, 5, 6, 7, 8, 9])),
    ("array('i') of small values", array("i", [9, 8, 7, 6, 5, 4, 3, 2])),
    ("array('b') of non-negative values", array("b", [1, 2, 3, 4, 5, 6, 7, 8])),
    ("list of ints", list(DATA[:20])),
]


@pytest.mark.parametrize("name, item", ELEMENT_PATH_ITEMS, ids=[n for n, _ in ELEMENT_PATH_ITEMS])
def test_other_sequences_give_one_byte_per_element(name, item):
    assert through_all_three(item) == expected_of_all_three(as_bytes(item))


REFUSED_ITEMS = [
    ("array('b') holding -1", array("b", [-1] * 8), OverflowError, "out of range integral type conversion attempted"),
    ("array('H') holding 256", array("H", [256] * 8), OverflowError, "out of range integral type conversion attempted"),
    ("memoryview cast to H", memoryview(bytes([1, 1] * 8)).cast("H"), OverflowError, "out of range integral"),
    ("array('d')", array("d", [1.0] * 8), TypeError, r"argument '\w+': 'float' object cannot be interpreted"),
    ("two-dimensional memoryview", memoryview(DATA[:32]).cast("B", (4, 8)), NotImplementedError,
     "multi-dimensional sub-views are not implemented"),
    ("zero-dimensional memoryview", memoryview(b"\x05").cast("B", ()), TypeError,
     r"argument '\w+': invalid indexing of 0-dim memory"),
]


@pytest.mark.parametrize("name, item, error, message", REFUSED_ITEMS, ids=[r[0] for r in REFUSED_ITEMS])
def test_the_element_path_keeps_its_refusals(name, item, error, message):
    for call in (lambda: m.batch_extract_class_ids([item]), lambda: m.contains_any_pattern(b"x", [item]),
                 lambda: m.filter_objects_by_patterns([item], [b"x"]), lambda: m.filter_objects_by_patterns([b"x"], [item])):
        with pytest.raises(error, match=message):
            call()


def test_a_released_memoryview_is_refused_as_before():
    view = memoryview(DATA)
    view.release()
    with pytest.raises(ValueError, match="released memoryview"):
        m.batch_extract_class_ids([view])


def test_many_copied_items_keep_their_own_bytes():
    # Copies share blocks of storage, and large ones get blocks of their own:
    # across every such boundary each item still holds its own bytes, and
    # only its own. Item k starts with k as its name id and ends with a marker.
    sizes = [8, 0, 70_000, 13, 65_536, 65_535, 1, 200_000, 12] + [8 + (k * 37) % 3000 for k in range(400)]

    def marker(k):
        return b"\xff" + k.to_bytes(4, "little") + b"\xfe"

    items = []
    for k, size in enumerate(sizes):
        item = bytearray(size)
        item[:4] = k.to_bytes(4, "little")[: min(size, 4)]
        if size >= 12:
            item[-6:] = marker(k)
        items.append(bytes(item))
    joined = b"".join(items)
    views, at = [], 0
    for item in items:
        views.append(memoryview(joined)[at : at + len(item)])
        at += len(item)
    assert m.batch_extract_class_ids(views) == [(k, k) for k, size in enumerate(sizes) if size >= 8]
    for k in [2, 3, 4, 5, 7, 8, *range(10, len(sizes), 23), len(sizes) - 1]:
        assert sizes[k] >= 12 and m.filter_objects_by_patterns(views, [marker(k)]) == [k]


def test_items_are_copies_taken_during_the_conversion():
    # The buffer is copied as it is converted: a bytearray changed afterwards,
    # or one a view of it is taken from, does not change the result.
    backing = bytearray(b"\x2a\0\0\0\0\0\0\0")
    view = memoryview(backing)
    assert m.batch_extract_class_ids([view]) == [(42, 0)]
    backing[0] = 7
    assert m.batch_extract_class_ids([view]) == [(7, 0)]


def test_the_export_is_released():
    # A bytearray cannot be resized while a buffer of it is exported, so a
    # leaked export would show as a BufferError here.
    backing = bytearray(DATA[:16])
    for call in (lambda: m.batch_extract_class_ids([memoryview(backing)]),
                 lambda: m.contains_any_pattern(b"x", [memoryview(backing)[2:]])):
        call()
        gc.collect()
        backing.extend(b"more")
        del backing[-4:]


class Exporter:
    """A sequence of ints with a buffer of its own, which no item is ever read through."""

    def __init__(self, data, error=None):
        self.data, self.error = data, error

    def __buffer__(self, flags):
        if self.error is not None:
            raise self.error
        return memoryview(b"\xee" * len(self.data))

    def __len__(self):
        return len(self.data)

    def __getitem__(self, i):
        return self.data[i]


class ListExporter(list):
    """A list of ints whose buffer says something else."""

    def __buffer__(self, flags):
        return memoryview(b"\xee" * len(self))


class OnlyBuffer:
    """An exporter that is no sequence."""

    def __buffer__(self, flags):
        return memoryview(bytes(8))


class ArrayB(array):
    pass


class ArrayIteratingNines(array):
    def __iter__(self):
        return iter([9] * len(self))


class ArrayNamedAsArray(ArrayIteratingNines):
    """A subclass under the array type's own name, which any class may take."""


ArrayNamedAsArray.__name__ = "array.array"


class ArrayFailingIteration(array):
    def __iter__(self):
        raise LookupError("no iteration")


NINES = (9 * 0x01010101, 0)


@pytest.mark.parametrize("item, ids", [
    (Exporter(b"\x05\0\0\0\0\0\0\0"), [(5, 0)]),
    (Exporter(b"\x05\0\0\0\0\0\0\0", KeyboardInterrupt()), [(5, 0)]),
    (ListExporter(b"\x05\0\0\0\0\0\0\0"), [(5, 0)]),
    (ArrayB("B", b"\x05\0\0\0\0\0\0\0"), [(5, 0)]),
    (ArrayIteratingNines("B", bytes(8)), [NINES]),
    (ArrayIteratingNines("H", [0] * 8), [NINES]),
    (ArrayNamedAsArray("B", bytes(8)), [NINES]),
], ids=["sequence", "interrupting export", "list subclass", "array subclass", "array subclass iterating 9s",
        "array('H') subclass iterating 9s", "array subclass named array.array"])
def test_other_exporters_give_their_elements_not_their_buffer(item, ids):
    # Called through map, which checks (as every C caller's call does) that no
    # exception is left set beside a result.
    assert list(map(m.batch_extract_class_ids, [[item]])) == [ids]


NO_SEQUENCE = r"argument '\w+': '{}' object is not an instance of 'Sequence'"


@pytest.mark.parametrize("item, error, message", [
    (pickle.PickleBuffer(DATA[:40]), TypeError, NO_SEQUENCE.format("PickleBuffer")),
    (pickle.PickleBuffer(bytearray(DATA[:40])), TypeError, NO_SEQUENCE.format("PickleBuffer")),
    (OnlyBuffer(), TypeError, NO_SEQUENCE.format("OnlyBuffer")),
    # An mmap iterates as one-byte bytes, which are no integers.
    (lambda: mmap.mmap(-1, 16), TypeError, r"argument '\w+': 'bytes' object cannot be interpreted as an integer"),
    (ArrayFailingIteration("B", bytes(8)), LookupError, "no iteration"),
], ids=["PickleBuffer", "PickleBuffer of a bytearray", "only __buffer__", "mmap", "array subclass failing iteration"])
def test_buffers_that_are_no_sequence_of_ints_are_refused(item, error, message):
    item = item() if callable(item) else item
    for call in (lambda: m.batch_extract_class_ids([item]), lambda: m.contains_any_pattern(b"x", [item]),
                 lambda: m.filter_objects_by_patterns([item], [b"x"]), lambda: m.filter_objects_by_patterns([b"x"], [item])):
        with pytest.raises(error, match=message):
            call()


@given(
    data=st.binary(max_size=200),
    start=st.integers(-210, 210),
    stop=st.integers(-210, 210),
    step=st.sampled_from([1, 1, 1, 2, 3, -1, -2]),
    typecode=st.sampled_from(["view", "array B", "array H", "array b"]),
    subclass=st.booleans(),
)
def test_every_item_gives_what_its_elements_spell(data, start, stop, step, typecode, subclass):
    make_array = ArrayB if subclass else array
    if typecode == "view":
        item = memoryview(data)[start:stop:step]
    elif typecode == "array B":
        item = make_array("B", array("B", data)[start:stop:step])
    elif typecode == "array H":
        item = make_array("H", array("H", data[: len(data) // 2 * 2])[start:stop:step])
    else:
        item = make_array("b", array("b", data)[start:stop:step])
    values = list(item)
    if any(v < 0 or v > 255 for v in values):
        with pytest.raises(OverflowError):
            m.batch_extract_class_ids([item])
        return
    assert through_all_three(item) == expected_of_all_three(bytes(values))


class Bytes(bytes):
    pass


def test_bytes_subclasses_give_their_bytes():
    item = Bytes(DATA[:40])
    padded = [item, bytes(8)]
    ids, _, found = expected_of_all_three(bytes(item))
    assert m.batch_extract_class_ids(padded) == ids
    assert m.contains_any_pattern(b"x" + item + b"x", [item])
    assert m.filter_objects_by_patterns(padded, [item]) == found
