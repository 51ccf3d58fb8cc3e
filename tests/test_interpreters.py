"""Several interpreters in one process: each gets a FastBinaryReader class (and
an internal-failure class) of its own, made by its first import and released
when it finishes, while every import within one interpreter gives the same.

Every case runs in a child process, where a class shared between interpreters
would crash the interpreter, and where the interpreters made leave nothing
behind in the test process."""

import os
import pathlib
import textwrap

import pytest
from child_process import run_child

pytest.importorskip("_interpreters")

TESTS = pathlib.Path(__file__).resolve().parent

# What each interpreter does with the module: a name read through a table and
# without one, a fixed-width read, a failing read, searches, decompressions and
# record layouts.
WORK = r'''
import tolvern_fast._native as m
from tolvern_fast import Layout
m.FastBinaryReader.read_uint16 = lambda self: "replaced"  # every interpreter has its own class to change

def work(rounds):
    for i in range(rounds):
        r = m.FastBinaryReader(b"\x01\x00\x00\x00\x00\x00\x00\x00" + i.to_bytes(4, "little"), ["a", "b"])
        assert r.read_name() == "b" and r.read_uint32() == i
        try:
            r.read_int()
        except IndexError as e:
            assert str(e) == "Buffer underflow: need 4 bytes at position 12, but only 0 available"
        else:
            raise AssertionError("a read past the end must fail")
        assert m.FastBinaryReader(b"\x03\x00\x00\x00hi\x00").read_name() == "hi"
        assert m.find_all_patterns(b"abcab" * 3, b"ab") == [0, 3, 5, 8, 10, 13]
        assert m.filter_objects_by_patterns([b"xy", b"ab"], [b"b"]) == [1]
        assert m.wildcard_decompress(b"x\xf3\xff\x01\x02y") == b"x\0\0\0" + b"\0\0\0\x01\0\0\0\x02\0\0\0" + b"y"
        # A layout recognises this interpreter's class: a replaced method changes nothing.
        assert Layout("read_name", ("skip_bytes", 1), "read_uint16").read(
            m.FastBinaryReader(b"\x02\x00\x00\x00hi\x00\x07\x00")) == ("h", 7)
        assert Layout("read_uint16").read(m.FastBinaryReader(i.to_bytes(2, "little"))) == (i,)

# What Python code sees of the module and its class, which every interpreter must see alike.
def facts():
    cls = m.FastBinaryReader
    return repr((m.__all__, cls.__module__, cls.__qualname__, cls.__flags__, cls.__text_signature__,
                 list(vars(cls)), [getattr(m, name).__module__ for name in m.__all__],
                 Layout.__module__, Layout.__flags__, list(vars(Layout))))
'''

# Helpers of the child: runs code in a new interpreter of the given kind.
PRELUDE = WORK + r'''
import _interpreters, sys

def in_sub(config, code, keep=False):
    """Runs `code` in a new interpreter; returns None or the failure's (type, message), and the interpreter if kept."""
    sys.stdout.flush()
    sub = _interpreters.create(config)
    failure = _interpreters.exec(sub, code)
    if not keep:
        _interpreters.destroy(sub)
    outcome = None if failure is None else (failure.type.__name__, failure.msg)
    return (outcome, sub) if keep else outcome
'''

# Imports again within one interpreter: a new module object, the same class.
REIMPORTS = r'''
import importlib, sys
for module_name, class_name in [("tolvern_fast._native", "FastBinaryReader"), ("tolvern_fast._layout", "Layout")]:
    first_module = sys.modules[module_name]
    first_class = getattr(first_module, class_name)
    del sys.modules[module_name]
    again = importlib.import_module(module_name)
    assert again is not first_module and getattr(again, class_name) is first_class
    assert getattr(importlib.reload(again), class_name) is first_class
work(2)
'''

CONFIGS = ["legacy", "isolated"]


@pytest.mark.parametrize("config", CONFIGS)
@pytest.mark.parametrize("main_first", [True, False], ids=["main-first", "sub-first"])
def test_each_interpreter_has_a_class_of_its_own(config, main_first):
    # The sub-interpreter stays alive while the main interpreter compares, so
    # that the two classes, both alive, cannot share an address.
    sub_code = WORK + REIMPORTS + 'work(3)\nprint(id(m.FastBinaryReader), facts(), flush=True)\n'
    out = run_child(PRELUDE + textwrap.dedent(f"""
        if {main_first}:
            import tolvern_fast._native as m
            work(3)
            main_class = id(m.FastBinaryReader)
        outcome, sub = in_sub({config!r}, {sub_code!r}, keep=True)
        assert outcome is None, outcome
        import tolvern_fast._native as m
        work(3)
        if {main_first}:
            assert id(m.FastBinaryReader) == main_class
        print(id(m.FastBinaryReader), facts(), flush=True)
        _interpreters.destroy(sub)
        assert in_sub({config!r}, {sub_code!r}) is None  # a second one after the first is gone
        exec({REIMPORTS!r})
    """)).stdout
    sub_line, main_line, second_line = out.splitlines()
    (sub_class, sub_facts), (main_class, main_facts) = (line.split(" ", 1) for line in (sub_line, main_line))
    assert sub_class != main_class
    assert sub_facts == main_facts == second_line.split(" ", 1)[1]


