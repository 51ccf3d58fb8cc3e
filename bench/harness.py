"""Side-by-side timing: native, reference and floor measured in the same run.

Within each repetition the three variants take turns, in an order that
rotates from one turn to the next, for several short samples each; a
variant's time in the repetition is the fastest of its samples. Other
tenants of the machine only ever add time, in bursts shorter than a
repetition, so the fastest of several interleaved samples is the variant's
own cost, and a burst that hits one sample of one variant does not skew the
ratio. Ratios are formed per repetition and summarised by their median and
range; absolute times are only reported, never compared across runs.
"""

from __future__ import annotations

import gc
import math
import statistics
import sys
import time
from collections.abc import Callable
from dataclasses import dataclass, field
from itertools import repeat

__all__ = ["TURNS", "Case", "Mismatch", "Result", "Spread", "measure", "verify"]

VARIANTS = ("native", "reference", "floor")
# Samples of each variant in one repetition.
TURNS = 5


class Mismatch(AssertionError):
    """Native and reference disagree: no timing is worth reporting."""


@dataclass
class Case:
    id: str
    label: str
    native: Callable[[], object]
    reference: Callable[[], object]
    floor: Callable[[], object]
    floor_label: str
    # What one call processes, for the throughput column: a count of `unit`.
    items: int
    unit: str  # "B" for bytes, otherwise the name of one item ("read", "field")
    # Returns (native_result, reference_result); defaults to the return
    # values of native() and reference(), for cases whose timed calls drop them.
    outputs: Callable[[], tuple[object, object]] | None = None
    speedup_goal: float | None = None  # reference / native at least this
    floor_goal: float | None = None  # native / floor at most this
    group: str = ""  # filled in by cases.build
    # Timed with the cyclic collector on, as most hosts run, rather than off.
    collector: bool = False


@dataclass
class Spread:
    median: float
    min: float
    max: float

    @classmethod
    def of(cls, values: list[float]) -> Spread:
        return cls(statistics.median(values), min(values), max(values))


@dataclass
class Result:
    case: Case
    # Seconds per call, one entry per repetition.
    times: dict[str, list[float]]
    calls: dict[str, int]  # calls per sample, from calibration
    speedup: Spread = field(init=False)
    floor_ratio: Spread = field(init=False)

    def __post_init__(self) -> None:
        nat, ref, flo = (self.times[v] for v in VARIANTS)
        self.speedup = Spread.of([r / n for n, r in zip(nat, ref)])
        self.floor_ratio = Spread.of([n / f for n, f in zip(nat, flo)])

    def median(self, variant: str) -> float:
        return statistics.median(self.times[variant])

    @property
    def speedup_met(self) -> bool | None:
        goal = self.case.speedup_goal
        return None if goal is None else self.speedup.median >= goal

    @property
    def floor_met(self) -> bool | None:
        goal = self.case.floor_goal
        return None if goal is None else self.floor_ratio.median <= goal

    @property
    def met(self) -> bool | None:
        verdicts = [v for v in (self.speedup_met, self.floor_met) if v is not None]
        return all(verdicts) if verdicts else None


def _describe_difference(a: object, b: object) -> str:
    if isinstance(a, (list, tuple, bytes)) and isinstance(b, (list, tuple, bytes)):
        if len(a) != len(b):
            return f"lengths {len(a)} (native) and {len(b)} (reference)"
        for i, (x, y) in enumerate(zip(a, b)):
            if x != y:
                return f"first difference at index {i}: {x!r} (native) != {y!r} (reference)"
    return f"{_short(a)} (native) != {_short(b)} (reference)"


def _short(value: object, limit: int = 120) -> str:
    text = repr(value)
    return text if len(text) <= limit else text[: limit - 3] + "..."


def verify(case: Case) -> None:
    """Raise Mismatch unless native and reference give equal results."""
    if case.outputs is not None:
        got, want = case.outputs()
    else:
        got, want = case.native(), case.reference()
    if type(got) is not type(want) or got != want:
        raise Mismatch(f"{case.id}: {_describe_difference(got, want)}")


def _sample(fn: Callable[[], object], calls: int, clock=time.perf_counter_ns) -> float:
    t0 = clock()
    for _ in repeat(None, calls):
        fn()
    return (clock() - t0) / calls * 1e-9


def _calibrate(fn: Callable[[], object], target: float) -> int:
    """Calls per sample so that one sample takes about ``target`` seconds."""
    # The first call is the warm-up: caches, branch predictors, the
    # interpreter's specialisation of the call sites, the allocator's arenas.
    fn()
    calls = 1
    while True:
        total = _sample(fn, calls) * calls
        if total >= target / 4 or calls >= 1 << 20:
            return max(1, round(calls * target / max(total, 1e-9)))
        calls *= 4


def measure(case: Case, *, reps: int, target: float, turns: int = TURNS, log=None) -> Result:
    """Verify, warm up, then time ``reps`` interleaved repetitions of the case.

    ``target`` is the wall time in seconds each variant is sampled for in one
    repetition, in ``turns`` samples; short calls are repeated within a
    sample to fill it.
    """
    fns = {v: getattr(case, v) for v in VARIANTS}
    was_enabled = gc.isenabled()
    gc.collect()
    (gc.enable if case.collector else gc.disable)()
    try:
        verify(case)
        calls = {v: _calibrate(fn, target / turns) for v, fn in fns.items()}
        times: dict[str, list[float]] = {v: [] for v in VARIANTS}
        for rep in range(reps):
            fastest = dict.fromkeys(VARIANTS, math.inf)
            for turn in range(turns):
                k = (rep + turn) % len(VARIANTS)
                for v in VARIANTS[k:] + VARIANTS[:k]:
                    fastest[v] = min(fastest[v], _sample(fns[v], calls[v]))
                # Garbage is not a cost of any one variant; keep it out of samples.
                gc.collect()
            for v in VARIANTS:
                times[v].append(fastest[v])
    finally:
        (gc.enable if was_enabled else gc.disable)()
    result = Result(case, times, calls)
    if log is not None:
        log(
            f"{case.id}: speed-up {result.speedup.median:.2f}x, "
            f"native/floor {result.floor_ratio.median:.2f}"
        )
    return result


def progress(message: str) -> None:
    print(f"[bench] {message}", file=sys.stderr, flush=True)
