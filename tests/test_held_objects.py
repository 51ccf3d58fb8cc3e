"""What a call keeps of the objects it is given: the name table holds exact
str objects themselves (a str subclass is copied into an exact str), and
every buffer a sequence produces while it is iterated stays alive, with its
own bytes, until the call has used it."""

import struct

from tolvern_fast import _native as m

R = m.FastBinaryReader


class Name(str):
    pass


def test_name_table_holds_exact_strings_and_copies_subclasses():
    names = ["Alpha", "Beta" * 20, Name("Gamma")]
    data = b"".join(struct.pack("<Ii", i, 0) for i in range(3))
    for r in (R(data, names), R(data)):
        r.set_name_table(names)
        first, second, third = r.read_name(), r.read_name(), r.read_name()
        assert first is names[0] and second is names[1]  # no copy of a table's text
        assert type(third) is str and third == "Gamma"


class Fresh:
    """A sequence whose items are new objects that nothing else holds."""

    def __init__(self, *makers):
        self.makers = makers

    def __len__(self):
        return len(self.makers)

    def __getitem__(self, i):
        if i >= len(self.makers):
            raise IndexError
        return self.makers[i]()


def fresh_records(count):
    return Fresh(*[lambda i=i: struct.pack("<Ii", 0x41414141 + i, 0) * 5 for i in range(count)])


def test_buffers_made_during_iteration_stay_alive():
    objects = fresh_records(4)
    assert m.batch_extract_class_ids(objects) == [(0x41414141 + i, i) for i in range(4)]
    for i in range(4):
        pattern = struct.pack("<I", 0x41414141 + i)
        assert m.filter_objects_by_patterns(objects, [pattern]) == [i]
        patterns = Fresh(*[lambda j=j: struct.pack("<I", 0x41414141 + j) * 3 for j in range(4)])
        assert m.filter_objects_by_patterns([pattern * 3], patterns) == [0]
        assert m.contains_any_pattern(pattern * 3, patterns) is True
