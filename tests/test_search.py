"""Pattern search over one buffer and over lists of object buffers."""

import re

import pytest
from hypothesis import given, strategies as st

from tolvern_fast import _native as m


def overlapping(data, pattern):
    return [match.start() for match in re.finditer(b"(?=" + re.escape(pattern) + b")", data)]


@pytest.mark.parametrize(
    "data, pattern, expected",
    [
        (b"aaaa", b"aa", [0, 1, 2]),
        (b"abcabc", b"abc", [0, 3]),
        (b"abab", b"ab", [0, 2]),
        (b"abc", b"abc", [0]),
        (b"abc", b"abcd", []),
        (b"", b"a", []),
        (b"abc", b"", [0, 1, 2, 3]),
        (b"", b"", [0]),
        (b"\x00\xff\x00\xff", b"\xff", [1, 3]),
        # Hits at every offset, overlapping, over more than one batch of offsets.
        (b"a" * 600, b"aa", list(range(599))),
        (b"ab" * 300 + b"a", b"aba", list(range(0, 599, 2))),
        (b"x" * 1000, b"", list(range(1001))),
    ],
)
def test_find_all_patterns(data, pattern, expected):
    assert m.find_all_patterns(data, pattern) == expected


@given(st.data())
def test_find_all_patterns_against_regex(draw):
    alphabet = draw.draw(st.sampled_from([b"ab", b"a", b"\x00\x01\x02", bytes(range(256))]))
    letters = st.sampled_from(list(alphabet))
    data = bytes(draw.draw(st.lists(letters, max_size=300)))
    pattern = bytes(draw.draw(st.lists(letters, max_size=20)))
    assert m.find_all_patterns(data, pattern) == overlapping(data, pattern)


@given(st.binary(min_size=1, max_size=40), st.binary(max_size=2000), st.integers(0, 2000))
def test_find_all_patterns_planted(pattern, data, at):
    at = min(at, len(data))
    data = data[:at] + pattern + data[at:] + pattern
    assert m.find_all_patterns(data, pattern) == overlapping(data, pattern)


@pytest.mark.parametrize(
    "data, patterns, expected",
    [
        (b"xyz", [], False),
        (b"", [b"a"], False),
        (b"xyz", [b"q", b"yz"], True),
        (b"xyz", [b"xyzz", b"q"], False),
        (b"", [b""], True),
        (b"abc", [b"q", b""], True),
        (b"xyz", [b"y", 12], None),  # the whole list is converted before searching
    ],
)
def test_contains_any_pattern(data, patterns, expected):
    if expected is None:
        with pytest.raises(TypeError):
            m.contains_any_pattern(data, patterns)
    else:
        assert m.contains_any_pattern(data, patterns) is expected


@given(st.binary(max_size=200), st.lists(st.binary(max_size=4), max_size=5))
def test_contains_any_pattern_against_in(data, patterns):
    assert m.contains_any_pattern(data, patterns) is any(p in data for p in patterns)


@pytest.mark.parametrize(
    "objects, patterns, expected",
    [
        ([b"ab", b"cd", b"abcd"], [b"cd", b"ab"], [0, 1, 2]),
        ([], [b"a"], []),
        ([b"a"], [], []),
        ([b"a", b"abc"], [b"abc"], [1]),  # longer than the first object: skipped for it only
        ([b"", b"x"], [b"y", b""], [0, 1]),
        ([b"", b"x"], [b"", b"y"], [0, 1]),
    ],
)
def test_filter_objects_by_patterns(objects, patterns, expected):
    assert m.filter_objects_by_patterns(objects, patterns) == expected


@given(st.lists(st.binary(max_size=60), max_size=12), st.lists(st.binary(max_size=3), max_size=4))
def test_filter_objects_against_comprehension(objects, patterns):
    expected = [i for i, o in enumerate(objects) if any(p in o for p in patterns)]
    assert m.filter_objects_by_patterns(objects, patterns) == expected


@given(st.data())
def test_several_patterns_against_in(draw):
    # Up to 16 patterns cut from one word (prefixes of one another, overlapping,
    # single bytes, repeats, now and then empty) and random ones, over data long
    # enough for the vector filter, from the same few letters.
    alphabet = draw.draw(st.sampled_from([b"ab", b"abc", b"\x00\xf0\xff", bytes(range(256))]))
    letters = st.sampled_from(list(alphabet))
    word = bytes(draw.draw(st.lists(letters, min_size=24, max_size=24)))
    piece = st.tuples(st.integers(0, 23), st.integers(0, 18)).map(lambda cut: word[cut[0] : cut[0] + cut[1]])
    patterns = draw.draw(st.lists(piece | st.binary(min_size=1, max_size=18), min_size=2, max_size=16))
    data = bytes(draw.draw(st.lists(letters, max_size=600)))
    if draw.draw(st.booleans()):
        at = draw.draw(st.integers(0, len(data)))
        data = data[:at] + draw.draw(st.sampled_from(patterns)) + data[at:]
    assert m.contains_any_pattern(data, patterns) is any(p in data for p in patterns)
    objects = [data[i : i + 97] for i in range(0, len(data), 97)]
    expected = [i for i, o in enumerate(objects) if any(p in o for p in patterns)]
    assert m.filter_objects_by_patterns(objects, patterns) == expected
