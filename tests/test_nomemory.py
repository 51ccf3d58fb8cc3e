"""Memory exhaustion: with the interpreter's allocator made to fail at allocation k
(the way CPython tests itself, through _testcapi.set_nomemory), every callable, on
its success path and on each of its error paths, either gives the result it gives
with memory to spare or raises MemoryError. It never crashes, never ends in
std::terminate, and never reports a wrong result as success.

The hooks are process-wide and may leave the interpreter's caches cold, so the
cases run in a child process.
"""

import pathlib

import pytest
from child_process import run_child
from support import emulated, sanitized

pytest.importorskip("_testcapi")

REPO = pathlib.Path(__file__).resolve().parent.parent

CHILD = r"""
import importlib, importlib.util, struct, sys, uuid
import _testcapi

sys.path.append(REPO)  # last, for the reference: an installed tolvern_fast is what is tested
from bench import reference
import tolvern_fast._native as m

R = m.FastBinaryReader
FIRST_ALLOCATIONS = 160
TUPLES_KEPT = [(2, 200)]  # (size, how many its free list may hold) of the tuples the cases make


class Value:
    def __init__(self, value):
        self.value = value

    def matches(self, outcome):
        return type(outcome) is type(self.value) and outcome == self.value


class Raises:
    def __init__(self, type, message=None):
        self.type, self.message = type, message

    def matches(self, outcome):
        return (type(outcome) is self.type and isinstance(outcome, BaseException)
                and (self.message is None or str(outcome) == self.message))


def run(call):
    try:
        result = call()
    except BaseException as e:
        _testcapi.remove_mem_hooks()
        return e
    _testcapi.remove_mem_hooks()
    return result


def same(a, b):
    if isinstance(a, BaseException) or isinstance(b, BaseException):
        return type(a) is type(b) and a.args == b.args
    return type(a) is type(b) and a == b


def check(label, prepare, expected):
    clean = run(prepare())
    assert expected.matches(clean), (label, "without faults", clean)
    for k in range(FIRST_ALLOCATIONS):
        for stop in (k + 1, 0):  # allocation k alone fails, or it and every later one
            call = prepare()
            # Empty lists, tuples of the sizes made here and ints past the cached
            # small ones come from free lists while they have any: taken here (the
            # ints made without freeing one), those the call makes come from the
            # allocator, which can fail.
            lists = [[] for _ in range(200)]
            tuples = [tuple(range(i, i + size)) for size, kept in TUPLES_KEPT for i in range(kept)]
            ints = [10**6 + i for i in range(200)]
            _testcapi.set_nomemory(k, stop)
            outcome = run(call)
            del lists, tuples, ints
            if type(outcome) is MemoryError:
                continue
            assert same(outcome, clean), (label, k, stop, outcome, clean)
    # Every allocation the call makes was among those failed above.
    call = prepare()
    _testcapi.set_nomemory(FIRST_ALLOCATIONS, 0)
    assert same(run(call), clean), (label, f"allocates more than {FIRST_ALLOCATIONS} times")


# ---------------------------------------------------------------- data
DATA = bytes(range(0x80, 0x100)) * 4          # values far from the interpreter's small-int cache
def s8(text):
    body = text.encode() + b"\0"
    return struct.pack("<i", len(body)) + body
def s16(text):
    body = text.encode("utf-16-le") + b"\0\0"
    return struct.pack("<i", -(len(body) // 2)) + body
WORDS = ["ascii words", "h\u00e9llo w\u00f6rld", "\U0001f600 faces", "wide \u4e2d", "x" * 300]
ARRAY = struct.pack("<I", 4) + s8(WORDS[0]) + s16(WORDS[1]) + s8(WORDS[2]) + struct.pack("<i", 0)
NAMES = [f"name {i} \u00e9" for i in range(300)]
NAME_RECORD = struct.pack("<Ii", 257, 0)
OBJECTS = [DATA, b"short", bytearray(DATA[8:]), list(DATA[16:32]), (1, 2, 3, 4, 5, 6, 7, 8)] * 8
PATTERNS = [b"\xff\x80\x81", bytearray(b"\x00\x01"), [0x90, 0x91], (0xfe, 0xff, 0x80)]
COMPRESSED = bytes.fromhex("07 FF 05 07 01 F1 2F F2 F0 F3 41 42") * 40


def ref(data, names=None):
    return reference.BaseValueParser(data, names)


class Index:
    # Runs `action` (a call on the reader) while the method that converts it holds the reader.
    def __init__(self, action):
        self.action = action

    def __index__(self):
        self.action()
        return 0


def reader(data=DATA, names=None, position=0):
    r = R(data, names)
    r.position = position
    return r


def method(name, *args, data=DATA, names=None, **kwargs):
    def prepare():
        bound = getattr(reader(data, names), name)
        return lambda: bound(*args, **kwargs)
    return prepare


class Name(str):
    pass


def set_and_get(value):
    def prepare():
        r = reader()
        def call():
            r.position = value
            return r.position
        return call
    return prepare


def delete_position():
    r = reader()
    def call():
        del r.position
    return call


SPEC = importlib.util.find_spec("tolvern_fast._native")


def execution_step():
    # A new module object from the loaded extension; only its execution step runs under the hooks.
    module = SPEC.loader.create_module(SPEC)
    def call():
        SPEC.loader.exec_module(module)
        return module
    return call


def filled(module):
    return module.__all__ == EXPORTS and all(getattr(module, name) is not None for name in EXPORTS)


EXPORTS = list(m.__all__)
UNDERFLOW = "Buffer underflow: need {} bytes at position 0, but only 0 available"
READS = {"read_int": 4, "read_uint32": 4, "read_uint16": 2, "read_uint64": 8, "read_int64": 8, "read_short": 2,
         "read_byte": 1, "read_unsigned_byte": 1, "read_float": 4, "read_double": 8, "read_boolean": 1,
         "peek_int": 4, "peek_byte": 1, "peek_u16": 2, "read_uuid_as_string": 16}

CASES = []
for name, count in READS.items():
    expected = getattr(ref(DATA), name)() if name != "read_uuid_as_string" else str(uuid.UUID(bytes=DATA[:16]))
    CASES.append((name, method(name), Value(expected)))
    CASES.append((name + " underflow", method(name, data=b""), Raises(IndexError, UNDERFLOW.format(count))))

CASES += [
    ("constructor", lambda: lambda: R(DATA, NAMES).size(), Value(len(DATA))),
    ("constructor bytearray", lambda: lambda: R(bytearray(DATA)),
     Raises(TypeError, "argument 'data': 'bytearray' object is not an instance of 'bytes'")),
    ("constructor name", lambda: lambda: R(b"", ["a", 1]),
     Raises(TypeError, "argument 'name_table': 'int' object is not an instance of 'str'")),
    ("constructor surrogate", lambda: lambda: R(b"", ["a", "\udc80"]), Raises(UnicodeEncodeError)),
    ("constructor missing", lambda: lambda: R(),
     Raises(TypeError, "FastBinaryReader.__new__() missing 1 required positional argument: 'data'")),
    ("constructor keyword", lambda: lambda: R(b"", table=[]),
     Raises(TypeError, "FastBinaryReader.__new__() got an unexpected keyword argument 'table'")),
    ("size", method("size"), Value(len(DATA))),
    ("has_more", method("has_more"), Value(True)),
    ("position", lambda: lambda: reader(position=2**40).position, Value(2**40)),
    ("position set", set_and_get(2**63 + 5), Value(2**63 + 5)),
    ("position set float", set_and_get(1.5), Raises(TypeError, "argument 'pos': 'float' object cannot be interpreted as an integer")),
    ("position set negative", set_and_get(-1), Raises(OverflowError)),
    ("position delete", delete_position, Raises(AttributeError, "property has no deleter")),
    ("skip_bytes", method("skip_bytes", 2**40), Value(None)),
    ("read_bytes", method("read_bytes", 300), Value(DATA[:300])),
    ("read_bytes underflow", method("read_bytes", 2**40), Raises(IndexError)),
    ("read_bytes float", method("read_bytes", 1.5), Raises(TypeError)),
    ("read_bytes twice", method("read_bytes", 1, count=1),
     Raises(TypeError, "FastBinaryReader.read_bytes() got multiple values for argument 'count'")),
    ("read_bytes too many", method("read_bytes", 1, 2),
     Raises(TypeError, "FastBinaryReader.read_bytes() takes 1 positional arguments but 2 were given")),
    ("read_bytes_as_hex", method("read_bytes_as_hex", 100), Value(ref(DATA).read_bytes_as_hex(100))),
    ("read_bytes_as_hex underflow", method("read_bytes_as_hex", 2**63), Raises(IndexError)),
    ("read_string ascii", method("read_string", data=s8(WORDS[0])), Value(WORDS[0])),
    ("read_string utf-8", method("read_string", data=s8(WORDS[1])), Value(WORDS[1])),
    ("read_string utf-16", method("read_string", data=s16(WORDS[2])), Value(WORDS[2])),
    *((f"read_string {word[:12]!r} {'utf-16' if wide else 'utf-8'}", method("read_string", data=(s16 if wide else s8)(word)),
       Value(word)) for word in WORDS for wide in (False, True)),
    ("read_string absent", method("read_string", data=struct.pack("<i", 0)), Value(None)),
    ("read_string underflow", method("read_string", data=struct.pack("<i", 9) + b"ab"), Raises(IndexError)),
    ("read_strings_array", method("read_strings_array", data=ARRAY), Value(ref(ARRAY).read_strings_array())),
    ("read_strings_array underflow", method("read_strings_array", data=ARRAY[:-10]), Raises(IndexError)),
    ("set_name_table", method("set_name_table", NAMES), Value(None)),
    ("set_name_table item", method("set_name_table", ["a", 1]),
     Raises(TypeError, "argument 'names': 'int' object is not an instance of 'str'")),
    ("set_name_table str", method("set_name_table", "ab"), Raises(TypeError)),
    ("set_name_table not a sequence", method("set_name_table", 5),
     Raises(TypeError, "argument 'names': 'int' object is not an instance of 'Sequence'")),
    ("read_name", method("read_name", data=NAME_RECORD, names=NAMES), Value(NAMES[257])),
    # str subclasses in the table and as the default come back as exact str
    ("read_name subclass", method("read_name", data=struct.pack("<Ii", 1, 0), names=["a", Name("b\u00e9")]),
     Value("b\u00e9")),
    ("read_name subclass default", method("read_name", Name("fallback"), data=NAME_RECORD, names=[]),
     Value("fallback")),
    ("set_name_table subclasses", method("set_name_table", [Name("x"), Name("y\u00e9")]), Value(None)),
    ("read_name default", method("read_name", "fallback \u00e9", data=NAME_RECORD, names=NAMES[:5]),
     Value("fallback \u00e9")),
    ("read_name missing", method("read_name", data=NAME_RECORD, names=NAMES[:5]),
     Raises(ValueError, "Name with id 257 not found")),
    ("read_name string", method("read_name", data=s8(WORDS[1])), Value(WORDS[1])),
    ("read_name none", method("read_name", data=struct.pack("<i", 0)),
     Raises(ValueError, "Name is None and no default provided")),
    ("read_name default type", method("read_name", 5),
     Raises(TypeError, "argument 'default': 'int' object is not an instance of 'str'")),
    ("claim refused shared", lambda: (lambda r: lambda: r.skip_bytes(Index(r.size)))(reader()),
     Raises(RuntimeError, "Already mutably borrowed")),
    ("claim refused exclusive", lambda: (lambda r: lambda: r.read_bytes(Index(r.read_int)))(reader()),
     Raises(RuntimeError, "Already borrowed")),
    ("wildcard_decompress", lambda: lambda: m.wildcard_decompress(COMPRESSED),
     Value(reference.wildcard_decompress(COMPRESSED))),
    ("wildcard_decompress truncated", lambda: lambda: m.wildcard_decompress(b"\x01\xff\x02"),
     Raises(ValueError, "Unexpected end of stream after 0xFF")),
    ("find_all_patterns", lambda: lambda: m.find_all_patterns(DATA * 2, b"\x81\x82"),
     Value(reference.find_all_patterns(DATA * 2, b"\x81\x82"))),
    ("find_all_patterns type", lambda: lambda: m.find_all_patterns(b"", None),
     Raises(TypeError, "argument 'pattern': 'None' is not an instance of 'bytes'")),
    ("find_all_patterns bytearray", lambda: lambda: m.find_all_patterns(b"", bytearray()),
     Raises(TypeError, "argument 'pattern': 'bytearray' object is not an instance of 'bytes'")),
    ("contains_any_pattern", lambda: lambda: m.contains_any_pattern(DATA, PATTERNS), Value(True)),
    ("contains_any_pattern none", lambda: lambda: m.contains_any_pattern(DATA[:16], PATTERNS), Value(False)),
    ("contains_any_pattern byte", lambda: lambda: m.contains_any_pattern(DATA, [[256]]),
     Raises(OverflowError, "out of range integral type conversion attempted")),
    ("contains_any_pattern item", lambda: lambda: m.contains_any_pattern(DATA, [b"a", 5]),
     Raises(TypeError, "argument 'patterns': 'int' object is not an instance of 'Sequence'")),
    ("contains_any_pattern missing", lambda: lambda: m.contains_any_pattern(DATA),
     Raises(TypeError, "contains_any_pattern() missing 1 required positional argument: 'patterns'")),
    ("read_name_id_at", lambda: lambda: m.read_name_id_at(DATA, 2**8), Value(reference.read_name_id_at(DATA, 2**8))),
    ("read_name_id_at underflow", lambda: lambda: m.read_name_id_at(b"", 0), Raises(IndexError)),
    ("read_name_id_at negative", lambda: lambda: m.read_name_id_at(b"", -1), Raises(OverflowError)),
    ("batch_extract_class_ids", lambda: lambda: m.batch_extract_class_ids(OBJECTS),
     Value(reference.batch_extract_class_ids([bytes(o) for o in OBJECTS]))),
    ("batch_extract_class_ids item", lambda: lambda: m.batch_extract_class_ids([b"", None]),
     Raises(TypeError, "argument 'objects': 'None' is not an instance of 'Sequence'")),
    ("filter_objects_by_patterns", lambda: lambda: m.filter_objects_by_patterns(OBJECTS, PATTERNS),
     Value(reference.filter_objects_by_patterns([bytes(o) for o in OBJECTS], [bytes(p) for p in PATTERNS]))),
    # An index past the cached small ints is made anew.
    ("filter_objects_by_patterns far", lambda: lambda: m.filter_objects_by_patterns([b"x"] * 300 + [DATA], PATTERNS),
     Value([300])),
    ("filter_objects_by_patterns str", lambda: lambda: m.filter_objects_by_patterns(OBJECTS, "ab"),
     Raises(TypeError)),
]
# Indices past the interpreter's small ints: each one an allocation of its own.
LATE_OBJECTS = [b"short"] * 300 + [DATA, DATA[4:]]
CASES.append(("batch_extract_class_ids late", lambda: lambda: m.batch_extract_class_ids(LATE_OBJECTS),
              Value(reference.batch_extract_class_ids(LATE_OBJECTS))))
# Offsets past the small ints, each one an allocation of its own.
LATE_MATCHES = bytes(300) + b"\x81\x82" + bytes(100) + b"\x81\x82"
CASES.append(("find_all_patterns late", lambda: lambda: m.find_all_patterns(LATE_MATCHES, b"\x81\x82"),
              Value([300, 402])))
# More entries than the list is first made for: the rest are appended.
LONG_ARRAY = struct.pack("<I", 70) + s8(WORDS[0]) * 70
CASES.append(("read_strings_array long", method("read_strings_array", data=LONG_ARRAY), Value([WORDS[0]] * 70)))
# A message with a lone surrogate: its text is made by the second, surrogatepass encoding.
CASES.append(("constructor surrogate keyword", lambda: lambda: R(b"", **{"t\udc80": 1}),
              Raises(TypeError, "FastBinaryReader.__new__() got an unexpected keyword argument 't\udc80'")))

for label, prepare, expected in CASES:
    check(label, prepare, expected)
CHECKED = len(CASES)

# Record layouts: construction, a record of every kind of field, counted reads, other readers.
from tolvern_fast import Layout
FIELDS = ("read_name", "read_string", ("skip_bytes", 2), "read_uint32", ("read_bytes", 3), "read_strings_array",
          "read_uuid_as_string", ("read_bytes_as_hex", 4), "peek_int", ("read_name", "fallback \u00e9"), "read_double")
RECORD = NAME_RECORD + s16(WORDS[1]) + b"__" + DATA[:4] + b"abc" + ARRAY + DATA[:16] + DATA[:4] + struct.pack("<Ii", 999, 0) + DATA[:8]
ENTRY = Layout("read_name", "read_int64", "read_string")
# The records of ENTRY and of FIELDS, which the cases below free by the hundred.
TUPLES_KEPT += [(3, 2000), (10, 2000)]
ENTRIES = b"".join(struct.pack("<Ii", 200 + i, 0) + DATA[i:i + 8] + s8(WORDS[i % 3]) for i in range(30))
CASES = [
    ("Layout", lambda: lambda: Layout(*FIELDS).fields, Value(FIELDS)),
    ("Layout refused", lambda: lambda: Layout("read_int", "nope"),
     Raises(ValueError, "field 1 ('nope'): FastBinaryReader has no read or peek of that name")),
    ("Layout argument refused", lambda: lambda: Layout(("read_name", 5)),
     Raises(TypeError, "argument 'default': 'int' object is not an instance of 'str'")),
    ("Layout repr", lambda: lambda: repr(Layout(*FIELDS)), Value("Layout(" + ", ".join(map(repr, FIELDS)) + ")")),
    ("Layout repr alone", lambda: (lambda layout: lambda: repr(layout))(Layout(*FIELDS)),
     Value("Layout(" + ", ".join(map(repr, FIELDS)) + ")")),
    ("Layout.read", lambda: (lambda layout: lambda: layout.read(reader(RECORD, NAMES)))(Layout(*FIELDS)),
     Value(Layout(*FIELDS).read(ref(RECORD, NAMES)))),
    ("Layout.read underflow", lambda: (lambda layout: lambda: layout.read(reader(RECORD[:-1], NAMES)))(Layout(*FIELDS)),
     Raises(IndexError, "Buffer underflow: need 8 bytes at position %d, but only 7 available" % (len(RECORD) - 8))),
    ("Layout.read_many", lambda: lambda: ENTRY.read_many(reader(ENTRIES, NAMES), 30),
     Value(ENTRY.read_many(ref(ENTRIES, NAMES), 30))),
    ("Layout.read_many alone", lambda: (lambda r: lambda: ENTRY.read_many(r, 30))(reader(ENTRIES, NAMES)),
     Value(ENTRY.read_many(ref(ENTRIES, NAMES), 30))),
    ("Layout.read_array", lambda: lambda: ENTRY.read_array(reader(struct.pack("<I", 30) + ENTRIES, NAMES)),
     Value(ENTRY.read_many(ref(ENTRIES, NAMES), 30))),
    ("Layout.read_array underflow", lambda: lambda: ENTRY.read_array(reader(struct.pack("<I", 2**32 - 1) + ENTRIES, NAMES)),
     Raises(IndexError)),
    ("Layout other reader", lambda: (lambda r: lambda: ENTRY.read_many(r, 30))(ref(ENTRIES, NAMES)),
     Value(ENTRY.read_many(ref(ENTRIES, NAMES), 30))),
    ("Layout.read other reader", lambda: (lambda layout, r: lambda: layout.read(r))(Layout(*FIELDS), ref(RECORD, NAMES)),
     Value(Layout(*FIELDS).read(ref(RECORD, NAMES)))),
    ("Layout.read_array other reader",
     lambda: (lambda r: lambda: ENTRY.read_array(r))(ref(struct.pack("<I", 30) + ENTRIES, NAMES)),
     Value(ENTRY.read_many(ref(ENTRIES, NAMES), 30))),
]

for label, prepare, expected in CASES:
    check(label, prepare, expected)

# The execution steps of both modules: beside MemoryError, a failed append to
# __all__ is the documented internal failure.
for SPEC in (importlib.util.find_spec("tolvern_fast._native"), importlib.util.find_spec("tolvern_fast._layout")):
    EXPORTS = list(importlib.import_module(SPEC.name).__all__)
    clean = run(execution_step())
    assert filled(clean), clean
    for k in range(FIRST_ALLOCATIONS):
        for stop in (k + 1, 0):
            call = execution_step()
            _testcapi.set_nomemory(k, stop)
            outcome = run(call)
            if type(outcome) is MemoryError:
                continue
            if type(outcome).__name__ == "NativeFailure":
                assert str(outcome).startswith("could not append __name__ to __all__"), outcome
                continue
            assert filled(outcome), (SPEC.name, k, stop, outcome)
print(CHECKED + len(CASES) + 2, "callables and paths checked")
"""


