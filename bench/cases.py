"""The benchmark's workloads, each as a native call, the pure-Python call it
replaces and a floor: the cheapest thing CPython itself can do that any
implementation of the same job has to do as well.
"""

from __future__ import annotations

import dataclasses
import functools
import operator
import os
import random
import struct
from collections.abc import Callable
from dataclasses import dataclass
from itertools import repeat
from types import SimpleNamespace

from bench import reference as R
from bench import workloads as W
from bench.harness import Case

__all__ = ["Sizes", "FULL", "QUICK", "GROUPS", "Goal", "GOALS", "build"]


@dataclass(frozen=True)
class Sizes:
    records: int  # records in the parsed stream
    wildcard: int  # plain bytes per wildcard stream
    objects: int  # object buffers
    search: int  # bytes in the search buffer
    reads: int  # reads per pass in the per-read loops


FULL = Sizes(records=100_000, wildcard=1 << 20, objects=10_000, search=16 << 20, reads=100_000)
# The wildcard streams keep their full size: decoding the same small input
# over and over lets the branch predictor learn it, which flatters the
# native decoder (by half again at 64 KiB).
QUICK = Sizes(records=5_000, wildcard=1 << 20, objects=1_000, search=1 << 20, reads=20_000)

_READS = (
    "read_uint32", "read_int", "read_double", "read_float", "read_boolean", "read_string", "skip_bytes",
    "read_name", "read_strings_array", "read_uuid_as_string", "read_bytes_as_hex",
    "peek_int", "peek_u16", "peek_byte", "read_int64", "read_uint64",
)

# Interpreters parsing at once: 2, 4 and the machine's cores up to 8, none past its cores.
_CORES = os.process_cpu_count() or 1
INTERPRETER_COUNTS = sorted({n for n in (2, 4, min(_CORES, 8)) if n <= _CORES})

# The wildcard streams that are also decoded at four times their size.
_LARGE_WILDCARD = ("records", "small_ints", "floats_ids")

# Case ids by group; `--workload` takes either.
GROUPS = {
    "record_stream": ["record_stream"],
    "wildcard": [
        *(f"wildcard.{name}" for name in ("records", "small_ints", "floats_ids", "texts")),
        *(f"wildcard.{name}.4mib" for name in _LARGE_WILDCARD),
    ],
    "objects": ["filter_objects", "filter_objects.one_view", "class_ids", "class_ids.memoryview", "name_id_at"],
    "search": ["find.sparse4", "find.sparse16", "find.dense4", "find.dense16", "contains_any.absent3"],
    "reads": [f"read.{m}" for m in _READS],
    "layouts": ["layout.record_stream", "layout.fixed_width", "layout.fixed_width.collector", "layout.counted_array"],
    # Processes share nothing but the machine: their rows are its bound for the interpreters'.
    "interpreters": [f"{kind}.{n}" for n in INTERPRETER_COUNTS for kind in ("interpreters", "processes")],
}


@dataclass(frozen=True)
class Goal:
    speedup: float | None = None  # reference / native at least this
    floor: float | None = None  # native / floor at most this


# Every goal of the benchmark, in this one place: the report, the README and
# docs/bench.md are made from it.
GOALS = {
    "record_stream": Goal(floor=1.1),
    # Searches and decompression are held to their floors alone: how far they
    # can outrun pure Python depends on the machine (bytes.find with a 16-byte
    # needle is itself near memory speed on some), while a floor is paid by
    # any implementation there too. Their speed-ups are shown all the same.
    # The decoder's goals hold at 4 MiB; the 1 MiB rows are shown beside them.
    "wildcard.records.4mib": Goal(floor=3.0),
    "wildcard.small_ints.4mib": Goal(floor=3.3),
    "wildcard.floats_ids.4mib": Goal(floor=2.8),
    "filter_objects": Goal(floor=1.05),
    "filter_objects.one_view": Goal(floor=1.1),
    "class_ids": Goal(speedup=1.8, floor=1.1),
    "find.sparse4": Goal(floor=1.1),
    "find.sparse16": Goal(floor=1.1),
    "find.dense4": Goal(floor=1.3),
    "find.dense16": Goal(floor=1.3),
    "contains_any.absent3": Goal(floor=1.5),
    **{f"read.{m}": Goal(floor=1.3) for m in _READS[:6]},
    **{f"read.{m}": Goal(floor=1.15) for m in _READS[7:]},
    "layout.record_stream": Goal(speedup=2.0),
    "layout.fixed_width": Goal(floor=1.2),
    "layout.counted_array": Goal(speedup=2.5),
    # Near-linear scaling: n streams at once take at most 1/0.85 of the time of one.
    **{f"interpreters.{n}": Goal(speedup=0.85 * n) for n in INTERPRETER_COUNTS},
}

