"""Reference-leak check of every public callable, on its success path and on each error path.

Run with a debug interpreter (python3.14d): each case is called in a warm-up, then in several
rounds of many calls; the interpreter's total reference count and its count of allocated
memory blocks must not grow from round to round.
"""

import array
import gc
import pathlib
import struct
import sys

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent.parent / "tests"))
from support import CallsBack, Index  # noqa: E402
from tolvern_fast import Layout  # noqa: E402
from tolvern_fast import _native as m  # noqa: E402

R = m.FastBinaryReader
WARMUP, ROUNDS, CALLS = 200, 6, 400


def caused_type_error():
    error = TypeError("inner")
    error.__cause__ = KeyError("root")
    return error


class BrokenSequence:
    def __len__(self):
        raise OverflowError("no length")

    def __getitem__(self, i):
        if i == 1:
            raise KeyError(i)
        return b"a"


def reader(data=b"\x01\x02\x03\x04\x05\x06\x07\x08" * 4, table=None):
    return R(data, table)


def string(length, body):
    return struct.pack("<i", length) + body


def reentrant(method):
    r = reader()
    return lambda: getattr(r, method)(CallsBack(r.size))


def set_position(value):
    r = reader()

    def call():
        # a new object each time: an exception raised again keeps growing its traceback
        r.position = value() if callable(value) else value
    return call


def delete_position():
    r = reader()

    def call():
        del r.position
    return call


TABLE = ["Alpha", "Beta"]
NAME_RECORD = struct.pack("<Ii", 1, 0)
OBJECTS = [bytes(8), bytearray(9), [1, 0, 0, 0, 0, 0, 0, 0], b"x"]