def test_every_path_survives_failed_allocations():
    assert run_child(f"REPO = {str(REPO)!r}\n" + CHILD).stdout.endswith("paths checked\n")


# Native code's own allocations (C++ strings and vectors) come from malloc,
# which the hooks above do not reach. A child whose address space may grow
# only a little hands native code a message far too large to copy: the call
# ends in MemoryError and the process goes on.
CXX_ALLOCATIONS = """
import re, resource
import tolvern_fast._native as m

big = "x" * (256 << 20)  # str() of an exception holding it gives it back without a copy

class Index:
    def __index__(self):
        raise TypeError(big)

class Names:
    def __len__(self):
        return 0
    def __getitem__(self, i):
        raise IndexError(i)
    def __iter__(self):
        raise TypeError(big)

def set_position(r, value):
    r.position = value

r = m.FastBinaryReader(bytes(8))
calls = [lambda: r.read_bytes(Index()), lambda: set_position(r, Index()), lambda: r.set_name_table(Names()),
         lambda: m.read_name_id_at(bytes(8), Index()), lambda: r.read_bytes(1, **{big: 1})]
with open("/proc/self/status") as status:
    size_kb = int(re.search(r"VmSize:\\s+(\\d+)", status.read()).group(1))
limit = size_kb * 1024 + (64 << 20)
resource.setrlimit(resource.RLIMIT_AS, (limit, limit))
for call in calls:
    try:
        call()
    except MemoryError:
        print("MemoryError")
print(r.read_int64())
"""


@sanitized
@emulated
def test_native_allocation_failure_ends_in_memory_error():
    assert run_child(CXX_ALLOCATIONS).stdout.splitlines() == ["MemoryError"] * 5 + ["0"]
