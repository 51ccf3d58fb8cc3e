"""Argument binding, parameter conversions and how errors reach Python."""

import pytest

from support import Index
from tolvern_fast import _native as m

R = m.FastBinaryReader


def raises(exc_type, message, call):
    with pytest.raises(exc_type) as info:
        call()
    assert type(info.value) is exc_type
    assert str(info.value) == message
    assert info.value.args == (message,)
    return info.value


BINDING_ERRORS = [
    (lambda: R(), "FastBinaryReader.__new__() missing 1 required positional argument: 'data'"),
    (lambda: R(b"", None, 1), "FastBinaryReader.__new__() takes from 1 to 2 positional arguments but 3 were given"),
    (lambda: R(b"", data=b""), "FastBinaryReader.__new__() got multiple values for argument 'data'"),
    (lambda: R(b"", table=[]), "FastBinaryReader.__new__() got an unexpected keyword argument 'table'"),
    (lambda: R(name_table=[]), "FastBinaryReader.__new__() missing 1 required positional argument: 'data'"),
    (lambda: R(b"").read_bytes(), "FastBinaryReader.read_bytes() missing 1 required positional argument: 'count'"),
    (lambda: R(b"").read_bytes(1, 2), "FastBinaryReader.read_bytes() takes 1 positional arguments but 2 were given"),
    (lambda: R(b"").read_bytes(1, count=1), "FastBinaryReader.read_bytes() got multiple values for argument 'count'"),
    (lambda: R(b"").read_name(None, None), "FastBinaryReader.read_name() takes from 0 to 1 positional arguments but 2 were given"),
    (lambda: R(b"").set_name_table(names=[], x=1), "FastBinaryReader.set_name_table() got an unexpected keyword argument 'x'"),
    (lambda: m.read_name_id_at(), "read_name_id_at() missing 2 required positional arguments: 'data' and 'position'"),
    (lambda: m.read_name_id_at(position=0), "read_name_id_at() missing 1 required positional argument: 'data'"),
    (lambda: m.read_name_id_at(b"", 0, 0), "read_name_id_at() takes 2 positional arguments but 3 were given"),
    (lambda: m.wildcard_decompress(b"", b""), "wildcard_decompress() takes 1 positional arguments but 2 were given"),
    (lambda: m.filter_objects_by_patterns(patterns=[]), "filter_objects_by_patterns() missing 1 required positional argument: 'objects'"),
    (lambda: m.filter_objects_by_patterns(), "filter_objects_by_patterns() missing 2 required positional arguments: 'objects' and 'patterns'"),
    # a bad keyword is reported before a missing argument, and before any conversion
    (lambda: m.find_all_patterns(None, nope=1), "find_all_patterns() got an unexpected keyword argument 'nope'"),
]


@pytest.mark.parametrize("call, message", BINDING_ERRORS)
def test_binding_errors(call, message):
    raises(TypeError, message, call)


def test_keywords_bind_like_positions():
    data = bytes(range(8)) * 2
    assert m.read_name_id_at(data=data, position=8) == m.read_name_id_at(data, 8)
    assert m.find_all_patterns(pattern=b"\x01", data=data) == [1, 9]
    assert m.wildcard_decompress(input=b"a\xf2") == b"a\x00\x00"
    assert R(data=b"ab").size() == 2
    r = R(b"\x00" * 8, name_table=["a"])
    assert r.read_name(default="x") == "a"


def test_no_argument_methods_are_refused_by_the_interpreter():
    with pytest.raises(TypeError):
        R(b"").size(1)
    with pytest.raises(TypeError):
        R(b"").read_int(x=1)


U64_ACCEPTED = [(True, 1), (Index(3), 3), (0, 0), (2**64 - 1, 2**64 - 1)]
U64_REFUSED = [
    (-1, OverflowError),
    (2**64, OverflowError),
    (Index(-1), OverflowError),
    (1.0, TypeError),
    ("1", TypeError),
    (None, TypeError),
]


@pytest.mark.parametrize("value, expected", U64_ACCEPTED)
def test_unsigned_64_bit_argument_accepted(value, expected):
    r = R(b"")
    r.position = value
    assert r.position == expected