# A class whose attribute cache entry another interpreter's class could collide with.
SLOT_CLASS = """
class A:
    __slots__ = ("a", "b", "c")
a = A(); a.a = a.b = a.c = 1
def get(o): return o.c
for _ in range(100): get(a)
"""

READER_HAS_NO_C = SLOT_CLASS + """
r = m.FastBinaryReader(bytes(16))
try:
    get(r)
except AttributeError as e:
    assert e.name == "c", e
else:
    raise AssertionError("a reader has no attribute c")
assert (r.size(), r.read_int()) == (16, 0)
"""


@pytest.mark.parametrize("config", CONFIGS)
@pytest.mark.parametrize("main_first", [True, False], ids=["main-first", "sub-first"])
def test_attribute_caches_of_two_interpreters_stay_apart(config, main_first):
    # Each interpreter fills its attribute cache with its own class and its
    # own A; neither finds the other's entries.
    run_child(PRELUDE + textwrap.dedent(f"""
        if {main_first}:
            import tolvern_fast._native as m
            m.FastBinaryReader(b"").size()
        assert in_sub({config!r}, {"import tolvern_fast._native as m" + READER_HAS_NO_C!r}) is None
        import tolvern_fast._native as m
        exec({READER_HAS_NO_C!r})
        assert in_sub({config!r}, {"import tolvern_fast._native as m" + READER_HAS_NO_C!r}) is None
    """))


def test_four_isolated_interpreters_at_once_from_four_threads():
    out = run_child(PRELUDE + textwrap.dedent(f"""
        import threading
        import tolvern_fast._native as m
        main_class, main_facts = m.FastBinaryReader, facts()
        outcomes = []
        # Each thread makes its interpreter, then all start working together.
        start = threading.Barrier(4)
        def run():
            sub = _interpreters.create("isolated")
            try:
                start.wait()
                failure = _interpreters.exec(sub, {WORK + "work(300)"!r})
                outcomes.append(None if failure is None else (failure.type.__name__, failure.msg))
            finally:
                _interpreters.destroy(sub)
        threads = [threading.Thread(target=run) for _ in range(4)]
        for t in threads:
            t.start()
        work(300)  # the main interpreter works meanwhile
        for t in threads:
            t.join()
        assert outcomes == [None] * 4, outcomes
        import tolvern_fast._native as again
        assert again.FastBinaryReader is main_class and facts() == main_facts
        work(3)
        exec({READER_HAS_NO_C!r})
        print("ok")
    """)).stdout
    assert out == "ok\n"


CYCLES = r'''
import gc

def cycle(config, code):
    assert in_sub(config, code) is None

def growth(config, code, cycles=30):
    """Growth of the process's references (debug interpreter) and blocks over repeated create and destroy cycles."""
    for _ in range(5):
        cycle(config, code)
    gc.collect()
    refs = getattr(sys, "gettotalrefcount", lambda: 0)
    before = refs(), sys.getallocatedblocks()
    for _ in range(cycles):
        cycle(config, code)
    gc.collect()
    return refs() - before[0], sys.getallocatedblocks() - before[1]
'''


@pytest.mark.parametrize("config", CONFIGS)
def test_interpreters_made_and_destroyed_leave_nothing_behind(config):
    # A class kept past its interpreter would leave hundreds of references and
    # blocks behind each cycle; the interpreter's own bookkeeping leaves a few
    # in all, whatever the cycles do (the second figure: cycles without the module).
    out = run_child(PRELUDE + CYCLES + textwrap.dedent(f"""
        import tolvern_fast._native as m
        print((growth({config!r}, {WORK + "work(3)"!r}), growth({config!r}, "import struct")))
    """)).stdout
    (refs, blocks), (control_refs, control_blocks) = eval(out)
    assert refs <= control_refs + 10 and blocks <= control_blocks + 10, out


def test_interpreter_pool_executor_parses_as_the_main_interpreter_does():
    # The workers find the module of the task through PYTHONPATH, as they start
    # with the path of a new interpreter.
    path = os.pathsep.join(filter(None, [str(TESTS), os.environ.get("PYTHONPATH")]))
    out = run_child(textwrap.dedent(f"""
        import sys
        sys.path.append({str(TESTS.parent)!r})  # the benchmark's workloads, after an installed package
        from concurrent.futures import InterpreterPoolExecutor
        from bench.workloads import record_stream
        import interpreter_tasks

        streams = [record_stream(300, seed) for seed in range(8)]
        # Streams cut short: the parse ends in an underflow error.
        streams += [(data[:len(data) // 3], names, schema) for data, names, schema in streams[:2]]
        args = list(zip(*streams))
        expected = list(map(interpreter_tasks.parse_records, *args))
        with InterpreterPoolExecutor(4) as pool:
            got = list(pool.map(interpreter_tasks.parse_records, *args))
        assert got == expected
        assert [end for _, end in got].count(None) == 8
        print(sum(len(values) for values, _ in got))
    """), env={**os.environ, "PYTHONPATH": path}).stdout
    assert int(out) > 8 * 300 * 3
