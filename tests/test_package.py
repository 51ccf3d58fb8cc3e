"""The package as users import it: the same objects as the native modules, under the
names that type checkers see (a list written out, not one taken from the modules)."""

import tolvern_fast
from tolvern_fast import _layout, _native


def test_the_package_exports_the_native_modules_names_and_objects():
    assert tolvern_fast.__all__ == _native.__all__ + _layout.__all__
    namespace = {}
    exec("from tolvern_fast import *", namespace)
    del namespace["__builtins__"]
    assert namespace == {name: getattr(module, name) for module in (_native, _layout) for name in module.__all__}
