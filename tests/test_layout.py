"""Record layouts: `Layout(*fields)` reads a record, a number of records or a
counted array in one call, with exactly the values, errors and positions of
the calls it replaces, over FastBinaryReader and over any other reader."""

import gc
import pathlib
import random
import struct
import sys
import threading
import tracemalloc
import weakref

import pytest
from hypothesis import given, settings
from hypothesis import strategies as st

import tolvern_fast
from bench.reference import BaseValueParser
from support import CallsBack, Index
from tolvern_fast import FastBinaryReader as R
from tolvern_fast import Layout, _layout

NO_ARGUMENT = ["read_byte", "read_unsigned_byte", "read_boolean", "read_short", "read_uint16", "read_int",
               "read_uint32", "read_int64", "read_uint64", "read_float", "read_double", "read_string",
               "read_strings_array", "read_uuid_as_string", "read_name", "peek_byte", "peek_u16", "peek_int"]
WITH_COUNT = ["read_bytes", "read_bytes_as_hex", "skip_bytes"]


def split(field):
    return (field, ()) if isinstance(field, str) else (field[0], (field[1],))


def per_call_record(reader, fields):
    """The calls a layout replaces, one after another."""
    values = []
    for field in fields:
        name, args = split(field)
        value = getattr(reader, name)(*args)
        if name != "skip_bytes":
            values.append(value)
    return tuple(values)


def per_call(reader, fields, how, n=None):
    if how == "read":
        return per_call_record(reader, fields)
    count = n if how == "read_many" else reader.read_uint32()
    records = []
    while len(records) < count:
        records.append(per_call_record(reader, fields))
    return records


def through_layout(reader, fields, how, n=None):
    layout = Layout(*fields)
    return getattr(layout, how)(reader, *(() if n is None else (n,)))


def outcome(call):
    """The result, shown with its types (repr tells True from 1 and 1.0 from 1, and a NaN equals itself), or the error."""
    try:
        return "ok", repr(call())
    except Exception as error:
        return type(error), str(error)


def reads_no_bytes(fields):
    checked = {"read_bytes", "read_bytes_as_hex"}
    for field in fields:
        name, args = split(field)
        if name in checked and args[0] > 0 or name not in checked and name not in ("skip_bytes", "peek_byte",
                                                                                     "peek_u16", "peek_int"):
            return False
    return True


# ---------------------------------------------------------------- exactness, as properties

counts = st.one_of(st.integers(0, 12), st.sampled_from([2**32, 2**64 - 1]))
fields = st.lists(st.one_of(
    st.sampled_from(NO_ARGUMENT),
    st.tuples(st.sampled_from(WITH_COUNT), counts),
    st.tuples(st.just("read_name"), st.sampled_from(["fallback", "", None])),
), max_size=6)
# Data rich in small lengths, counts and name IDs, with text, control bytes and NaN patterns among them.
data_bytes = st.lists(st.sampled_from([0, 0, 0, 1, 2, 3, 0xFF, 0xFE, 0x7F, 0x80, 0x61, 0xC3, 0xA9, 0xD8, 0xDC]),
                      max_size=64).map(bytes)
tables = st.one_of(st.none(), st.lists(st.sampled_from(["a", "bc", ""]), max_size=3))
hows = st.one_of(st.just(("read", None)), st.just(("read_array", None)),
                 st.tuples(st.just("read_many"), st.one_of(st.integers(0, 6), st.just(2**64 - 1))))


@settings(max_examples=600, deadline=None)
@given(fields, data_bytes, tables, hows, st.integers(0, 8), st.sampled_from([R, BaseValueParser]))
def test_a_layout_reads_as_the_calls_it_replaces(fields, data, table, how, start, reader_class):
    how, n = how
    by_layout, by_calls = reader_class(data, table), reader_class(data, table)
    by_layout.position = by_calls.position = start
    got = outcome(lambda: through_layout(by_layout, fields, how, n))
    if how != "read" and reads_no_bytes(fields):
        # A count could repeat such a layout without end: refused before anything is read.
        assert got[0] is ValueError and "reads no bytes" in got[1], got
        assert by_layout.position == start
        return
    assert got == outcome(lambda: per_call(by_calls, fields, how, n))
    assert by_layout.position == by_calls.position


def record_stream_layouts():
    from bench.workloads import record_stream

    data, names, schema = record_stream(400, seed=7)
    return data, names, schema