# Bare C calls of the shapes a read can have. A large float, so that its
# truncation is not one of the cached small ints.
_BIG = 1234567.5
_X = 1.5
_TEXT = "no tabs here"
_NEW_INT = _BIG.__trunc__  # no argument, makes an int
_NEW_WIDE_INT = (2.0**62 + 2.0**40).__trunc__  # no argument, makes a 64-bit int
_NEW_FLOAT = _BIG.__neg__  # no argument, makes a float
_SAME_OBJECT = _X.conjugate  # no argument, returns an existing object
_SAME_OBJECT_OPTIONAL_ARG = _TEXT.strip  # an optional argument left out, returns an existing object
_ONE_INT_ARG = _TEXT.expandtabs  # one int argument, returns an existing object
_NEW_HEX_TEXT = bytes(range(16)).hex  # no argument, makes a 32-character str
_NEW_STR_LIST = "alpha bravo charlie".split  # no argument, makes a list of three new strs


def _native():
    # Imported late so that `--help` and the reference self-tests work without a build.
    from tolvern_fast import _native

    return _native


def _layout():
    from tolvern_fast import _layout

    return _layout


def _absent_byte_scan(data: bytes) -> Callable[[], int]:
    """A memchr-speed pass over ``len(data)`` bytes.

    CPython hands a one-byte needle to memchr, which runs at memory speed
    whatever the content, provided it never finds the byte. Data without the
    byte W.ABSENT_BYTE (the search buffer is made so) is passed over itself:
    a pass over another buffer of that size would push the searched one out
    of the cache that the native call and the reference then find it in, and
    make the comparison a measure of the cache. Other data is copied, the
    byte replaced throughout.
    """
    gone = bytes([W.ABSENT_BYTE])
    buf = data if gone not in data else data.replace(gone, bytes([W.ABSENT_BYTE ^ 0xFF]))
    if buf.find(gone) != -1:
        raise AssertionError("byte still present after replacement")
    return lambda: buf.find(gone)


def _copy(size_like: bytes) -> Callable[[], bytes]:
    # A new bytes object of the output's size: one allocation and one memcpy
    # (as fast as a memoryview or slice copy; measured, the forms tie).
    source = bytearray(size_like)
    return lambda: bytes(source)


# ---------------------------------------------------------------- record stream


def _string_decoders(data: bytes, names, schema) -> list:
    """CPython's decoder of each of the stream's strings, in stream order: a
    bound bytes.decode of its body, in the encoding its length's sign gives."""
    strings = []
    reader = R.BaseValueParser(data, names)
    for fields in schema:
        for method in fields:
            before = reader.position
            value = getattr(reader, method)()
            if method != "read_string":
                continue
            length = struct.unpack_from("<i", data, before)[0]
            body = data[before + 4 : reader.position - (1 if length > 0 else 2)]
            strings.append(body.decode if length > 0 else functools.partial(body.decode, "utf-16-le"))
            assert strings[-1]() == value
    return strings


def _record_stream(sizes: Sizes) -> list[Case]:
    n = sizes.records
    data, names, schema = W.record_stream(n)
    native = _native()
    decoders = _string_decoders(data, names, schema)
    fixed = dict(
        read_name=_SAME_OBJECT_OPTIONAL_ARG,  # a name comes out of the table
        read_strings_array=_NEW_STR_LIST,
        read_uuid_as_string=_NEW_HEX_TEXT,
        read_uint32=_NEW_INT,
        read_int=_NEW_INT,
        read_int64=_NEW_WIDE_INT,
        read_uint64=_NEW_WIDE_INT,
        read_float=_NEW_FLOAT,
        read_double=_NEW_FLOAT,
        read_boolean=_SAME_OBJECT,
        peek_int=_NEW_INT,
        peek_u16=_NEW_INT,
        peek_byte=_SAME_OBJECT,
    )

    def floor():
        # Each read_string decodes the stream's next string body: a C-level
        # map over the bound decoders.
        bare = SimpleNamespace(read_string=map(operator.call, decoders).__next__, **fixed)
        return W.parse_record_stream(bare, n, schema)

    return [
        Case(
            id="record_stream",
            label=f"parse_record_stream over {n:,} records: FastBinaryReader vs BaseValueParser",
            native=lambda: W.parse_record_stream(native.FastBinaryReader(data, names), n, schema),
            reference=lambda: W.parse_record_stream(R.BaseValueParser(data, names), n, schema),
            floor=floor,
            floor_label="the same loop with every read a bare C call making the same kind of object, "
            "names ready and CPython decoding the stream's own strings",
            items=sum(map(len, schema)),
            unit="field",
        )
    ]