@pytest.mark.parametrize("value, error", U64_REFUSED)
def test_unsigned_64_bit_argument_refused(value, error):
    with pytest.raises(error) as info:
        m.read_name_id_at(b"", value)
    assert type(info.value) is error
    # only TypeErrors carry the argument's name
    assert str(info.value).startswith("argument 'position': ") == (error is TypeError)


def test_errors_from_index_pass_through():
    raises(ValueError, "bad index", lambda: R(b"").read_bytes(Index(ValueError("bad index"))))
    raises(TypeError, "argument 'count': bad type", lambda: R(b"").read_bytes(Index(TypeError("bad type"))))

    class Special(TypeError):
        pass

    raises(Special, "subclass", lambda: R(b"").read_bytes(Index(Special("subclass"))))


def test_wrapping_keeps_the_cause_not_the_error():
    root = KeyError("root")
    inner = TypeError("inner")
    inner.__cause__ = root
    error = raises(TypeError, "argument 'count': inner", lambda: R(b"").skip_bytes(Index(inner)))
    assert error is not inner
    assert error.__cause__ is root
    plain = raises(TypeError, "argument 'count': x", lambda: R(b"").skip_bytes(Index(TypeError("x"))))
    assert plain.__cause__ is None and plain.__context__ is None


BYTES_ERRORS = [
    (lambda: m.find_all_patterns(bytearray(b"a"), b"a"), "argument 'data': 'bytearray' object is not an instance of 'bytes'"),
    (lambda: m.find_all_patterns(None, b"a"), "argument 'data': 'None' is not an instance of 'bytes'"),
    (lambda: m.find_all_patterns(b"a", memoryview(b"a")), "argument 'pattern': 'memoryview' object is not an instance of 'bytes'"),
    (lambda: m.find_all_patterns(b"x", bytearray(b"x")), "argument 'pattern': 'bytearray' object is not an instance of 'bytes'"),
    (lambda: m.contains_any_pattern(bytearray(b"x"), [b"x"]), "argument 'data': 'bytearray' object is not an instance of 'bytes'"),
    (lambda: m.wildcard_decompress("ab"), "argument 'input': 'str' object is not an instance of 'bytes'"),
    (lambda: m.wildcard_decompress(bytearray(b"ab")), "argument 'input': 'bytearray' object is not an instance of 'bytes'"),
    (lambda: R(bytearray(b"ab")), "argument 'data': 'bytearray' object is not an instance of 'bytes'"),
    # data is checked before the name table
    (lambda: R(1, 1), "argument 'data': 'int' object is not an instance of 'bytes'"),
    (lambda: m.read_name_id_at(bytearray(8), -1), "argument 'data': 'bytearray' object is not an instance of 'bytes'"),
]


@pytest.mark.parametrize("call, message", BYTES_ERRORS)
def test_bytes_argument_refusals(call, message):
    raises(TypeError, message, call)


def test_bytes_subclass_is_accepted():
    class Sub(bytes):
        pass

    assert m.wildcard_decompress(Sub(b"ab\xf2")) == b"ab\x00\x00"
    assert m.find_all_patterns(Sub(b"abab"), Sub(b"b")) == [1, 3]
    assert R(Sub(b"abc")).read_bytes(3) == b"abc"


STRING_LIST_ERRORS = [
    (None, TypeError, "argument 'names': 'None' is not an instance of 'Sequence'"),
    (5, TypeError, "argument 'names': 'int' object is not an instance of 'Sequence'"),
    ({"a": 1}, TypeError, "argument 'names': 'dict' object is not an instance of 'Sequence'"),
    ({"a"}, TypeError, "argument 'names': 'set' object is not an instance of 'Sequence'"),
    (["a", 1], TypeError, "argument 'names': 'int' object is not an instance of 'str'"),
    (["a", b"b"], TypeError, "argument 'names': 'bytes' object is not an instance of 'str'"),
]


@pytest.mark.parametrize("names, error, message", STRING_LIST_ERRORS)
def test_string_list_refusals(names, error, message):
    raises(error, message, lambda: R(b"").set_name_table(names))


def test_string_list_refuses_str_and_lone_surrogates():
    for text in ("ab", ""):
        with pytest.raises(TypeError, match=r"^argument 'names': .*str.*list"):
            R(b"").set_name_table(text)
    with pytest.raises(UnicodeEncodeError) as info:
        R(b"").set_name_table(["ok", "\ud800"])
    assert not str(info.value).startswith("argument")
    with pytest.raises(TypeError, match=r"^argument 'name_table': 'int' object is not an instance of 'str'$"):
        R(b"", [1])


