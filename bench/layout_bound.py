"""Where the time of the bench's layout rows goes: calls, or values.

A parse makes and releases its values whichever way it calls the reader, so
removing calls can only save what the calls cost. Four parses, side by side in
one process, measure that:

    per field   one FastBinaryReader call a field (the bench's reference)
    per record  one Layout.read a record, or one read_array (the bench's native)
    calls       the per-field parse with every field a read_unsigned_byte (whose
                ints CPython keeps made): its calls, loop and containers,
                without making values
    records     the per-record parse with every field a read_unsigned_byte:
                its calls, tuples and lists, without making values

values = per field - calls estimates what making and releasing the values
costs, which no way of calling the reader saves; what reading by records can
save is at most the rest, calls, of which records is spent again.

    ./dev run python -m bench.layout_bound
"""

from __future__ import annotations

import gc
import time
from itertools import repeat

from bench import workloads as W
from tolvern_fast import FastBinaryReader, Layout

ROUNDS = 15


def _record_stream(n: int) -> dict:
    data, names, schema = W.record_stream(n)
    bytes_only: dict[int, tuple[str, ...]] = {}
    byte_schema = [bytes_only.setdefault(len(fields), ("read_unsigned_byte",) * len(fields)) for fields in schema]

    return {
        "per field": lambda: W.parse_record_stream(FastBinaryReader(data, names), n, schema),
        "per record": W.record_stream_by_layouts(Layout, FastBinaryReader, data, names, schema),
        "calls": lambda: W.parse_record_stream(FastBinaryReader(data, names), n, byte_schema),
        "records": W.record_stream_by_layouts(Layout, FastBinaryReader, data, names, byte_schema),
    }


def _counted_array(n: int) -> dict:
    array, table = W.counted_records(n)
    entry = Layout("read_name", "read_string", "read_uint32")
    three_bytes = Layout("read_unsigned_byte", "read_unsigned_byte", "read_unsigned_byte")

    def calls():
        r = FastBinaryReader(array, table)
        read_byte = r.read_unsigned_byte
        return [(read_byte(), read_byte(), read_byte()) for _ in repeat(None, n)]

    return {
        "per field": lambda: W.parse_counted_records(FastBinaryReader(array, table)),
        "per record": lambda: entry.read_array(FastBinaryReader(array, table)),
        "calls": calls,
        "records": lambda: three_bytes.read_many(FastBinaryReader(array, table), n),
    }


def _fastest(parses: dict) -> dict[str, float]:
    best = dict.fromkeys(parses, float("inf"))
    for _ in range(ROUNDS):
        for name, parse in parses.items():
            start = time.perf_counter()
            parse()  # its result released inside the timing, as the bench does
            best[name] = min(best[name], time.perf_counter() - start)
    return best


def main() -> None:
    n = 100_000
    gc.disable()
    for label, parses in (("record stream", _record_stream(n)), ("counted array", _counted_array(n))):
        t = _fastest(parses)
        values = t["per field"] - t["calls"]
        print(f"{label}, {n:,} records (fastest of {ROUNDS}, ms):")
        for name, seconds in t.items():
            print(f"  {name:10} {seconds * 1e3:7.2f}")
        print(f"  values     {values * 1e3:7.2f}  (per field - calls)")
        print(f"  speed-up {t['per field'] / t['per record']:.2f}x; values {values / t['per field']:.0%} "
              f"of the per-field parse; per field / (values + records) {t['per field'] / (values + t['records']):.2f}x")


if __name__ == "__main__":
    main()
