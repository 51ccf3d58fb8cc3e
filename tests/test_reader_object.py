"""The reader object: size, position, skipping, the bounds check and the claim on the reader."""

import pytest

from support import CallsBack, underflow
from tolvern_fast import _native as m

R = m.FastBinaryReader


def test_empty_reader():
    r = R(b"")
    assert (r.size(), r.has_more(), r.position) == (0, False, 0)
    with pytest.raises(IndexError) as info:
        r.read_byte()
    assert str(info.value) == underflow(1, 0, 0)


def test_reader_owns_a_copy():
    class Sub(bytes):
        pass

    r = R(Sub(b"\x01\x02\x03"))
    assert r.size() == 3 and r.read_bytes(3) == b"\x01\x02\x03"
    assert R(b"ab", None).size() == R(data=b"ab").size() == 2


@pytest.mark.parametrize(
    "position, count, message",
    [
        (8, 4, underflow(4, 8, 10)),
        (20, 4, underflow(4, 20, 10)),
        (20, 0, underflow(0, 20, 10)),
        (2**64 - 1, 1, underflow(1, 2**64 - 1, 10)),
        (1, 2**64 - 1, underflow(2**64 - 1, 1, 10)),
    ],
)
def test_bounds_check(position, count, message):
    r = R(bytes(10))
    r.position = position
    with pytest.raises(IndexError) as info:
        r.read_bytes(count)
    assert str(info.value) == message
    assert r.position == position


def test_positions_past_the_end():
    r = R(bytes(10))
    r.position = 10
    assert r.read_bytes(0) == b"" and not r.has_more()
    r.position = 20
    assert not r.has_more()
    r.position = 9
    assert r.has_more()


def test_skip_bytes():
    r = R(bytes(10))
    assert r.skip_bytes(100) is None
    assert r.position == 100
    r.skip_bytes(count=2**64 - 1)
    assert r.position == 2**64 - 1  # saturates instead of wrapping back into the buffer
    with pytest.raises(IndexError):
        r.read_byte()


@pytest.mark.parametrize("bad, error", [(-1, OverflowError), (2**64, OverflowError), (1.5, TypeError)])
def test_position_and_skip_refusals(bad, error):
    r = R(bytes(10))
    r.position = 3
    with pytest.raises(error) as info:
        r.position = bad
    if error is TypeError:
        assert str(info.value).startswith("argument 'pos': ")
    with pytest.raises(error) as info:
        r.skip_bytes(bad)
    if error is TypeError:
        assert str(info.value).startswith("argument 'count': ")
    assert r.position == 3


def test_position_cannot_be_deleted():
    r = R(b"")
    with pytest.raises(AttributeError) as info:
        del r.position
    assert str(info.value) == "property has no deleter"


def runtime_error(call):
    with pytest.raises(RuntimeError) as info:
        call()
    return str(info.value)


def test_reentrant_calls_are_refused():
    r = R(bytes(10))
    # skip_bytes holds the reader while it converts, so a read of the size is refused
    assert runtime_error(lambda: r.skip_bytes(CallsBack(r.size))) == "Already mutably borrowed"
    assert runtime_error(lambda: r.read_bytes(CallsBack(r.read_byte))) == "Already borrowed"
    assert runtime_error(lambda: r.read_bytes_as_hex(CallsBack(lambda: r.position))) == "Already mutably borrowed"

    def assign():
        r.position = 5

    assert runtime_error(lambda: r.skip_bytes(CallsBack(assign))) == "Already borrowed"
    assert r.position == 0
    # the setter converts before it claims the reader
    r.position = CallsBack(r.size)
    assert r.position == 1
    r.position = CallsBack(lambda: r.skip_bytes(3))
    assert r.position == 1
    # the claim is given up on every way out
    assert r.read_byte() == 0 and r.size() == 10


def test_reentrant_set_name_table():
    r = R(b"\x00" * 8)

    class Names:
        def __len__(self):
            return 1

        def __getitem__(self, i):
            if i == 0:
                r.read_name()
            raise IndexError

    assert runtime_error(lambda: r.set_name_table(Names())) == "Already borrowed"
    assert r.position == 0