# ---------------------------------------------------------------- wildcard


def _wildcard(sizes: Sizes) -> list[Case]:
    native = _native()
    cases = []
    # Each stream at its size, then the three with goals at four times it
    # (4 MiB in a full run): 1 MiB and its copy stay in a fast machine's
    # caches, where the floor runs at cache speed and no per-token decoder
    # comes near it; at 4 MiB the floor is memory's.
    for suffix, size, names in (("", sizes.wildcard, None), (".4mib", 4 * sizes.wildcard, _LARGE_WILDCARD)):
        for name, (plain, packed) in W.wildcard_streams(size=size, names=names).items():
            copy, scan = _copy(plain), _absent_byte_scan(packed)
            cases.append(
                Case(
                    id=f"wildcard.{name}{suffix}",
                    label=f"wildcard_decompress, {name} ({len(packed):,} B in, {len(plain):,} B out): "
                    "native vs the reference's split-and-join decoder",
                    native=lambda packed=packed: native.wildcard_decompress(packed),
                    reference=lambda packed=packed: R.wildcard_decompress(packed),
                    floor=lambda copy=copy, scan=scan: (copy(), scan()),
                    floor_label="a copy of the output plus a memchr pass over the input",
                    items=len(plain),
                    unit="B",
                )
            )
    return cases


# ---------------------------------------------------------------- object buffers


def _objects(sizes: Sizes) -> list[Case]:
    native = _native()
    objects, patterns = W.object_buffers(sizes.objects)
    total = sum(map(len, objects))
    joined = b"".join(objects)
    scan = _absent_byte_scan(joined)
    join = b"".join
    n = len(objects)
    whole = memoryview(joined)
    records = b"".join(struct.pack("<Ii", k, 0) for k in range(n))
    offsets = range(0, len(records), 8)
    unpack_u32_from = struct.Struct("<I").unpack_from
    views, at = [], 0
    for length in map(len, objects):
        views.append(memoryview(joined)[at : at + length])
        at += length
    return [
        Case(
            id="filter_objects",
            label=f"filter_objects_by_patterns, {n:,} objects ({total:,} B), {len(patterns)} needles: "
            "native vs the reference's joined-buffer form",
            native=lambda: native.filter_objects_by_patterns(objects, patterns),
            reference=lambda: R.filter_objects_by_patterns(objects, patterns),
            floor=lambda: (join(objects), scan()),
            floor_label="joining the objects into one bytes object, plus a memchr pass over as many bytes",
            items=total,
            unit="B",
        ),
        Case(
            id="filter_objects.one_view",
            label=f"filter_objects_by_patterns, one memoryview of all the objects ({total:,} B), {len(patterns)} needles",
            native=lambda: native.filter_objects_by_patterns([whole], patterns),
            reference=lambda: R.filter_objects_by_patterns([whole], patterns),
            floor=lambda: native.filter_objects_by_patterns([bytes(whole)], patterns),
            floor_label="one copy of the view into bytes, then the same call on the bytes",
            items=total,
            unit="B",
        ),
        Case(
            id="class_ids",
            label=f"batch_extract_class_ids, {n:,} objects",
            native=lambda: native.batch_extract_class_ids(objects),
            reference=lambda: R.batch_extract_class_ids(objects),
            floor=lambda: list(zip(map(len, objects), range(n))),
            floor_label="list(zip(map(len, objects), range(n))): the same list of int pairs built in C",
            items=n,
            unit="object",
        ),
        Case(
            id="class_ids.memoryview",
            label=f"batch_extract_class_ids, {n:,} memoryview slices of one buffer holding the objects",
            native=lambda: native.batch_extract_class_ids(views),
            reference=lambda: R.batch_extract_class_ids(views),
            floor=lambda: list(zip(map(len, views), range(n))),
            floor_label="list(zip(map(len, views), range(n))): the same list of int pairs built in C",
            items=n,
            unit="object",
        ),
        Case(
            id="name_id_at",
            label=f"read_name_id_at at each of {n:,} name records of one buffer",
            native=lambda: list(map(native.read_name_id_at, repeat(records, n), offsets)),
            reference=lambda: list(map(R.read_name_id_at, repeat(records, n), offsets)),
            floor=lambda: list(map(unpack_u32_from, repeat(records, n), offsets)),
            floor_label="struct.Struct('<I').unpack_from at each offset: a 1-tuple per call, no bounds check of the record",
            items=n,
            unit="call",
        ),
    ]


