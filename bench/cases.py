"""The benchmark's workloads, each as a native call, the pure-Python call it
replaces and a floor: the cheapest thing CPython itself can do that any
implementation of the same job has to do as well.
"""

from __future__ import annotations

import random
import struct
from collections.abc import Callable
from dataclasses import dataclass
from itertools import repeat
from types import SimpleNamespace

from bench import reference as R
from bench import workloads as W
from bench.harness import Case

__all__ = ["Sizes", "FULL", "QUICK", "GROUPS", "build"]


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

_READS = ("read_uint32", "read_int", "read_double", "read_float", "read_boolean", "read_string", "skip_bytes")

# Case ids by group; `--workload` takes either.
GROUPS = {
    "record_stream": ["record_stream"],
    "wildcard": ["wildcard.records", "wildcard.small_ints", "wildcard.floats_ids"],
    "objects": ["filter_objects", "class_ids"],
    "search": ["find.sparse4", "find.sparse16", "find.dense4", "find.dense16", "contains_any.absent3"],
    "reads": [f"read.{m}" for m in _READS],
}

# Bare C calls of the shapes a read can have. A large float, so that its
# truncation is not one of the cached small ints.
_BIG = 1234567.5
_X = 1.5
_TEXT = "no tabs here"
_NEW_INT = _BIG.__trunc__  # no argument, makes an int
_NEW_FLOAT = _BIG.__neg__  # no argument, makes a float
_SAME_OBJECT = _X.conjugate  # no argument, returns an existing object
_ONE_INT_ARG = _TEXT.expandtabs  # one int argument, returns an existing object


def _native():
    # Imported late so that `--help` and the reference self-tests work without a build.
    from tolvern_fast import _native

    return _native


def _absent_byte_scan(data: bytes) -> Callable[[], int]:
    """A memchr-speed pass over ``len(data)`` bytes.

    CPython hands a one-byte needle to memchr, which runs at memory speed
    whatever the content, provided it never finds the byte; so one byte value
    is replaced throughout a copy of the data and then looked for.
    """
    gone = b"\xa5"
    buf = data.replace(gone, b"\x5a")
    if buf.find(gone) != -1:
        raise AssertionError("byte still present after replacement")
    return lambda: buf.find(gone)


def _copy(size_like: bytes) -> Callable[[], bytes]:
    # A new bytes object of the output's size: one allocation and one memcpy
    # (as fast as a memoryview or slice copy; measured, the forms tie).
    source = bytearray(size_like)
    return lambda: bytes(source)


# ---------------------------------------------------------------- record stream


def _record_stream(sizes: Sizes) -> list[Case]:
    n = sizes.records
    data, names, schema = W.record_stream(n)
    native = _native()
    sample_string = b"a typical short string".decode  # the stream's ASCII strings average 22 chars
    bare = SimpleNamespace(
        read_name=_SAME_OBJECT,  # a name comes out of the table
        read_string=sample_string,
        read_uint32=_NEW_INT,
        read_int=_NEW_INT,
        read_float=_NEW_FLOAT,
        read_double=_NEW_FLOAT,
        read_boolean=_SAME_OBJECT,
    )
    return [
        Case(
            id="record_stream",
            label=f"parse_record_stream over {n:,} records: FastBinaryReader vs BaseValueParser",
            native=lambda: W.parse_record_stream(native.FastBinaryReader(data, names), n, schema),
            reference=lambda: W.parse_record_stream(R.BaseValueParser(data, names), n, schema),
            floor=lambda: W.parse_record_stream(bare, n, schema),
            floor_label="the same loop with every read a bare C call making the same kind of object",
            items=sum(map(len, schema)),
            unit="field",
            speedup_goal=4.0,
        )
    ]


# ---------------------------------------------------------------- wildcard


def _wildcard(sizes: Sizes) -> list[Case]:
    native = _native()
    cases = []
    for name, (plain, packed) in W.wildcard_streams(size=sizes.wildcard).items():
        copy, scan = _copy(plain), _absent_byte_scan(packed)
        cases.append(
            Case(
                id=f"wildcard.{name}",
                label=f"wildcard_decompress, {name} ({len(packed):,} B in, {len(plain):,} B out): "
                "native vs the reference's split-and-join decoder",
                native=lambda packed=packed: native.wildcard_decompress(packed),
                reference=lambda packed=packed: R.wildcard_decompress(packed),
                floor=lambda copy=copy, scan=scan: (copy(), scan()),
                floor_label="a copy of the output plus a memchr pass over the input",
                items=len(plain),
                unit="B",
                speedup_goal=50.0,
                floor_goal=3.0 if name == "floats_ids" else None,
            )
        )
    return cases


# ---------------------------------------------------------------- object buffers


def _objects(sizes: Sizes) -> list[Case]:
    native = _native()
    objects, patterns = W.object_buffers(sizes.objects)
    total = sum(map(len, objects))
    scan = _absent_byte_scan(b"".join(objects))
    n = len(objects)
    return [
        Case(
            id="filter_objects",
            label=f"filter_objects_by_patterns, {n:,} objects ({total:,} B), {len(patterns)} needles: "
            "native vs the reference's joined-buffer form",
            native=lambda: native.filter_objects_by_patterns(objects, patterns),
            reference=lambda: R.filter_objects_by_patterns(objects, patterns),
            floor=scan,
            floor_label="a memchr pass over as many bytes as all the objects hold",
            items=total,
            unit="B",
            speedup_goal=3.0,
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
            speedup_goal=1.5,
        ),
    ]


