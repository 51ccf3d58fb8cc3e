import pytest

from tolvern_fast import _native


@pytest.fixture
def native():
    return _native


def reader(data=b"", *args, **kwargs):
    return _native.FastBinaryReader(data, *args, **kwargs)
