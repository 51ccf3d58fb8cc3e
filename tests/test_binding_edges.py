"""Binding where the given arguments leave a gap or use an odd name: the
second of two required parameters missing, and an empty keyword; and each
list parameter of the batch functions refused on its own."""

import pytest

from tolvern_fast import _native as m

R = m.FastBinaryReader

CASES = [
    (lambda: m.read_name_id_at(b""), "read_name_id_at() missing 1 required positional argument: 'position'"),
    (lambda: m.find_all_patterns(data=b""), "find_all_patterns() missing 1 required positional argument: 'pattern'"),
    (lambda: m.filter_objects_by_patterns([]), "filter_objects_by_patterns() missing 1 required positional argument: 'patterns'"),
    (lambda: m.contains_any_pattern(b"", **{"": []}), "contains_any_pattern() got an unexpected keyword argument ''"),
    (lambda: m.find_all_patterns(b"", b"", **{"": 0}), "find_all_patterns() got an unexpected keyword argument ''"),
    (lambda: m.wildcard_decompress(b"", **{"": 0}), "wildcard_decompress() got an unexpected keyword argument ''"),
    (lambda: R(b"").read_bytes(1, **{"": 1}), "FastBinaryReader.read_bytes() got an unexpected keyword argument ''"),
    (lambda: R(b"").read_name(**{"": "x"}), "FastBinaryReader.read_name() got an unexpected keyword argument ''"),
    (lambda: R(b"", None, **{"": 1}), "FastBinaryReader.__new__() got an unexpected keyword argument ''"),
    (lambda: R(**{"": 1, "data": b""}), "FastBinaryReader.__new__() got an unexpected keyword argument ''"),
    (lambda: m.filter_objects_by_patterns(5, [b"a"]), "argument 'objects': 'int' object is not an instance of 'Sequence'"),
    (lambda: m.filter_objects_by_patterns([b"a"], 5), "argument 'patterns': 'int' object is not an instance of 'Sequence'"),
    (lambda: m.filter_objects_by_patterns([b"a"], [1]), "argument 'patterns': 'int' object is not an instance of 'Sequence'"),
    (lambda: m.batch_extract_class_ids([b"a", None]), "argument 'objects': 'None' is not an instance of 'Sequence'"),
]


@pytest.mark.parametrize("call, message", CASES)
def test_binding_gaps_and_empty_keywords(call, message):
    with pytest.raises(TypeError) as info:
        call()
    assert type(info.value) is TypeError and str(info.value) == message