# ---------------------------------------------------------------- search buffer


def _search(sizes: Sizes) -> list[Case]:
    native = _native()
    found = W.search_buffer(size=sizes.search)
    buf, absent = found["buffer"], found["absent"]
    scan = _absent_byte_scan(buf)
    order = ["sparse4", "sparse16", "dense4", "dense16"]
    cases = []
    for name, needle in sorted(found["needles"].items(), key=lambda kv: order.index(kv[0])):
        hits = len(R.find_all_patterns(buf, needle))
        # Offsets past the small-int cache, so every list item is a new int.
        offsets = range(1 << 20, (1 << 20) + hits)
        cases.append(
            Case(
                id=f"find.{name}",
                label=f"find_all_patterns, {len(needle)}-byte needle, {hits:,} hits in {len(buf):,} B: "
                "native vs the reference's find() loop",
                native=lambda needle=needle: native.find_all_patterns(buf, needle),
                reference=lambda needle=needle: R.find_all_patterns(buf, needle),
                floor=lambda offsets=offsets: (scan(), list(offsets)),
                floor_label="a memchr pass over the buffer plus a list of as many new ints as there are hits",
                items=len(buf),
                unit="B",
            )
        )
    cases.append(
        Case(
            id="contains_any.absent3",
            label=f"contains_any_pattern, 3 absent needles ({'/'.join(str(len(p)) for p in absent)} B) "
            f"in {len(buf):,} B: native vs any(p in data for p in patterns)",
            native=lambda: native.contains_any_pattern(buf, absent),
            reference=lambda: any(p in buf for p in absent),
            floor=scan,
            floor_label="one memchr pass over the buffer",
            items=len(buf),
            unit="B",
        )
    )
    return cases


# ---------------------------------------------------------------- per-read loops
#
# Every variant is one of these loops around a bound method, so the loop's
# own cost is the same in all three and the ratios compare the calls.


def _calls(method, n: int, rewind: Callable[[], None]):
    def run():
        rewind()
        for _ in repeat(None, n):
            method()

    return run


def _calls_with(method, arg, n: int, rewind: Callable[[], None]):
    def run():
        rewind()
        for _ in repeat(None, n):
            method(arg)

    return run


def _each(methods: list):
    def run():
        for method in methods:
            method()

    return run


def _nothing() -> None:
    pass


def _rewinder(reader) -> Callable[[], None]:
    def rewind():
        reader.position = 0

    return rewind


def _values(reader, method: str, n: int, *args) -> list:
    reader.position = 0
    read = getattr(reader, method)
    if method == "skip_bytes":
        return [(read(*args), reader.position)[1] for _ in range(n)]
    return [read(*args) for _ in range(n)]


_HEX_COUNT = 16  # bytes per read_bytes_as_hex call