@pytest.mark.parametrize("cut", [None, 0.5, 0.999])
def test_the_benchmark_s_record_stream_one_layout_a_record(cut):
    data, names, schema = record_stream_layouts()
    if cut is not None:
        data = data[: int(len(data) * cut)]
    layouts = {fields: Layout(*fields) for fields in set(schema)}
    for reader_class in (R, BaseValueParser):
        by_layout, by_calls = reader_class(data, names), reader_class(data, names)
        for fields in schema:
            got = outcome(lambda: layouts[fields].read(by_layout))
            assert got == outcome(lambda: per_call_record(by_calls, fields)), fields
            assert by_layout.position == by_calls.position
            if got[0] != "ok":
                break
        else:
            assert cut is None


# ---------------------------------------------------------------- construction

def method_error(name, argument):
    """The error that the reader's own method gives for `argument`."""
    try:
        getattr(R(b""), name)(argument)
    except Exception as error:
        return type(error), str(error)
    raise AssertionError(f"{name}({argument!r}) does not fail")


REFUSED = [
    (("read_int", "nope"), ValueError, "field 1 ('nope'): FastBinaryReader has no read or peek of that name"),
    (("size",), ValueError, "field 0 ('size'): size is no read or peek"),
    (("has_more",), ValueError, "field 0 ('has_more'): has_more is no read or peek"),
    (("read_int", "set_name_table"), ValueError, "field 1 ('set_name_table'): set_name_table is no read or peek"),
    (("position",), ValueError, "field 0 ('position'): position is no read or peek"),
    (("Read_Int",), ValueError, "field 0 ('Read_Int'): FastBinaryReader has no read or peek of that name"),
    ((5,), TypeError, "field 0 (5): a field is the name of a read or a (name, argument) pair"),
    ((None,), TypeError, "field 0 (None): a field is the name of a read or a (name, argument) pair"),
    ((b"read_int",), TypeError, "field 0 (b'read_int'): a field is the name of a read or a (name, argument) pair"),
    ((["read_bytes", 4],), TypeError,
     "field 0 (['read_bytes', 4]): a field is the name of a read or a (name, argument) pair"),
    ((("read_bytes",),), TypeError, "field 0 (('read_bytes',)): a field is the name of a read or a (name, argument) pair"),
    ((("read_bytes", 1, 2),), TypeError,
     "field 0 (('read_bytes', 1, 2)): a field is the name of a read or a (name, argument) pair"),
    ((("read_int", 4), (4, "read_int")), TypeError, "field 0 (('read_int', 4)): read_int takes no argument"),
    (("read_int", (4, "read_int")), TypeError,
     "field 1 ((4, 'read_int')): a field is the name of a read or a (name, argument) pair"),
    (("read_bytes",), TypeError, "field 0 ('read_bytes'): read_bytes takes a count: give ('read_bytes', count)"),
    (("read_uint16", "skip_bytes"), TypeError,
     "field 1 ('skip_bytes'): skip_bytes takes a count: give ('skip_bytes', count)"),
    (("read_bytes_as_hex",), TypeError,
     "field 0 ('read_bytes_as_hex'): read_bytes_as_hex takes a count: give ('read_bytes_as_hex', count)"),
]


@pytest.mark.parametrize("given, error, message", REFUSED, ids=[repr(case[0]) for case in REFUSED])
def test_fields_of_no_read_or_of_another_shape_are_refused(given, error, message):
    with pytest.raises(error) as raised:
        Layout(*given)
    assert type(raised.value) is error and str(raised.value) == message


ARGUMENTS = [("read_bytes", -1), ("read_bytes_as_hex", 2**64), ("skip_bytes", 1.5), ("skip_bytes", "4"),
             ("read_bytes", Index(ValueError("from __index__"))), ("read_bytes", Index(TypeError("inner"))),
             ("read_name", 5), ("read_name", b"x"), ("read_name", "\udc80")]


@pytest.mark.parametrize("field", ARGUMENTS, ids=repr)
def test_arguments_are_refused_with_the_method_s_own_errors(field):
    expected = method_error(*field)
    with pytest.raises(expected[0]) as raised:
        Layout("read_int", field)
    assert (type(raised.value), str(raised.value)) == expected


def test_arguments_are_converted_when_the_layout_is_made():
    class Name(str):
        pass

    calls = []
    count = CallsBack(lambda: calls.append("index"), value=2)
    layout = Layout(("skip_bytes", count), ("read_bytes", True), (Name("read_name"), Name("x")), ("read_name", None))
    assert calls == ["index"]
    data = b"ab" + b"c" + struct.pack("<i", 0) * 2  # two absent strings: the second name has no default
    with pytest.raises(ValueError, match="^Name is None and no default provided$"):
        layout.read(R(data))
    record = layout.read_many(R(data[:-4] + struct.pack("<i", 2) + b"y\0"), 1)[0]
    assert record == (b"c", "x", "y") and type(record[1]) is str
    assert calls == ["index"]  # never again at read time


