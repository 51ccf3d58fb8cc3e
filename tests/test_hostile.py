"""Damaged data and hostile arguments: a clean exception, never a crash or a huge allocation."""

import struct
import subprocess
import sys
import textwrap

import pytest
from hypothesis import given, settings, strategies as st

from bench.reference import BaseValueParser
from child_process import HANG_GUARD_SECONDS
from support import FIXED_READS, CallsBack, emulated, sanitized
from tolvern_fast import _native as m

R = m.FastBinaryReader


def run_limited(code, limit_mb=256):
    """Runs code in a child whose address space may grow only `limit_mb` beyond its start."""
    prelude = textwrap.dedent(f"""
        import resource, re
        with open("/proc/self/status") as status:
            size_kb = int(re.search(r"VmSize:\\s+(\\d+)", status.read()).group(1))
        limit = size_kb * 1024 + {limit_mb} * 2**20
        resource.setrlimit(resource.RLIMIT_AS, (limit, limit))
        from tolvern_fast import _native as m
    """)
    child = subprocess.run([sys.executable, "-c", prelude + textwrap.dedent(code)],
                           capture_output=True, text=True, timeout=HANG_GUARD_SECONDS)
    assert child.returncode == 0, child.stderr
    return child.stdout


@sanitized
def test_huge_lengths_are_checked_before_allocating():
    out = run_limited("""
        import resource, struct
        R = m.FastBinaryReader
        peak_before = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss
        cases = [
            lambda: R(struct.pack("<i", 2**31 - 1) + bytes(8)).read_string(),
            lambda: R(struct.pack("<i", -2**31) + bytes(8)).read_string(),
            lambda: R(struct.pack("<I", 2**32 - 1) + struct.pack("<i", 1) + b"\\x00").read_strings_array(),
            lambda: R(bytes(8)).read_bytes(2**64 - 1),
            lambda: R(bytes(8)).read_bytes(2**32),
            lambda: R(bytes(8)).read_bytes_as_hex(2**63),
            lambda: m.read_name_id_at(bytes(8), 2**64 - 8),
        ]
        for case in cases:
            try:
                case()
            except IndexError:
                pass
        grown_kb = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss - peak_before
        assert grown_kb < 8 * 1024, grown_kb  # nothing near the asked-for sizes was allocated
        print("ok")
    """, limit_mb=64)
    assert out.strip() == "ok"


@sanitized
@emulated
def test_memory_errors_leave_the_interpreter_working():
    out = run_limited("""
        def memory_error(call):
            try:
                call()
            except MemoryError:
                return True
            return False

        big = bytes(100 * 2**20)
        assert memory_error(lambda: m.wildcard_decompress(b"\\xfe" * (30 * 2**20)))  # 14 output bytes per input byte
        reader = m.FastBinaryReader(big)
        kept = []

        def read_most_of_it():
            for _ in range(4):
                reader.position = 0
                kept.append(reader.read_bytes(90 * 2**20))

        assert memory_error(read_most_of_it)
        del kept[:]
        assert memory_error(lambda: [m.FastBinaryReader(big) for _ in range(4)])
        assert m.wildcard_decompress(b"\\xf4ab") == b"\\x00\\x00\\x00\\x00ab"
        assert reader.read_uint32() is not None and m.find_all_patterns(b"abab", b"b") == [1, 3]
        print("ok")
    """, limit_mb=300)
    assert out.strip() == "ok"


def test_index_that_drops_the_reader():
    holder = [R(bytes(10))]
    skip = holder[0].skip_bytes
    assert skip(CallsBack(holder.clear)) is None
    del skip


def test_index_that_calls_back_into_the_module():
    r = R(bytes(16))
    assert m.read_name_id_at(bytes(16), CallsBack(lambda: m.find_all_patterns(b"aa", b"a"), 8)) == (0, 16)
    with pytest.raises(RuntimeError, match="Already borrowed"):
        r.read_bytes(CallsBack(lambda: r.read_bytes(1)))
    assert r.position == 0
    r.position = CallsBack(lambda: r.read_bytes(3))
    assert r.position == 1