def _read_payloads(n: int) -> dict[str, bytes | list]:
    rng = random.Random(W.SEED + 1)
    ascii_ = b"abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789 _-./"
    # A cycle of distinct bodies: the floor then decodes objects that stay in
    # cache, as the reader's own contiguous buffer does, instead of paying for
    # misses on n scattered bytes objects.
    distinct = [bytes(rng.choices(ascii_, k=rng.randint(4, 24))) for _ in range(min(n, 1000))]
    bodies = [distinct[i % len(distinct)] for i in range(n)]
    decode = [body.decode for body in distinct]

    def string(body: bytes) -> bytes:
        return struct.pack("<i", len(body) + 1) + body + b"\0"

    # Three words of 5 to 7 letters, as the floor's split makes.
    arrays = [[bytes(rng.choices(ascii_[:52], k=rng.randint(5, 7))) for _ in range(3)] for _ in range(n)]
    return {
        # Past the small-int cache and below 2**30: each read makes a new
        # one-digit int, as the floor's call does (the record stream has the
        # full 32-bit range).
        "read_uint32": struct.pack(f"<{n}I", *(rng.randrange(1 << 20, 1 << 30) for _ in range(n))),
        "read_int": struct.pack(
            f"<{n}i", *(rng.choice((-1, 1)) * rng.randrange(1 << 20, 1 << 30) for _ in range(n))
        ),
        "read_double": struct.pack(f"<{n}d", *(rng.uniform(-1e9, 1e9) for _ in range(n))),
        "read_float": struct.pack(f"<{n}f", *(rng.uniform(-1e4, 1e4) for _ in range(n))),
        "read_boolean": bytes(rng.getrandbits(1) for _ in range(n)),
        "read_string": b"".join(map(string, bodies)),
        "skip_bytes": bytes(4 * n),
        "read_name": b"".join(struct.pack("<Ii", rng.randrange(512), 0) for _ in range(n)),
        "read_strings_array": b"".join(struct.pack("<I", 3) + b"".join(map(string, a)) for a in arrays),
        "read_uuid_as_string": rng.randbytes(16 * n),
        "read_bytes_as_hex": rng.randbytes(_HEX_COUNT * n),
        # The peeks look at one place over and over: a value past the small ints.
        "peek_int": struct.pack("<i", 1 << 24),
        "peek_u16": struct.pack("<H", 40000),
        "peek_byte": b"\x2a",
        # Full 64-bit values: each makes an int of three digits, as the floor's does.
        "read_int64": struct.pack(f"<{n}q", *(rng.randrange(-(2**63), 2**63) for _ in range(n))),
        "read_uint64": struct.pack(f"<{n}Q", *(rng.randrange(2**62, 2**64) for _ in range(n))),
        "decoders": [decode[i % len(distinct)] for i in range(n)],
    }


# The floor of each read: the bare call, what it is, its argument (if any).
_READ_FLOORS = {
    "read_uint32": (_NEW_INT, "bare call making a new int: (1234567.5).__trunc__()"),
    "read_int": (_NEW_INT, "bare call making a new int: (1234567.5).__trunc__()"),
    "read_double": (_NEW_FLOAT, "bare call making a new float: (1234567.5).__neg__()"),
    "read_float": (_NEW_FLOAT, "bare call making a new float: (1234567.5).__neg__()"),
    "read_boolean": (_SAME_OBJECT, "bare call returning an existing object: (1.5).conjugate()"),
    "skip_bytes": (_ONE_INT_ARG, "bare call with one int argument: str.expandtabs(8) on a str without tabs", 8),
    "read_name": (_SAME_OBJECT_OPTIONAL_ARG, "bare call leaving out an optional argument and returning an "
                  "existing object: str.strip() on a str without spaces"),
    "read_strings_array": (_NEW_STR_LIST, "bare call making a list of three new strs: str.split()"),
    "read_uuid_as_string": (_NEW_HEX_TEXT, "bare call making a new 32-character str: bytes(16).hex()"),
    "read_bytes_as_hex": (bytes(_HEX_COUNT).hex, f"bare call with one argument making the same text's length: "
                          f"bytes({_HEX_COUNT}).hex(' ')", " "),
    "peek_int": (_NEW_INT, "bare call making a new int: (1234567.5).__trunc__()"),
    "peek_u16": (_NEW_INT, "bare call making a new int: (1234567.5).__trunc__()"),
    "peek_byte": (_SAME_OBJECT, "bare call returning an existing object: (1.5).conjugate()"),
}
# Reads whose floor makes the very values read, each by a bound call of its
# own (-v).__neg__: an int's conversion branches on its sign and size, so the
# values' mix is part of what any reader of them pays.
_READ_VALUE_FLOORS = {
    "read_int64": ("<q", "bare call making each value read as a new int: (-v).__neg__() for every v"),
    "read_uint64": ("<Q", "bare call making each value read as a new int: (-v).__neg__() for every v"),
}
_READ_ARGS = {"skip_bytes": 4, "read_bytes_as_hex": _HEX_COUNT}
_READ_LABELS = {
    "read_string": "{n:,} short ASCII strings (4..24 chars)",
    "read_name": "{n:,} names from a table of 512",
    "read_strings_array": "{n:,} arrays of three 5..7-char ASCII strings",
    "read_bytes_as_hex": f"read_bytes_as_hex({_HEX_COUNT}), {{n:,}} calls",
    "skip_bytes": "skip_bytes(4), {n:,} calls",
    "read_uint32": "{n:,} reads through the bound method (values 2**20..2**30 in magnitude)",
    "read_int": "{n:,} reads through the bound method (values 2**20..2**30 in magnitude)",
}