def test_a_layout_keeps_its_fields_as_given_and_is_immutable():
    given = ("read_name", ("skip_bytes", 4), ("read_name", "x"), "peek_int")
    layout = Layout(*given)
    assert layout.fields == given and all(a is b for a, b in zip(layout.fields, given))
    assert repr(layout) == "Layout('read_name', ('skip_bytes', 4), ('read_name', 'x'), 'peek_int')"
    assert repr(Layout()) == "Layout()" and Layout().read(R(b"")) == ()
    with pytest.raises(AttributeError):
        layout.fields = ()
    with pytest.raises(AttributeError):
        layout.extra = 1
    with pytest.raises(TypeError):
        Layout.read = None
    with pytest.raises(TypeError, match="no keyword arguments"):
        Layout("read_int", fields=())
    assert Layout("read_int", **{}).fields == ("read_int",)  # an empty mapping is no keyword
    with pytest.raises(TypeError):
        class Derived(Layout):
            pass


def test_the_package_and_its_modules():
    assert tolvern_fast.Layout is _layout.Layout is Layout
    assert _layout.__all__ == ["Layout"] and tolvern_fast.__all__[-1] == "Layout"
    assert (Layout.__module__, Layout.__qualname__) == ("tolvern_fast", "Layout")
    assert Layout.__text_signature__ == "(*fields)"
    assert Layout.read_many.__text_signature__ == "($self, reader, n)"
    assert "FastBinaryReader" not in _layout.__dict__


# ---------------------------------------------------------------- calls

def test_arguments_bind_like_the_reader_s():
    layout, r = Layout("read_uint16"), R(struct.pack("<HH", 1, 2))
    assert layout.read_many(reader=r, n=1) == [(1,)] and layout.read(reader=r) == (2,)
    with pytest.raises(TypeError, match=r"^Layout.read_many\(\) missing 1 required positional argument: 'n'$"):
        layout.read_many(r)
    with pytest.raises(TypeError, match=r"^Layout.read\(\) takes 1 positional arguments but 2 were given$"):
        layout.read(r, 1)
    with pytest.raises(OverflowError):
        layout.read_many(r, -1)
    with pytest.raises(TypeError, match="^argument 'n': 'float' object cannot be interpreted as an integer$"):
        layout.read_many(r, 1.0)


def test_a_reader_in_use_is_refused_and_the_count_is_converted_before_the_reader_is_held():
    layout = Layout("read_int")
    r = R(bytes(16))
    seen = []

    def read_during_skip():
        with pytest.raises(RuntimeError, match="^Already borrowed$"):
            layout.read(r)
        seen.append("refused")

    r.skip_bytes(CallsBack(read_during_skip))  # skip_bytes holds the reader while it converts
    assert seen == ["refused"] and r.position == 1
    # The count's __index__ runs before the reader is held, so it may use the reader.
    assert layout.read_many(r, CallsBack(lambda: seen.append(r.read_byte()), value=2)) == [(0,), (0,)]
    assert r.position == 10


def test_counted_reads_reserve_no_more_than_the_data_could_hold():
    layout = Layout("read_uint32", ("read_bytes", 3))
    data = struct.pack("<I", 2**32 - 1) + struct.pack("<I", 5) + b"abc"
    r = R(data)
    with pytest.raises(IndexError, match="need 4 bytes at position 11, but only 0 available"):
        layout.read_array(r)
    assert r.position == 11
    r.position = 4
    with pytest.raises(IndexError):
        layout.read_many(r, 2**64 - 1)
    assert r.position == 11
    assert Layout("read_byte").read_many(R(b"xy"), 2) == [(120,), (121,)]


def test_counted_names_over_a_table_reserve_no_more_than_the_data_could_hold():
    # Over a table each read_name moves past a name ID and its word, 8 bytes.
    n = 100_000
    data = struct.pack("<I", 2**32 - 1) + struct.pack("<Ii", 99, 0) * n
    tracemalloc.start()
    try:
        with pytest.raises(ValueError, match="^Name with id 99 not found$"):
            Layout("read_name").read_array(R(data, ["a"]))
        peak = tracemalloc.get_traced_memory()[1]
    finally:
        tracemalloc.stop()
    assert peak < 1.5 * n * 8, peak  # a slot for each record the data could hold