# ---------------------------------------------------------------- search buffer


def _search(sizes: Sizes) -> list[Case]:
    native = _native()
    found = W.search_buffer(size=sizes.search)
    buf, absent = found["buffer"], found["absent"]
    scan = _absent_byte_scan(buf)
    goals = {"sparse4": 5.0, "sparse16": 1.5, "dense4": 4.0, "dense16": 4.0}
    cases = []
    for name, needle in sorted(found["needles"].items(), key=lambda kv: list(goals).index(kv[0])):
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
                speedup_goal=goals[name],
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
            speedup_goal=3.0,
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


def _read_payloads(n: int) -> dict[str, bytes | list]:
    rng = random.Random(W.SEED + 1)
    ascii_ = b"abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789 _-./"
    # A cycle of distinct bodies: the floor then decodes objects that stay in
    # cache, as the reader's own contiguous buffer does, instead of paying for
    # misses on n scattered bytes objects.
    distinct = [bytes(rng.choices(ascii_, k=rng.randint(4, 24))) for _ in range(min(n, 1000))]
    bodies = [distinct[i % len(distinct)] for i in range(n)]
    decode = [body.decode for body in distinct]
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
        "read_string": b"".join(struct.pack("<i", len(b) + 1) + b + b"\0" for b in bodies),
        "skip_bytes": bytes(4 * n),
        "decoders": [decode[i % len(distinct)] for i in range(n)],
    }


def _reads(sizes: Sizes) -> list[Case]:
    native = _native()
    n = sizes.reads
    payloads = _read_payloads(n)
    floors = {
        "read_uint32": (_NEW_INT, "bare call making a new int: (1234567.5).__trunc__()", 1.3),
        "read_int": (_NEW_INT, "bare call making a new int: (1234567.5).__trunc__()", 1.3),
        "read_double": (_NEW_FLOAT, "bare call making a new float: (1234567.5).__neg__()", 1.3),
        "read_float": (_NEW_FLOAT, "bare call making a new float: (1234567.5).__neg__()", 1.3),
        "read_boolean": (_SAME_OBJECT, "bare call returning an existing object: (1.5).conjugate()", 1.3),
        "skip_bytes": (
            _ONE_INT_ARG,
            "bare call with one int argument: str.expandtabs(8) on a str without tabs",
            None,
        ),
    }
    decoders = payloads["decoders"]
    cases = []
    for method in _READS:
        data = payloads[method]
        nat, ref = native.FastBinaryReader(data), R.BaseValueParser(data)
        args = (4,) if method == "skip_bytes" else ()
        outputs = (
            lambda nat=nat, ref=ref, method=method, args=args: (
                _values(nat, method, n, *args),
                _values(ref, method, n, *args),
            )
        )
        if method == "read_string":
            native_fn = _calls(nat.read_string, n, _rewinder(nat))
            reference_fn = _calls(ref.read_string, n, _rewinder(ref))
            # Bound beforehand, so the floor's loop makes the same no-argument
            # call; the fastest of the forms tried (bytes.decode(b) and
            # b.decode() are within 3% of it).
            floor_fn = _each(decoders)
            floor_label, goal = "CPython's bytes.decode() of the same string bodies", 1.3
            label = f"read_string, {n:,} short ASCII strings (4..24 chars)"
        elif args:
            native_fn = _calls_with(nat.skip_bytes, 4, n, _rewinder(nat))
            reference_fn = _calls_with(ref.skip_bytes, 4, n, _rewinder(ref))
            bare, floor_label, goal = floors[method]
            floor_fn = _calls_with(bare, 8, n, _nothing)
            label = f"skip_bytes(4), {n:,} calls"
        else:
            native_fn = _calls(getattr(nat, method), n, _rewinder(nat))
            reference_fn = _calls(getattr(ref, method), n, _rewinder(ref))
            bare, floor_label, goal = floors[method]
            floor_fn = _calls(bare, n, _nothing)
            label = f"{method}, {n:,} reads through the bound method"
            if method in ("read_uint32", "read_int"):
                label += " (values 2**20..2**30 in magnitude)"
        cases.append(
            Case(
                id=f"read.{method}",
                label=label,
                native=native_fn,
                reference=reference_fn,
                floor=floor_fn,
                floor_label=floor_label,
                items=n,
                unit="call" if args else "read",
                outputs=outputs,
                floor_goal=goal,
            )
        )
    return cases


_BUILDERS = {
    "record_stream": _record_stream,
    "wildcard": _wildcard,
    "objects": _objects,
    "search": _search,
    "reads": _reads,
}


def build(group: str, sizes: Sizes) -> list[Case]:
    cases = _BUILDERS[group](sizes)
    assert [c.id for c in cases] == GROUPS[group], (group, [c.id for c in cases])
    for case in cases:
        case.group = group
    return cases