def _reads(sizes: Sizes) -> list[Case]:
    native = _native()
    n = sizes.reads
    payloads = _read_payloads(n)
    table = [f"/Data/Name/{i}" for i in range(512)]
    cases = []
    for method in _READS:
        data = payloads[method]
        names = table if method == "read_name" else None
        nat, ref = native.FastBinaryReader(data, names), R.BaseValueParser(data, names)
        args = (_READ_ARGS[method],) if method in _READ_ARGS else ()
        outputs = (
            lambda nat=nat, ref=ref, method=method, args=args: (
                _values(nat, method, n, *args),
                _values(ref, method, n, *args),
            )
        )
        if args:
            native_fn = _calls_with(getattr(nat, method), args[0], n, _rewinder(nat))
            reference_fn = _calls_with(getattr(ref, method), args[0], n, _rewinder(ref))
        else:
            native_fn = _calls(getattr(nat, method), n, _rewinder(nat))
            reference_fn = _calls(getattr(ref, method), n, _rewinder(ref))
        if method == "read_string":
            # Bound beforehand, so the floor's loop makes the same no-argument
            # call; the fastest of the forms tried (bytes.decode(b) and
            # b.decode() are within 3% of it).
            floor_fn = _each(payloads["decoders"])
            floor_label = "CPython's bytes.decode() of the same string bodies"
        elif method in _READ_VALUE_FLOORS:
            layout, floor_label = _READ_VALUE_FLOORS[method]
            floor_fn = _each([(-v).__neg__ for v in struct.unpack(f"<{n}{layout[1]}", data)])
        else:
            bare, floor_label, *floor_args = _READ_FLOORS[method]
            floor_fn = _calls_with(bare, floor_args[0], n, _nothing) if floor_args else _calls(bare, n, _nothing)
        label = _READ_LABELS.get(method, "{n:,} reads through the bound method").format(n=n)
        cases.append(
            Case(
                id=f"read.{method}",
                label=label if label.startswith(method) else f"{method}, {label}",
                native=native_fn,
                reference=reference_fn,
                floor=floor_fn,
                floor_label=floor_label,
                items=n,
                unit="call" if args else "read",
                outputs=outputs,
            )
        )
    return cases


# ---------------------------------------------------------------- record layouts
#
# The reference of these rows is the per-call path they replace: one
# FastBinaryReader call per field.


def _tuple_floor(sizes_of_records: list[int]) -> Callable[[], list]:
    """One bare C call per record making a new tuple of as many (existing) objects as it has values."""
    pool = list(range(1 << 10, (1 << 10) + 32))
    getters = {k: operator.itemgetter(*range(k)) if k > 1 else (lambda p: (p[0],)) for k in set(sizes_of_records)}
    plan = [getters[k] for k in sizes_of_records]
    return lambda: [get(pool) for get in plan]