CASES = {
    # construction
    "new": lambda: R(b"abc"),
    "new with table": lambda: R(b"abc", ("a", "b")),
    "new missing": lambda: R(),
    "new too many": lambda: R(b"", None, 1),
    "new unexpected keyword": lambda: R(b"", table=1),
    "new multiple values": lambda: R(b"", data=b""),
    "new bad data": lambda: R(bytearray(b"a")),
    "new table str": lambda: R(b"", "ab"),
    "new table item": lambda: R(b"", ["a", 1]),
    "new table surrogate": lambda: R(b"", ["\ud800"]),
    "new table not a sequence": lambda: R(b"", 5),
    # the spine
    "size": lambda: READER.size(),
    "has_more": lambda: READER.has_more(),
    "position get": lambda: READER.position,
    "position set": set_position(5),
    "position set huge": set_position(2**64 - 1),
    "position set negative": set_position(-1),
    "position set float": set_position(1.5),
    "position set index raises": set_position(lambda: Index(ValueError("x"))),
    "position delete": delete_position(),
    "skip_bytes": lambda: reader().skip_bytes(3),
    "skip_bytes type error with cause": lambda: reader().skip_bytes(Index(caused_type_error())),
    "skip_bytes reentrant": reentrant("skip_bytes"),
    "receiver check": lambda: R.size(object()),
    # fixed-width reads and peeks
    **{name: (lambda name=name: getattr(reader(), name)()) for name in (
        "read_int", "read_uint32", "read_uint16", "read_uint64", "read_int64", "read_short", "read_byte",
        "read_unsigned_byte", "read_float", "read_double", "read_boolean", "peek_int", "peek_byte", "peek_u16")},
    **{f"{name} underflow": (lambda name=name: getattr(reader(b""), name)()) for name in (
        "read_int", "read_uint64", "read_double", "read_boolean", "peek_u16")},
    "read_bytes": lambda: reader().read_bytes(5),
    "read_bytes underflow": lambda: reader().read_bytes(2**64 - 1),
    "read_bytes overflow": lambda: reader().read_bytes(-1),
    "read_bytes missing": lambda: reader().read_bytes(),
    "read_bytes reentrant": reentrant("read_bytes"),
    # text
    "read_string utf8": lambda: reader(string(6, b"hello\x00")).read_string(),
    "read_string utf16": lambda: reader(string(-3, b"h\x00\x00\xd8\x00\x00")).read_string(),
    "read_string absent": lambda: reader(string(0, b"")).read_string(),
    "read_string body underflow": lambda: reader(string(9, b"ab")).read_string(),
    "read_strings_array": lambda: reader(struct.pack("<I", 3) + string(2, b"a\x00") * 2 + string(0, b"")).read_strings_array(),
    "read_strings_array underflow": lambda: reader(struct.pack("<I", 3) + string(2, b"a\x00")).read_strings_array(),
    "read_uuid_as_string": lambda: reader().read_uuid_as_string(),
    "read_uuid_as_string underflow": lambda: reader(b"abc").read_uuid_as_string(),
    "read_bytes_as_hex": lambda: reader().read_bytes_as_hex(7),
    "read_bytes_as_hex underflow": lambda: reader().read_bytes_as_hex(99),
    "read_bytes_as_hex type error": lambda: reader().read_bytes_as_hex("x"),
    # names
    "set_name_table": lambda: reader().set_name_table(["a", "b"]),
    "set_name_table bad item": lambda: reader().set_name_table(["a", None]),
    "set_name_table iteration error": lambda: reader().set_name_table(BrokenSequence()),
    "read_name table": lambda: reader(NAME_RECORD, TABLE).read_name(),
    "read_name table default": lambda: reader(struct.pack("<Ii", 7, 0), TABLE).read_name("dflt"),
    "read_name table not found": lambda: reader(struct.pack("<Ii", 7, 0), TABLE).read_name(),
    "read_name table underflow": lambda: reader(b"\x01\x00\x00\x00", TABLE).read_name(),
    "read_name inline": lambda: reader(string(3, b"hi\x00")).read_name(),
    "read_name inline default": lambda: reader(string(0, b"")).read_name(default="x"),
    "read_name inline absent": lambda: reader(string(0, b"")).read_name(),
    "read_name bad default": lambda: reader().read_name(5),
    "read_name too many": lambda: reader().read_name(None, None),
    # bulk functions
    "wildcard_decompress": lambda: m.wildcard_decompress(b"ab\xf0\xf1\xf1\x12\xf4\xff\x01\x02cd"),
    "wildcard_decompress truncated": lambda: m.wildcard_decompress(b"ab\xff\x01"),
    "wildcard_decompress bad type": lambda: m.wildcard_decompress(bytearray()),
    "find_all_patterns": lambda: m.find_all_patterns(b"abababab", b"ab"),
    "find_all_patterns empty": lambda: m.find_all_patterns(b"abab", b""),
    "find_all_patterns bad pattern": lambda: m.find_all_patterns(b"abab", None),
    "contains_any_pattern": lambda: m.contains_any_pattern(b"xyz", [b"q", bytearray(b"yz"), [1, 2]]),
    "contains_any_pattern overflow": lambda: m.contains_any_pattern(b"xyz", [b"q", [256]]),
    "contains_any_pattern iteration error": lambda: m.contains_any_pattern(b"xyz", BrokenSequence()),
    "contains_any_pattern index error": lambda: m.contains_any_pattern(b"xyz", [[Index(ValueError("v"))]]),
    "read_name_id_at": lambda: m.read_name_id_at(bytes(12), 4),
    "read_name_id_at underflow": lambda: m.read_name_id_at(bytes(12), 5),
    "read_name_id_at overflow": lambda: m.read_name_id_at(bytes(12), 2**64),
    "read_name_id_at missing": lambda: m.read_name_id_at(position=1),
    "batch_extract_class_ids": lambda: m.batch_extract_class_ids(OBJECTS),
    "batch_extract_class_ids bad item": lambda: m.batch_extract_class_ids([b"x", 5]),
    "filter_objects_by_patterns": lambda: m.filter_objects_by_patterns(OBJECTS, [b"\x01", b"x"]),
    "filter_objects_by_patterns str": lambda: m.filter_objects_by_patterns(OBJECTS, "ab"),
    "batch_extract_class_ids buffers": lambda: m.batch_extract_class_ids(
        [memoryview(bytes(16))[4:], array.array("B", bytes(9)), memoryview(bytes(16))[::2]]),
    "batch_extract_class_ids buffer refused": lambda: m.batch_extract_class_ids([array.array("b", [-1] * 8)]),
    "contains_any_pattern buffer": lambda: m.contains_any_pattern(b"abc", [memoryview(b"xbc")[1:]]),
}

# Record layouts: every path of a record over FastBinaryReader, a counted read, other readers, refusals.
RECORD = Layout("read_name", "read_string", ("skip_bytes", 1), "read_uint32", ("read_bytes", 2), "read_strings_array",
                "read_uuid_as_string", ("read_bytes_as_hex", 2), "peek_int", ("read_name", "x"), "read_float")