# The fewest bytes each read takes: its struct size, a zero length or count, a uuid.
SMALLEST_READ = {**{name: struct.calcsize(code) for name, code in [
    ("read_byte", "b"), ("read_unsigned_byte", "B"), ("read_boolean", "?"), ("read_short", "h"),
    ("read_uint16", "H"), ("read_int", "i"), ("read_uint32", "I"), ("read_int64", "q"), ("read_uint64", "Q"),
    ("read_float", "f"), ("read_double", "d")]},
    "read_string": 4, "read_strings_array": 4, ("read_name", "x"): 4, "read_uuid_as_string": 16,
    ("read_bytes", 3): 3, ("read_bytes_as_hex", 2): 2}


@pytest.mark.parametrize("field", SMALLEST_READ)
def test_every_read_alone_is_counted_into_a_list_of_exactly_its_records(field):
    # Data of exactly n of the smallest records: all of them read, into a list
    # made at its final size (one that grew while reading would be larger).
    n = 5
    data = struct.pack("<I", n) + bytes(n * SMALLEST_READ[field])
    got = Layout(field).read_array(R(data))
    assert got == per_call(BaseValueParser(data), [field], "read_array")
    assert sys.getsizeof(got) == sys.getsizeof([None] * n)


@pytest.mark.parametrize("fields", [(), ("peek_byte",), ("peek_u16",), ("peek_int",), (("skip_bytes", 4), ("read_bytes", 0)),
                                    ("peek_byte", ("read_bytes_as_hex", 0))])
def test_layouts_that_read_no_bytes_are_refused_a_count(fields):
    layout = Layout(*fields)
    for reader in (R(bytes(8)), BaseValueParser(bytes(8))):
        for call in (lambda: layout.read_many(reader, 3), lambda: layout.read_array(reader)):
            with pytest.raises(ValueError, match="reads no bytes"):
                call()
        assert reader.position == 0
        layout.read(reader)  # a single record is fine


class Recorder:
    """A reader of another class, which records the calls it is given."""

    def __init__(self, values):
        self.values, self.calls = list(values), []

    def __getattr__(self, name):
        def method(*args):
            self.calls.append((name, *args))
            value = self.values.pop(0)
            if isinstance(value, BaseException):
                raise value
            return value
        return method


def test_other_readers_are_read_through_their_methods():
    layout = Layout("read_int", ("skip_bytes", Index(3)), ("read_name", "x"), ("read_name", None), ("read_bytes", 2))
    reader = Recorder([1, "skipped", "n", "m", b"ab"])
    assert layout.read(reader) == (1, "n", "m", b"ab")
    assert reader.calls == [("read_int",), ("skip_bytes", 3), ("read_name", "x"), ("read_name",), ("read_bytes", 2)]
    assert type(reader.calls[1][1]) is int

    reader = Recorder([2, 10, 11])
    assert Layout("read_short").read_array(reader) == [(10,), (11,)]
    assert reader.calls == [("read_uint32",), ("read_short",), ("read_short",)]

    # Whatever the reader raises ends the call, the record read so far dropped.
    reader = Recorder([7, KeyError("mine")])
    with pytest.raises(KeyError, match="mine"):
        Layout("read_int", "read_float").read_many(reader, 5)
    with pytest.raises(TypeError, match="cannot be interpreted as an integer"):
        Layout("read_int").read_array(Recorder(["three"]))