def _layouts(sizes: Sizes) -> list[Case]:
    native = _native()
    Layout = _layout().Layout

    # The record stream, one Layout.read a record: a layout for each of its record layouts.
    n = sizes.records
    data, names, schema = W.record_stream(n)
    per_record = W.record_stream_by_layouts(Layout, native.FastBinaryReader, data, names, schema)

    def per_field():
        return W.parse_record_stream(native.FastBinaryReader(data, names), n, schema)

    # Fixed-width records, as struct makes the same tuples.
    count = 2 * sizes.records
    packed = W.fixed_width_records(count)
    fixed = struct.Struct(W.FIXED_WIDTH_FORMAT)
    fixed_layout = Layout("read_int", "read_float", "read_uint32", "read_double", "read_boolean")
    fixed_reader = native.FastBinaryReader(packed)

    def fixed_read_many():
        fixed_reader.position = 0
        return fixed_layout.read_many(fixed_reader, count)

    def fixed_per_call():
        r = native.FastBinaryReader(packed)
        read_int, read_float, read_uint32, read_double, read_boolean = (
            r.read_int, r.read_float, r.read_uint32, r.read_double, r.read_boolean)
        return [(read_int(), read_float(), read_uint32(), read_double(), read_boolean()) for _ in repeat(None, count)]

    # A counted array of (name, string, uint32) records.
    array, table = W.counted_records(n)
    entry = Layout("read_name", "read_string", "read_uint32")
    array_reader = native.FastBinaryReader(array, table)

    def array_read_array():
        array_reader.position = 0
        return entry.read_array(array_reader)

    def array_per_call():
        return W.parse_counted_records(native.FastBinaryReader(array, table))

    fixed_width = Case(
        id="layout.fixed_width",
        label=f"Layout.read_many of {count:,} fixed-width records (int, float, uint32, double, bool), "
        "vs one FastBinaryReader call a field",
        native=fixed_read_many,
        reference=fixed_per_call,
        floor=lambda: list(fixed.iter_unpack(packed)),
        floor_label='list(struct.Struct("<ifId?").iter_unpack(data)): the same tuples made by struct',
        items=count,
        unit="record",
        outputs=lambda: (fixed_read_many(), list(fixed.iter_unpack(packed))),
    )

    record_sizes = [sum(m != "skip_bytes" for m in fields) for fields in schema]
    return [
        Case(
            id="layout.record_stream",
            label=f"the record stream of {n:,} records, one Layout.read a record, vs one FastBinaryReader call a field",
            native=per_record,
            reference=per_field,
            floor=_tuple_floor(record_sizes),
            floor_label="one bare C call per record making a tuple of its size: operator.itemgetter over a list",
            items=sum(map(len, schema)),
            unit="field",
            outputs=lambda: ([v for record in per_record() for v in record], per_field()),
        ),
        fixed_width,
        dataclasses.replace(
            fixed_width,
            id="layout.fixed_width.collector",
            label=f"{fixed_width.label}, with the cyclic collector on, as most hosts run",
            floor_label="the same, with the collector on: iter_unpack's tuples stay tracked, a layout's of atomic values do not",
            collector=True,
        ),
        Case(
            id="layout.counted_array",
            label=f"Layout.read_array of {n:,} (name, string, uint32) records, vs one FastBinaryReader call a field",
            native=array_read_array,
            reference=array_per_call,
            floor=_tuple_floor([3] * n),
            floor_label="one bare C call per record making a 3-tuple: operator.itemgetter over a list",
            items=n,
            unit="record",
        ),
    ]


# ---------------------------------------------------------------- interpreters


def _interpreters(sizes: Sizes) -> list[Case]:
    from bench.interpreters import Parsers, ProcessParsers, parse

    data, names, schema = W.record_stream(sizes.records)
    cases = []
    for n in INTERPRETER_COUNTS:
        for kind, workers, where in (("interpreters", Parsers, "an isolated interpreter of its own"),
                                     ("processes", ProcessParsers, "a process of its own")):
            parsers = workers(n, data, names, schema)
            cases.append(
                Case(
                    id=f"{kind}.{n}",
                    label=f"{n} streams of {sizes.records:,} records, each parsed in {where}, all at once, "
                    f"vs the same {n} parsed one after another",
                    native=parsers.parse_all,
                    reference=parsers.parse_in_turn,
                    floor=lambda parsers=parsers: parsers.parse_in_turn(1),
                    floor_label="one stream parsed alone: the time of n at once on n free cores",
                    items=n * sum(map(len, schema)),
                    unit="field",
                    outputs=lambda n=n, parsers=parsers: (parsers.values(), [parse(data, names, schema)] * n),
                )
            )
    return cases


_BUILDERS = {
    "record_stream": _record_stream,
    "wildcard": _wildcard,
    "objects": _objects,
    "search": _search,
    "reads": _reads,
    "layouts": _layouts,
    "interpreters": _interpreters,
}


def build(group: str, sizes: Sizes) -> list[Case]:
    cases = _BUILDERS[group](sizes)
    assert [c.id for c in cases] == GROUPS[group], (group, [c.id for c in cases])
    for case in cases:
        case.group = group
        goal = GOALS.get(case.id, Goal())
        case.speedup_goal, case.floor_goal = goal.speedup, goal.floor
    return cases
