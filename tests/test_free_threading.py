"""What the module promises a free-threaded interpreter. There is none on the
development machines: here these tests run with the interpreter lock, where they
can only show that the code paths hold; under a free-threaded build they are the
real test (see docs/threads.md)."""

import sys
import sysconfig
import threading

import pytest

from tolvern_fast import _native as m

free_threaded = bool(sysconfig.get_config_var("Py_GIL_DISABLED"))


@pytest.mark.skipif(not free_threaded, reason="needs a free-threaded interpreter")
def test_import_keeps_the_interpreter_lock_off():
    assert not sys._is_gil_enabled()


def test_bytearray_items_resized_by_another_thread():
    # Each resize leaves the bytearray holding one kind of byte only; a copy
    # taken while it changes would mix the two.
    shared = bytearray(b"a" * 64)
    stop = threading.Event()

    def resize():
        size = 1
        while not stop.is_set():
            size = size * 7 % 4093 + 1
            shared[:] = (b"a" if size % 2 else b"b") * size

    resizer = threading.Thread(target=resize)
    resizer.start()
    try:
        for _ in range(2000):
            assert m.filter_objects_by_patterns([shared], [b"ab", b"ba"]) == []
            assert m.batch_extract_class_ids([shared]) in ([], [(0x61616161, 0)], [(0x62626262, 0)])
    finally:
        stop.set()
        resizer.join()
