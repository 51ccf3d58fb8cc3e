"""Error messages keep the text Python gave them, lone surrogates included."""

import pytest
from child_process import run_child

from tolvern_fast import _native as m

R = m.FastBinaryReader
TEXT = "bad \udc80 value"


class RaisingIndex:
    def __index__(self):
        raise TypeError(TEXT) from KeyError("root")


class RaisingIteration:
    def __len__(self):
        return 1

    def __getitem__(self, i):
        raise IndexError(i)

    def __iter__(self):
        raise TypeError(TEXT) from KeyError("root")


def set_position(value):
    R(b"").position = value


WRAPPED = [
    ("count", lambda: R(b"").read_bytes(RaisingIndex())),
    ("count", lambda: R(b"").skip_bytes(count=RaisingIndex())),
    ("count", lambda: R(b"").read_bytes_as_hex(RaisingIndex())),
    ("pos", lambda: set_position(RaisingIndex())),
    ("position", lambda: m.read_name_id_at(bytes(8), RaisingIndex())),
    ("patterns", lambda: m.contains_any_pattern(b"", [[RaisingIndex()]])),
    ("names", lambda: R(b"").set_name_table(RaisingIteration())),
    ("name_table", lambda: R(b"", RaisingIteration())),
    ("objects", lambda: m.batch_extract_class_ids([RaisingIteration()])),
]


@pytest.mark.parametrize(("name", "call"), WRAPPED, ids=[f"{i}-{n}" for i, (n, _) in enumerate(WRAPPED)])
def test_wrapped_message_keeps_lone_surrogates_and_the_cause(name, call):
    with pytest.raises(TypeError) as info:
        call()
    assert type(info.value) is TypeError
    assert info.value.args == (f"argument '{name}': {TEXT}",)
    assert type(info.value.__cause__) is KeyError and info.value.__cause__.args == ("root",)


def test_type_name_with_a_lone_surrogate_is_shown():
    class Odd:
        pass
    Odd.__qualname__ = "Odd\udc80"
    odd = Odd()
    with pytest.raises(TypeError) as info:
        m.find_all_patterns(odd, b"a")
    assert str(info.value) == "argument 'data': 'Odd\udc80' object is not an instance of 'bytes'"


def python_unexpected_keyword(keyword):
    """The message CPython gives for a function written in Python, after its name."""
    def f(count=None):
        pass
    with pytest.raises(TypeError) as info:
        f(**{keyword: 1})
    return str(info.value).removeprefix(f.__qualname__ + "()")


@pytest.mark.parametrize("keyword", ["\udc80", "x\ud800y", "\U0001f600\udfff"])
def test_unexpected_keyword_is_named_as_python_names_it(keyword):
    expected = python_unexpected_keyword(keyword)
    calls = [("FastBinaryReader.read_bytes()", lambda: R(b"").read_bytes(1, **{keyword: 1})),
             ("FastBinaryReader.__new__()", lambda: R(b"", **{keyword: 1})),
             ("read_name_id_at()", lambda: m.read_name_id_at(b"", 0, **{keyword: 1}))]
    for display, call in calls:
        with pytest.raises(TypeError) as info:
            call()
        assert str(info.value) == display + expected


# The internal-failure class is not a module attribute: a child provokes one
# (an append to __all__ that runs out of memory in the execution step) to get it.
INTERNAL_FAILURE = """
import importlib.util, _testcapi
import tolvern_fast._native as m

def internal_failure_class():
    spec = importlib.util.find_spec("tolvern_fast._native")
    for k in range(1000):
        module = spec.loader.create_module(spec)
        _testcapi.set_nomemory(k, k + 1)
        try:
            spec.loader.exec_module(module)
        except BaseException as e:
            _testcapi.remove_mem_hooks()
            if type(e).__name__ == "NativeFailure":
                return type(e)
        else:
            _testcapi.remove_mem_hooks()
    raise AssertionError("no internal failure")

Failure = internal_failure_class()

class Index:
    def __index__(self):
        raise Failure("boom \\udc80 here")

for call in (lambda: m.FastBinaryReader(b"").read_bytes(Index()),
             lambda: m.read_name_id_at(b"", Index())):
    try:
        call()
    except Failure as e:
        print(ascii(e.args))
"""


def test_reraised_internal_failure_keeps_its_message():
    pytest.importorskip("_testcapi")
    child = run_child(INTERNAL_FAILURE)
    assert child.stdout.splitlines() == [ascii(("boom \udc80 here",))] * 2
    assert child.stderr.count("raised tolvern_fast.NativeFailure") == 2


NOTICE = (
    "tolvern_fast: Python code called from native code raised tolvern_fast.NativeFailure.\n"
    "The native call is abandoned; the Python traceback follows:\n"
    "Traceback (most recent call last):\n"
)


def test_reraised_internal_failure_is_told_with_its_traceback():
    pytest.importorskip("_testcapi")
    notices = run_child(INTERNAL_FAILURE).stderr.split(NOTICE)[1:]
    assert len(notices) == 2
    for notice in notices:
        assert ", in __index__\n" in notice
        assert notice.rstrip("\n").endswith("NativeFailure: boom \\udc80 here")


class Unprintable:
    def __str__(self):
        raise LookupError("no text")


class UnprintableIndex:
    def __index__(self):
        raise TypeError(Unprintable())


@pytest.mark.parametrize("call", [lambda: R(b"").read_bytes(UnprintableIndex()),
                                  lambda: set_position(UnprintableIndex()),
                                  lambda: m.read_name_id_at(b"", UnprintableIndex())],
                         ids=["method", "position", "function"])
def test_a_type_error_whose_text_fails_ends_in_that_failure(call):
    # The prefixed message needs the old one's text; the error that str() raised instead ends the call.
    with pytest.raises(LookupError, match="no text"):
        call()