RECORD_DATA = (NAME_RECORD + string(3, b"hi\x00") + b"_" + struct.pack("<I", 70000) + b"ab"
               + struct.pack("<I", 2) + string(2, b"a\x00") + string(0, b"") + bytes(range(16)) + b"\x01\x02"
               + struct.pack("<Ii", 9, 0) + struct.pack("<f", 1.5))
ENTRY = Layout("read_name", "read_uint16")
ENTRIES = struct.pack("<I", 3) + (NAME_RECORD + b"\x01\x00") * 3


class Duck:
    def read_name(self):
        return "duck"

    def read_uint16(self):
        return 7

    def read_uint32(self):
        return 2


CASES.update({
    "Layout": lambda: Layout("read_int", ("skip_bytes", 4), ("read_name", "x"), ("read_bytes", Index(3))),
    "Layout unknown field": lambda: Layout("read_int", "nope"),
    "Layout field shape": lambda: Layout(("read_int", 1, 2)),
    "Layout field argument": lambda: Layout(("read_bytes", -1)),
    "Layout field index error": lambda: Layout(("read_bytes", Index(ValueError("v")))),
    "Layout keywords": lambda: Layout(fields=1),
    "Layout repr": lambda: repr(RECORD),
    "Layout.fields": lambda: RECORD.fields,
    "Layout.read": lambda: RECORD.read(reader(RECORD_DATA, TABLE)),
    "Layout.read underflow": lambda: RECORD.read(reader(RECORD_DATA[:-3], TABLE)),
    "Layout.read not found": lambda: RECORD.read(reader(struct.pack("<Ii", 5, 0), TABLE)),
    "Layout.read in use": lambda: (lambda r: r.skip_bytes(CallsBack(lambda: RECORD.read(r))))(reader()),
    "Layout.read_many": lambda: ENTRY.read_many(reader(ENTRIES[4:], TABLE), 3),
    "Layout.read_many underflow": lambda: ENTRY.read_many(reader(ENTRIES[4:], TABLE), 2**64 - 1),
    "Layout.read_many no bytes": lambda: Layout("peek_int").read_many(reader(), 2),
    "Layout.read_many bad count": lambda: ENTRY.read_many(reader(), 1.5),
    "Layout.read_array": lambda: ENTRY.read_array(reader(ENTRIES, TABLE)),
    "Layout.read_array underflow": lambda: ENTRY.read_array(reader(ENTRIES[:-1], TABLE)),
    "Layout other reader": lambda: ENTRY.read_array(Duck()),
    "Layout other reader fails": lambda: RECORD.read(Duck()),
    "Layout missing reader": lambda: RECORD.read(),
})

READER = reader()


def call(case):
    try:
        case()
    except (Exception) as error:  # every error path is exercised on purpose
        del error


def leaks(case):
    # Counts go into arrays made beforehand, so that recording them allocates nothing.
    refs = array.array("q", bytes(8 * (ROUNDS + 1)))
    blocks = array.array("q", bytes(8 * (ROUNDS + 1)))
    for _ in range(WARMUP):
        call(case)
    for round_ in range(ROUNDS + 1):
        if round_:
            for _ in range(CALLS):
                call(case)
        gc.collect()
        refs[round_] = sys.gettotalrefcount()
        blocks[round_] = sys.getallocatedblocks()
    ref_deltas = [b - a for a, b in zip(refs, refs[1:])]
    block_deltas = [b - a for a, b in zip(blocks, blocks[1:])]
    # as with the interpreter's own -R check: a leak grows in every round
    return (ref_deltas if all(d > 0 for d in ref_deltas) else None,
            block_deltas if all(d > 0 for d in block_deltas) else None)


def main():
    if not hasattr(sys, "gettotalrefcount"):
        sys.exit("run this with a debug interpreter (python3.14d)")
    failures = 0
    for name, case in CASES.items():
        refs, blocks = leaks(case)
        if refs or blocks:
            failures += 1
            print(f"LEAK {name}: reference deltas {refs}, block deltas {blocks}")
    print(f"reference-leak check: {len(CASES)} cases, {ROUNDS} rounds of {CALLS} calls each, "
          f"{failures} leaking")
    sys.exit(1 if failures else 0)


if __name__ == "__main__":
    main()