def test_string_list_accepts_any_sequence():
    class Seq:
        def __len__(self):
            raise RuntimeError("length is only a hint")

        def __getitem__(self, i):
            if i < 2:
                return "ab"[i]
            raise IndexError

    for names in (("a", "b"), ["a", "b"], Seq()):
        r = R(b"\x01\x00\x00\x00\x00\x00\x00\x00", names)
        assert r.read_name() == "b"


def test_errors_while_iterating_pass_through():
    class Broken:
        def __len__(self):
            return 10**18  # a hint only: nothing is reserved from it

        def __getitem__(self, i):
            if i == 1:
                raise KeyError("boom")
            return self.item

    Broken.item = "a"
    with pytest.raises(KeyError):
        R(b"").set_name_table(Broken())
    Broken.item = b"a"
    with pytest.raises(KeyError):
        m.contains_any_pattern(b"", Broken())


def test_buffer_list_items():
    assert m.contains_any_pattern(b"x", [b"a", bytearray(b"b"), [120], (0, 255)]) is True
    assert m.contains_any_pattern(b"\x00\xff", [(0, 255)]) is True
    assert m.contains_any_pattern(b"x", [memoryview(b"x")]) is True  # any sequence of ints
    for bad in ([[256]], [[-1]]):
        raises(OverflowError, "out of range integral type conversion attempted", lambda: m.contains_any_pattern(b"x", bad))
    with pytest.raises(OverflowError) as info:
        m.contains_any_pattern(b"x", [[2**70]])
    assert not str(info.value).startswith("argument")
    for bad in ([5], 5):
        raises(TypeError, "argument 'patterns': 'int' object is not an instance of 'Sequence'", lambda: m.contains_any_pattern(b"x", bad))
    for bad in ("ab", ["ab"]):
        with pytest.raises(TypeError, match=r"^argument 'patterns': .*str.*list"):
            m.contains_any_pattern(b"x", bad)
    with pytest.raises(TypeError, match=r"^argument 'patterns': 'float' object cannot be interpreted as an integer"):
        m.contains_any_pattern(b"x", [[1.5]])
    # a non-empty bytes object is a sequence of ints, not of buffers
    raises(TypeError, "argument 'objects': 'int' object is not an instance of 'Sequence'", lambda: m.batch_extract_class_ids(b"ab"))
    assert m.batch_extract_class_ids(b"") == []


def test_bytearray_items_are_copied_at_conversion():
    grows = bytearray(b"ab")

    class Seq:
        def __len__(self):
            return 2

        def __getitem__(self, i):
            if i == 0:
                return grows
            if i == 1:
                grows.extend(b"cd")  # changes after the copy are not seen
                return b"zz"
            raise IndexError

    assert m.filter_objects_by_patterns(Seq(), [b"cd"]) == []
    assert m.filter_objects_by_patterns(Seq(), [b"ab"]) == [0]


def test_one_bad_pattern_fails_the_whole_call():
    with pytest.raises(TypeError):
        m.contains_any_pattern(b"abc", [b"a", 1])


def test_optional_text():
    r = R(b"\x00" * 4)
    raises(TypeError, "argument 'default': 'int' object is not an instance of 'str'", lambda: r.read_name(5))
    assert r.position == 0
    with pytest.raises(UnicodeEncodeError):
        r.read_name("\udc00")
    assert r.position == 0


def test_receiver_check():
    # The interpreter's descriptors refuse a receiver of another class before the call reaches the module.
    refusals = [
        ("size", lambda: R.size(object())),
        ("read_bytes", lambda: R.read_bytes(object(), 1)),
        ("position", lambda: R.position.__get__(object())),
        ("position", lambda: R.position.__set__(object(), 1)),
    ]
    for name, call in refusals:
        raises(TypeError, f"descriptor '{name}' for 'builtins.FastBinaryReader' objects doesn't apply to a 'object' object",
               call)


def test_internal_failure_class_is_not_a_module_attribute():
    assert not any(isinstance(v, type) and issubclass(v, BaseException) for v in vars(m).values())
