"""The package as users import it: the same objects as the native module, under the
names that type checkers see (a list written out, not one taken from _native)."""

import pathlib

import tolvern_fast
from child_process import run_child
from tolvern_fast import _native


def test_the_package_exports_the_native_module_s_names_and_objects():
    assert tolvern_fast.__all__ == _native.__all__
    namespace = {}
    exec("from tolvern_fast import *", namespace)
    del namespace["__builtins__"]
    assert namespace == {name: getattr(_native, name) for name in _native.__all__}


EXAMPLES = pathlib.Path(__file__).resolve().parent.parent / "examples"


def test_the_fallback_example_gives_the_same_answers_without_the_package():
    # Run as a user would: the checkout on the path for the stand-in parser, and once
    # with the package made unimportable.
    path = f"import sys; sys.path.append({str(EXAMPLES.parent)!r}); "
    run = f"import runpy; runpy.run_path({str(EXAMPLES / 'fallback.py')!r})"
    native = run_child(path + run).stdout.split(" ", 1)
    fallback = run_child(path + "sys.modules['tolvern_fast'] = None; " + run).stdout.split(" ", 1)
    assert (native[0], fallback[0]) == ("FastBinaryReader", "BaseValueParser")
    assert native[1] == fallback[1] == "('Health', 'hello', 7) [14, 15]\n"


def test_the_quickstart_runs():
    assert "name:   PlayerState" in run_child(f"import runpy; runpy.run_path({str(EXAMPLES / 'quickstart.py')!r})").stdout