def test_a_layout_is_shared_between_threads():
    layout = Layout("read_uint32", "read_string")
    data = b"".join(struct.pack("<I", i) + struct.pack("<i", 3) + b"ab\0" for i in range(2000))
    expected = [(i, "ab") for i in range(2000)]
    results = []

    def work():
        results.append(layout.read_many(R(data), 2000))

    threads = [threading.Thread(target=work) for _ in range(8)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert results == [expected] * 8


def test_a_layout_in_a_reference_cycle_is_collected():
    class Count:
        def __index__(self):
            return 1

    count = Count()
    count.layout = Layout(("skip_bytes", count))
    gone = weakref.finalize(count, lambda: None)
    # The collector sees what a layout holds: its class, the fields as given, the reader's class.
    assert gc.get_referents(count.layout) == [Layout, (("skip_bytes", count),), R]
    del count
    gc.collect()
    assert not gone.alive


def test_records_the_collector_need_not_visit_are_untracked_and_a_cycle_through_a_list_is_collected():
    atomic = Layout("read_int", "read_float", "read_name", "read_boolean", ("read_bytes", 1))
    record = atomic.read(R(struct.pack("<ifii?c", -7, 1.5, 1, 0, True, b"z"), ["a", "b"]))
    assert record == (-7, 1.5, "b", True, b"z")
    assert not gc.is_tracked(record)  # the collector would untrack it at its first pass

    class Holder:
        pass

    for layout in (Layout("read_strings_array"), Layout("read_name", "read_strings_array")):
        data = struct.pack("<ii", 0, 0)[: 8 * (len(layout.fields) - 1)] + struct.pack("<Ii", 1, 2) + b"x\0"
        (record,) = layout.read_many(R(data, ["a"]), 1)
        assert record[-1] == ["x"] and gc.is_tracked(record)
        holder = Holder()
        record[-1].append(holder)
        holder.record = record  # record -> list -> holder -> record: only the collector frees them
        gone = weakref.finalize(holder, lambda: None)
        del record, holder
        gc.collect()
        assert not gone.alive


def test_fast_binary_reader_is_recognised_by_its_class_not_its_methods():
    # Python code may replace a method on the (mutable) class: a layout reads
    # the reader's state all the same, while other readers go through methods.
    saved = R.read_int
    R.read_int = lambda self: "replaced"
    try:
        data = struct.pack("<iii", 1, -5, -6)
        assert Layout("read_int").read(R(data[4:])) == (-5,)
        assert Layout("read_int").read_many(R(data[4:]), 2) == [(-5,), (-6,)]
        assert Layout("read_int").read_array(R(data)) == [(-5,)]
        assert R(struct.pack("<i", -5)).read_int() == "replaced"
    finally:
        R.read_int = saved


# ---------------------------------------------------------------- the read_array corpus

CORPUS = sorted((pathlib.Path(__file__).resolve().parent.parent / "fuzz" / "corpus" / "layout").iterdir())
ARRAY_LAYOUTS = [
    ("read_name", "read_string", "read_uint32"),
    (("read_name", "x"), "read_uint16", "peek_byte"),
    ("read_strings_array", "read_string", ("read_bytes", 3)),
    ("read_int", "read_float", "read_boolean", ("skip_bytes", 1), "read_uuid_as_string"),
    (("read_bytes_as_hex", 2), "read_short", "read_name"),
]


def mutations(data, rng, count=40):
    """Every prefix of `data`, then copies with bytes changed, inserted and removed."""
    yield from (data[:cut] for cut in range(len(data) + 1))
    for _ in range(count):
        mutated = bytearray(data)
        for _ in range(rng.randint(1, 3)):
            at = rng.randrange(len(mutated) + 1)
            action = rng.randrange(3)
            if action == 0 and at < len(mutated):
                mutated[at] = rng.choice([0, 1, 0x7F, 0x80, 0xFF, rng.randrange(256)])
            elif action == 1:
                mutated[at:at] = bytes([rng.randrange(256)])
            elif at < len(mutated):
                del mutated[at]
        yield bytes(mutated)


@pytest.mark.parametrize("path", CORPUS, ids=lambda path: path.name)
def test_read_array_over_the_corpus_and_its_mutations(path):
    rng = random.Random(path.name)
    for data in mutations(path.read_bytes(), rng):
        for fields in ARRAY_LAYOUTS:
            for table in (None, ["a", "bc"]):
                for reader_class in (R, BaseValueParser):
                    by_layout, by_calls = reader_class(data, table), reader_class(data, table)
                    got = outcome(lambda: Layout(*fields).read_array(by_layout))
                    assert got == outcome(lambda: per_call(by_calls, fields, "read_array")), (data, fields, table)
                    assert by_layout.position == by_calls.position


def test_the_readme_s_lines_for_a_host_without_the_package_read_alike(monkeypatch):
    readme = (pathlib.Path(__file__).resolve().parent.parent / "README.md").read_text()
    block = next(b for b in readme.split("```python\n") if "class Layout:" in b).split("```")[0]
    monkeypatch.setitem(sys.modules, "tolvern_fast", None)  # the import fails
    namespace = {}
    exec(block, namespace)
    Fallback = namespace["Layout"]
    assert Fallback is not Layout
    data, names, schema = record_stream_layouts()
    for make in (Layout, Fallback):
        r = R(data, names)
        records = [make(*fields).read(r) for fields in schema]
        assert records == [Layout(*fields).read(reader) for reader in [R(data, names)] for fields in schema]
    entry = (("read_bytes", 2), ("skip_bytes", 1), "read_uint16")
    array = struct.pack("<I", 2) + b"ab_\x01\x00cd_\x02\x00"
    assert Fallback(*entry).read_array(R(array)) == Layout(*entry).read_array(R(array)) == [(b"ab", 1), (b"cd", 2)]
    assert Fallback(*entry).read_many(R(array[4:]), 1) == [(b"ab", 1)] and Fallback(*entry).fields == entry
