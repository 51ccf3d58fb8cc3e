"""A reader made without its constructor (the class is mutable, so Python code can
replace __new__) behaves as a reader over an empty buffer and is freed cleanly.

The class is shared by the whole process, so the replacement happens in a child.
"""

from child_process import run_child

CHILD = """
import gc
import tolvern_fast._native as m

R = m.FastBinaryReader
R.__new__ = staticmethod(lambda cls, *args, **kwargs: object.__new__(cls))

def underflow(count, position=0):
    return f"Buffer underflow: need {count} bytes at position {position}, but only 0 available"

r = R(b"abc", ["x"])
assert type(r) is R
assert (r.size(), r.position, r.has_more()) == (0, 0, False)
reads = {"read_int": 4, "read_uint32": 4, "read_uint16": 2, "read_uint64": 8, "read_int64": 8,
         "read_short": 2, "read_byte": 1, "read_unsigned_byte": 1, "read_float": 4, "read_double": 8,
         "read_boolean": 1, "read_string": 4, "read_name": 4, "peek_int": 4, "peek_byte": 1, "peek_u16": 2,
         "read_uuid_as_string": 16, "read_strings_array": 4}
for name, count in reads.items():
    try:
        getattr(r, name)()
    except IndexError as e:
        assert str(e) == underflow(count), (name, str(e))
    else:
        raise AssertionError(name + " read from an empty reader")
assert r.read_bytes(0) == b"" and r.read_bytes_as_hex(0) == ""
r.set_name_table(["a"])
try:
    r.read_name()
except IndexError as e:
    assert str(e) == underflow(4)
r.skip_bytes(3)
assert (r.position, r.has_more()) == (3, False)
r.position = 0
del r
gc.collect()

# Many of them, so that a leak or a bad free shows under the sanitizers.
for _ in range(1000):
    R(b"").set_name_table(["a", "b"])
print("ok")
"""


def test_reader_made_by_object_new_is_an_empty_reader():
    assert run_child(CHILD).stdout == "ok\n"
