"""Sub-interpreters: each one is refused the module, so the main interpreter's class is never shared.

Every case runs in a child process, where a shared class would crash the interpreter.
"""

import textwrap

import pytest
from child_process import run_child

pytest.importorskip("_interpreters")

IMPORT_LINE = "import tolvern_fast._native"
REFUSED = "module tolvern_fast._native does not support loading in subinterpreters"

# A class whose attribute cache entry a shared class object would collide with.
SLOT_CLASS = """
class A:
    __slots__ = ("a", "b", "c")
a = A(); a.a = a.b = a.c = 1
def get(o): return o.c
for _ in range(100): get(a)
"""


def child_prelude(config):
    return textwrap.dedent(f"""
        import _interpreters

        def in_sub(code):
            sub = _interpreters.create({config!r})
            try:
                failure = _interpreters.exec(sub, code)
            finally:
                _interpreters.destroy(sub)
            return None if failure is None else (failure.type.__name__, failure.msg)

        IMPORT = {IMPORT_LINE!r}
    """)


@pytest.mark.parametrize("config", ["legacy", "isolated"])
@pytest.mark.parametrize("main_first", [True, False], ids=["main-first", "sub-first"])
def test_every_subinterpreter_is_refused(config, main_first):
    out = run_child(child_prelude(config) + textwrap.dedent(f"""
        if {main_first}:
            import tolvern_fast._native as m
            assert m.FastBinaryReader(bytes(16)).size() == 16
        print(in_sub(IMPORT))
        print(in_sub(IMPORT))  # and again, once the module has been loaded there
        import tolvern_fast._native as m
        assert m.FastBinaryReader(bytes(16)).size() == 16
        print("main ok")
    """)).stdout
    assert out.splitlines() == [repr(("ImportError", REFUSED))] * 2 + ["main ok"]


# Where the import went through, the sub-interpreter looks an attribute up on a reader.
SUB_USES_THE_CLASS = f"""
try:
    import tolvern_fast._native as m
except ImportError:
    m = None
{SLOT_CLASS}
if m is not None:
    try:
        get(m.FastBinaryReader(bytes(16)))
    except AttributeError:
        pass
"""


@pytest.mark.parametrize("config", ["legacy", "isolated"])
@pytest.mark.parametrize("main_first", [True, False], ids=["main-first", "sub-first"])
def test_attribute_cache_of_the_main_interpreter_stays_its_own(config, main_first):
    # The sub-interpreter fills its attribute cache; the main interpreter's
    # readers still find only their own attributes.
    out = run_child(child_prelude(config) + textwrap.dedent(f"""
        if {main_first}:
            import tolvern_fast._native as m
            m.FastBinaryReader(b"").size()
        assert in_sub({SUB_USES_THE_CLASS!r}) is None
        import tolvern_fast._native as m
    """) + SLOT_CLASS + textwrap.dedent("""
        r = m.FastBinaryReader(bytes(16))
        try:
            get(r)
        except AttributeError as e:
            print(type(e).__name__, e.name)
        print(r.size(), r.read_int())
    """)).stdout
    assert out.splitlines() == ["AttributeError c", "16 0"]
