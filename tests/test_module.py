"""The module's contents, its class object and the documentation of every callable."""

import inspect
import sys
import weakref

import pytest

from tolvern_fast import _native as m

NAMES = [
    "FastBinaryReader",
    "wildcard_decompress",
    "find_all_patterns",
    "contains_any_pattern",
    "read_name_id_at",
    "batch_extract_class_ids",
    "filter_objects_by_patterns",
]

METHODS = [
    "size", "has_more", "read_int", "read_uint32", "read_uint16", "read_uint64", "read_int64",
    "read_short", "read_byte", "read_unsigned_byte", "read_float", "read_double", "read_boolean",
    "read_bytes", "skip_bytes", "read_string", "read_name", "peek_int", "peek_byte", "peek_u16",
    "read_uuid_as_string", "read_bytes_as_hex", "read_strings_array", "set_name_table",
]

WITH_ARGUMENTS = {
    "read_bytes": "($self, count)",
    "skip_bytes": "($self, count)",
    "read_name": "($self, default=None)",
    "read_bytes_as_hex": "($self, count)",
    "set_name_table": "($self, names)",
}

FUNCTIONS = {
    "read_name_id_at": ("(data, position)", "Read a name ID from binary data at the given position.\nReturns (name_id, new_position)."),
    "find_all_patterns": ("(data, pattern)", "Find all occurrences of a pattern in binary data.\nReturns a list of positions where the pattern was found."),
    "wildcard_decompress": ("(input)", "Fast implementation of the ORVEN wildcard decompression algorithm."),
    "contains_any_pattern": ("(data, patterns)", "Check if data contains any of the given patterns.\nReturns true as soon as any pattern is found (early exit)."),
    "batch_extract_class_ids": ("(objects)", "Batch read class names from multiple binary objects.\nEach object is expected to have: name_id (4 bytes) + always_zero (4 bytes) at position 0.\nReturns list of (name_id, data_index) tuples."),
    "filter_objects_by_patterns": ("(objects, patterns)", "Filter objects that contain any of the given byte patterns.\nReturns indices of objects that match."),
}


def test_contents_in_order():
    assert m.__all__ == NAMES
    assert all(type(name) is str for name in m.__all__)
    assert m.__doc__ == "Python module definition."
    import_system = {"__name__", "__doc__", "__spec__", "__loader__", "__package__", "__file__"}
    assert set(vars(m)) == set(NAMES) | import_system | {"__all__"}
    # each name joins __all__ before it becomes an attribute
    assert [name for name in vars(m) if name in NAMES or name == "__all__"] == ["__all__", *NAMES]


def test_class_object():
    cls = m.FastBinaryReader
    assert cls.__module__ == "builtins"
    assert cls.__name__ == cls.__qualname__ == "FastBinaryReader"
    assert cls.__text_signature__ == "(data, name_table=None)"
    assert cls.__doc__ == (
        "Fast binary reader for ORVEN save files.\n\n"
        "Mirrors the Python `BaseValueParser` interface for seamless integration."
    )
    assert cls.__bases__ == (object,)
    assert [name for name in vars(cls) if not name.startswith("__") and name != "position"] == METHODS
    assert isinstance(vars(cls)["position"], type(type.__dict__["__name__"]))
    assert cls.position.__doc__ == "Current read position in the buffer."
    with pytest.raises(TypeError):
        class Derived(cls):  # noqa: F841
            pass
    cls.extra_class_attribute = 1  # a mutable heap type
    del cls.extra_class_attribute


def test_instances_have_no_dict_or_weakrefs():
    r = m.FastBinaryReader(b"")
    with pytest.raises(AttributeError):
        r.anything = 1
    with pytest.raises(TypeError):
        weakref.ref(r)


def test_method_signatures_and_docs():
    cls = m.FastBinaryReader
    assert cls.size.__text_signature__ == "($self)"
    assert cls.size.__doc__ == "Total size of the buffer."
    assert "unsigned" in cls.read_unsigned_byte.__doc__ and "read_byte" in cls.read_unsigned_byte.__doc__
    for name in METHODS:
        method = getattr(cls, name)
        assert method.__text_signature__ == WITH_ARGUMENTS.get(name, "($self)"), name
        assert method.__doc__ and not method.__doc__.startswith(name), name
    assert str(inspect.signature(cls.read_name)) == "(self, /, default=None)"


def test_functions():
    for name, (signature, doc) in FUNCTIONS.items():
        function = getattr(m, name)
        assert function.__text_signature__ == signature
        assert function.__doc__ == doc
        assert function.__self__ is None
        assert function.__module__ == m.__name__ == "tolvern_fast._native"


def test_signatures_and_help_work_everywhere():
    import pydoc

    callables = [m.FastBinaryReader, *(getattr(m.FastBinaryReader, n) for n in METHODS), *(getattr(m, n) for n in FUNCTIONS)]
    for c in callables:
        inspect.signature(c)
    assert str(inspect.signature(m.FastBinaryReader)) == "(data, name_table=None)"
    assert str(inspect.signature(m.read_name_id_at)) == "(data, position)"
    text = pydoc.render_doc(m, renderer=pydoc.plaintext)
    assert "read_bytes_as_hex(self, /, count)" in text and "find_all_patterns(data, pattern)" in text


def test_reimport_reuses_the_class():
    cls = m.FastBinaryReader
    saved = sys.modules.pop("tolvern_fast._native")
    try:
        import importlib
        again = importlib.import_module("tolvern_fast._native")
        assert again is not saved
        assert again.FastBinaryReader is cls
        assert again.__all__ == NAMES and again.__all__ is not saved.__all__
        assert again.find_all_patterns is not saved.find_all_patterns
    finally:
        sys.modules["tolvern_fast._native"] = saved


def test_package_reexports():
    import tolvern_fast
    assert tolvern_fast.FastBinaryReader is m.FastBinaryReader
    assert isinstance(tolvern_fast.__version__, str)
