"""Readers used from several threads at once."""

import struct
import sys
import threading

import pytest

from tolvern_fast import _native as m

THREADS = 8
VALUES = 4000


@pytest.fixture(autouse=True)
def tiny_switch_interval():
    old = sys.getswitchinterval()
    sys.setswitchinterval(1e-6)
    yield
    sys.setswitchinterval(old)


def run(threads):
    for t in threads:
        t.start()
    for t in threads:
        t.join()


def test_one_shared_reader():
    data = struct.pack(f"<{VALUES * THREADS}I", *range(VALUES * THREADS))
    reader = m.FastBinaryReader(data)
    seen = [[] for _ in range(THREADS)]
    refused = []

    def work(out):
        while True:
            try:
                out.append(reader.read_uint32())
            except IndexError:
                return
            except RuntimeError as error:  # another thread holds the reader
                assert str(error) in ("Already borrowed", "Already mutably borrowed")
                refused.append(error)
            reader.has_more()
            reader.position  # noqa: B018

    run([threading.Thread(target=work, args=(out,)) for out in seen])
    values = sorted(v for out in seen for v in out)
    assert values == list(range(VALUES * THREADS))  # every value read exactly once
    if sys._is_gil_enabled():
        assert refused == []  # with the interpreter lock, calls that share nothing never meet


def test_separate_readers_match_a_single_thread():
    from bench.workloads import parse_record_stream, record_stream

    data, names, schema = record_stream(300)

    def parse():
        return parse_record_stream(m.FastBinaryReader(data, names), 300, schema)

    expected = parse()
    results = [None] * THREADS

    def work(i):
        for _ in range(5):
            results[i] = parse()
            assert results[i] == expected

    run([threading.Thread(target=work, args=(i,)) for i in range(THREADS)])
    assert all(r == expected for r in results)


def test_module_functions_from_threads():
    objects = [bytes([i % 256]) * 40 + b"needle" for i in range(200)] + [b"x" * 50] * 50
    expected = list(range(200))
    failures = []

    def work():
        for _ in range(20):
            if m.filter_objects_by_patterns(objects, [b"needle"]) != expected:
                failures.append("filter")
            if m.wildcard_decompress(b"\xff\x01\x02" * 50) != b"\x00\x00\x00\x01\x00\x00\x00\x02\x00\x00\x00" * 50:
                failures.append("wildcard")

    run([threading.Thread(target=work) for _ in range(THREADS)])
    assert failures == []
