"""The module's execution step run on module objects that refuse part of it:
an `__all__` that is no list, a lookup or a setting of an attribute that
fails, a module that loses its name. The step fails with that error, having
added each name to `__all__` before setting it."""

import importlib.util
import types

import pytest

from tolvern_fast import _native as m

SPEC = importlib.util.find_spec("tolvern_fast._native")
EXPORTS = list(m.__all__)


def fresh_module(module_class=None):
    module = SPEC.loader.create_module(SPEC)  # a new module object of the loaded extension
    if module_class is not None:
        module.__class__ = module_class
    return module


class Refused(Exception):
    pass


def refusing_lookup(refused):
    class Module(types.ModuleType):
        def __getattribute__(self, name):
            if name == refused:
                raise Refused(name)
            return super().__getattribute__(name)
    return Module


def refusing_setting(refused):
    class Module(types.ModuleType):
        def __setattr__(self, name, value):
            if name == refused:
                raise Refused(name)
            super().__setattr__(name, value)
    return Module


class Names(list):
    pass


def test_a_list_subclass_as_all_is_extended():
    module = fresh_module()
    module.__all__ = names = Names(["before"])
    SPEC.loader.exec_module(module)
    assert module.__all__ is names and names == ["before", *EXPORTS]
    assert module.FastBinaryReader is m.FastBinaryReader and module.find_all_patterns(b"aa", b"a") == [0, 1]


@pytest.mark.parametrize("value, type_name", [(("before",), "tuple"), ("before", "str"), (None, "NoneType")])
def test_an_all_that_is_no_list_is_refused(value, type_name):
    module = fresh_module()
    module.__all__ = value
    with pytest.raises(TypeError) as info:
        SPEC.loader.exec_module(module)
    expected = "'None' is not an instance of 'list'" if value is None else f"'{type_name}' object is not an instance of 'list'"
    assert str(info.value) == expected
    assert not hasattr(module, "FastBinaryReader")


@pytest.mark.parametrize(
    "module_class, added",
    [
        (refusing_lookup("__all__"), []),  # an error other than AttributeError
        (refusing_setting("__all__"), []),
        (refusing_setting("FastBinaryReader"), ["FastBinaryReader"]),
        (refusing_setting("read_name_id_at"), EXPORTS[: EXPORTS.index("read_name_id_at") + 1]),
    ],
    ids=["all lookup", "all setting", "class setting", "function setting"],
)
def test_a_refused_lookup_or_setting_ends_the_step_with_its_error(module_class, added):
    module = fresh_module(module_class)
    with pytest.raises(Refused):
        SPEC.loader.exec_module(module)
    # every name joins __all__ before it is set, and no later name is tried
    assert vars(module).get("__all__", []) == added
    assert [name for name in EXPORTS if name in vars(module)] == added[:-1]


class LosesItsName(types.ModuleType):
    # The interpreter reads the name before the step runs; this module loses it on the way.
    def __setattr__(self, name, value):
        super().__setattr__(name, value)
        if name == "FastBinaryReader":
            del self.__name__


def test_a_module_that_loses_its_name_is_refused():
    module = fresh_module(LosesItsName)
    with pytest.raises(SystemError, match="nameless module"):
        SPEC.loader.exec_module(module)
    assert module.__all__ == ["FastBinaryReader"] and module.FastBinaryReader is m.FastBinaryReader
    assert not hasattr(module, "wildcard_decompress")