def test_sequences_mutated_while_converted():
    patterns = [b"zz", b"yy"]
    patterns.insert(1, [CallsBack(patterns.clear, 120)])  # clears the list it is being read from
    assert m.contains_any_pattern(b"x", patterns) is True
    names = ["a", "b", "c"]

    class Shrinking:
        def __len__(self):
            return 3

        def __getitem__(self, i):
            if i >= len(names):
                raise IndexError
            value = names[i]
            names.clear()
            return value

    r = R(struct.pack("<Ii", 0, 0) + struct.pack("<Ii", 1, 0), Shrinking())
    assert r.read_name() == "a"
    with pytest.raises(ValueError, match="Name with id 1 not found"):
        r.read_name()


def test_iteration_that_raises_or_lies():
    class Lying:
        def __len__(self):
            return 2**62

        def __getitem__(self, i):
            if i < 2:
                return b"ab"
            raise IndexError

    assert m.filter_objects_by_patterns(Lying(), [b"b"]) == [0, 1]

    class Raising:
        def __len__(self):
            return 1

        def __getitem__(self, i):
            raise ZeroDivisionError

    with pytest.raises(ZeroDivisionError):
        m.batch_extract_class_ids(Raising())
    with pytest.raises(ZeroDivisionError):
        R(b"", Raising())


# A program of calls, each with its argument where it takes one.
counts = st.one_of(st.integers(0, 40), st.sampled_from([2**31, 2**32, 2**63, 2**64 - 1]))
calls = st.one_of(
    st.sampled_from([name for name, _, _ in FIXED_READS] + [
        "size", "has_more", "read_string", "read_strings_array", "read_uuid_as_string", "read_name",
    ]).map(lambda name: (name, ())),
    st.tuples(st.sampled_from(["read_bytes", "read_bytes_as_hex", "skip_bytes"]), counts.map(lambda c: (c,))),
    st.tuples(st.just("read_name"), st.sampled_from(["x", ""]).map(lambda d: (d,))),
    st.tuples(st.just("set_name_table"), st.lists(st.sampled_from(["a", "bc", ""]), max_size=3).map(lambda t: (t,))),
    st.tuples(st.just("position"), st.one_of(st.integers(0, 48), st.just(2**64 - 1)).map(lambda p: (p,))),
)
# Data rich in small lengths, counts and name IDs, with text and control bytes among them.
data_bytes = st.lists(st.sampled_from([0, 0, 0, 1, 2, 3, 0xFF, 0xFE, 0x61, 0xC3, 0xA9, 0xD8, 0xDC, 0x80]), max_size=48)


def outcome(reader, name, args):
    try:
        if name == "position":
            reader.position = args[0]
            return None
        return getattr(reader, name)(*args)
    except (IndexError, ValueError) as error:
        return type(error), str(error)


@settings(max_examples=300)
@given(data_bytes.map(bytes), st.one_of(st.none(), st.lists(st.sampled_from(["a", "bc"]), max_size=3)),
       st.lists(calls, max_size=12))
def test_random_programs_match_the_reference(data, table, program):
    native, reference = R(data, table), BaseValueParser(data, table)
    for name, args in program:
        assert outcome(native, name, args) == outcome(reference, name, args), (name, args)
        assert native.position == reference.position, (name, args)


def test_iter_that_raises_or_drops_the_reader():
    holder = [R(struct.pack("<Ii", 0, 0))]

    class Names:
        def __getitem__(self, i):
            raise AssertionError("iteration goes through __iter__")

        def __iter__(self):
            holder.clear()  # the call itself keeps the reader alive
            yield "only"

    class Broken(Names):
        def __iter__(self):
            raise LookupError("no iteration")

    set_table = holder[0].set_name_table
    with pytest.raises(LookupError):
        set_table(Broken())
    set_table(Names())
    assert set_table.__self__.read_name() == "only"
    assert m.batch_extract_class_ids(type("Objects", (Names,), {"__iter__": lambda self: iter([bytes(8)])})()) == [(0, 0)]
