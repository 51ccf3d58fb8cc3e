"""Every allocation inside a call made to fail in turn (with the interpreter's
test hooks): the call either gives its usual result or raises MemoryError,
never crashes, never returns without an exception, never leaves one set."""

import subprocess
import sys

import pytest

pytest.importorskip("_testcapi")

CHILD = r"""
import struct
import _testcapi
from tolvern_fast import _native as m

R = m.FastBinaryReader


class Name(str):
    pass


def string(text, wide=False):
    if wide:
        body = text.encode("utf-16-le") + b"\x00\x00"
        return struct.pack("<i", -(len(body) // 2)) + body
    body = text.encode() + b"\x00"
    return struct.pack("<i", len(body)) + body


texts = ["plain", "caf\u00e9", "wide \u4e2d", "x" * 300]
array = struct.pack("<I", 2 * len(texts) + 1) + b"".join(string(t) + string(t, True) for t in texts) + struct.pack("<i", 0)
record = struct.pack("<Ii", 1, 0)
big = struct.pack("<q", -2**60) + struct.pack("<Q", 2**63 + 5) + struct.pack("<d", 0.1)
objects = [b"AAAA\x00\x00\x00\x00xy", bytearray(b"BBBB\x00\x00\x00\x00"), [67, 67, 67, 67, 0, 0, 0, 0], b"short"]
patterns = [bytearray(b"q"), b"CC", [121, 122]]
names = ["a", Name("b\u00e9"), Name("x")]
fallback = Name("fallback")
haystack = b"ab" * 200
compressed = b"\xff\x01\x02\xf4" * 50


# A read made on one reader, from the start each time: the reader is made outside the failures.
def read_again(data, method, *args, names=None):
    reader = R(data, names)

    def call():
        reader.position = 0
        return getattr(reader, method)(*args)

    return call


# Each call makes one or two native calls and builds nothing in Python, so that
# only the module's own handling of a failed allocation is tested.
CALLS = {
    **{f"{name}": read_again(big, name) for name in ("read_int64", "read_uint64", "read_double")},
    **{f"read_string {t!r} {wide}": read_again(string(t, wide), "read_string") for t in texts for wide in (False, True)},
    "read_string, new reader": lambda: R(string(texts[1], True)).read_string(),
    "read_strings_array": read_again(array, "read_strings_array"),
    "read_uuid_as_string": read_again(bytes(range(16)), "read_uuid_as_string"),
    "read_bytes_as_hex": read_again(bytes(range(40)), "read_bytes_as_hex", 40),
    "read_bytes": read_again(bytes(range(40)), "read_bytes", 33),
    "constructor with a name table": lambda: R(record, names).read_name(),
    "name table": read_again(record, "read_name", names=names),
    "set_name_table": lambda: R(record).set_name_table(names),
    "read_name default": read_again(record, "read_name", fallback, names=[]),
    "read_name inline": read_again(string("inline"), "read_name"),
    "read_name_id_at": lambda: m.read_name_id_at(record, 0),
    "batch_extract_class_ids": lambda: m.batch_extract_class_ids(objects),
    "find_all_patterns": lambda: m.find_all_patterns(haystack, b"b"),
    "contains_any_pattern": lambda: m.contains_any_pattern(b"xyz", patterns),
    "filter_objects_by_patterns": lambda: m.filter_objects_by_patterns(objects, patterns),
    "wildcard_decompress": lambda: m.wildcard_decompress(compressed),
    "binding error": lambda: R(b"").read_bytes(1, count=1),
    "conversion error": lambda: m.find_all_patterns(b"", bytearray()),
}


def outcome(call):
    try:
        return "returned", call()
    except (MemoryError, TypeError, IndexError) as error:
        return "raised", type(error), str(error)


def acceptable(got, expected):
    if got == expected or got[:2] == ("raised", MemoryError):
        return True
    # A message whose type name could not be had says so in its place.
    degraded = expected[2].replace("'bytearray' object", "'<failed to extract type name>' object")
    return got[:2] == expected[:2] == ("raised", TypeError) and got[2] == degraded


for label, call in CALLS.items():
    expected = outcome(call)
    for k in range(150):
        # Empty lists and pairs come from free lists while they have any: taken
        # here, those the call makes come from the allocator, which can fail.
        lists, pairs = [[] for _ in range(200)], [(i, -i) for i in range(200)]
        _testcapi.set_nomemory(k, k + 1)
        try:
            got = outcome(call)
        finally:
            _testcapi.remove_mem_hooks()
            del lists, pairs
        assert acceptable(got, expected), (label, k, got, expected)
print("ok")
"""


def test_each_allocation_failure_is_a_memory_error():
    child = subprocess.run([sys.executable, "-c", CHILD], capture_output=True, text=True, timeout=300)
    assert child.returncode == 0 and child.stdout.strip() == "ok", child.stderr[-3000:]
