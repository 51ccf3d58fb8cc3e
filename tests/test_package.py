"""The package as users import it: the same objects as the native module, under the
names that type checkers see (a list written out, not one taken from _native)."""

import tolvern_fast
from tolvern_fast import _native


def test_the_package_exports_the_native_module_s_names_and_objects():
    assert tolvern_fast.__all__ == _native.__all__
    namespace = {}
    exec("from tolvern_fast import *", namespace)
    del namespace["__builtins__"]
    assert namespace == {name: getattr(_native, name) for name in _native.__all__}
