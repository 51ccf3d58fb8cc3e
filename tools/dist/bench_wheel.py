"""The installed wheel against the everyday build, side by side in one process.

Usage: python -P bench_wheel.py [--quick] [--reps N]

Run by the interpreter of the wheel's virtual environment: `tolvern_fast` is the
installed wheel, and the everyday build (the cp314 module file that ./dev builds into
the checkout this file is part of) is loaded beside it under another name. Every workload of the benchmark is
built once over each module; the harness then times the two natives back to back in
each repetition, after checking that they give equal results, and the ratio
wheel / everyday is formed per repetition. Exits 1 when the median ratio of any row
is above 1.10.
"""

from __future__ import annotations

import argparse
import importlib.machinery
import importlib.util
import sys
from pathlib import Path

LIMIT = 1.10
CHECKOUT = Path(__file__).resolve().parents[2]


def load_everyday(path: str, name: str = "_native"):
    # The module's init function is found by the last part of the name: "_native".
    loader = importlib.machinery.ExtensionFileLoader(f"everyday.{name}", path)
    spec = importlib.util.spec_from_file_location(f"everyday.{name}", path, loader=loader)
    module = importlib.util.module_from_spec(spec)
    loader.exec_module(module)
    return module


def parser() -> argparse.ArgumentParser:
    p = argparse.ArgumentParser(prog="bench_wheel.py")
    p.add_argument("--quick", action="store_true", help="smaller workloads and fewer repetitions")
    p.add_argument("--reps", type=int, metavar="N", help="repetitions (default 11, 5 with --quick)")
    return p


def main() -> int:
    args = parser().parse_args()

    import tolvern_fast._native as wheel

    sys.path.append(str(CHECKOUT))  # the benchmark's own package, after site-packages
    from bench import cases as C
    from bench.harness import Case, measure

    built = sorted((CHECKOUT / "tolvern_fast").glob("_native.cpython-314-*.so"))
    if not built:
        raise SystemExit(f"no cp314 module built in {CHECKOUT / 'tolvern_fast'}")
    everyday = load_everyday(str(built[0]))
    # Its layouts, which recognise the readers of their own build only.
    everyday_layout = load_everyday(str(built[0]).replace("_native.", "_layout.", 1), "_layout")
    import tolvern_fast._layout as wheel_layout
    assert "site-packages" in wheel.__file__, wheel.__file__
    # Builds by one toolchain from the same sources would share their classes,
    # and the reader and layout rows would time the wheel twice.
    for ours, theirs in ((everyday.FastBinaryReader, wheel.FastBinaryReader), (everyday_layout.Layout, wheel_layout.Layout)):
        if ours is theirs:
            raise SystemExit(f"the everyday build shares the wheel's class {ours.__name__}: built by the same toolchain?")
    sizes = C.QUICK if args.quick else C.FULL
    reps = args.reps or (5 if args.quick else 11)
    target = 0.01 if args.quick else 0.05

    def cases_over(module, layout) -> dict[str, Case]:
        C._native, C._layout = (lambda: module), (lambda: layout)
        return {case.id: case for group in C.GROUPS for case in C.build(group, sizes)}

    over_wheel, over_everyday = cases_over(wheel, wheel_layout), cases_over(everyday, everyday_layout)
    print(f"wheel:    {wheel.__file__}\neveryday: {everyday.__file__}")
    print(f"median of {reps} repetitions, wheel time / everyday time (range); limit {LIMIT:.2f}\n")
    print(f"| {'workload':<22} | wheel / everyday | range |")
    print(f"|{'-' * 24}|-----------------:|-------|")
    worst = 0.0
    for cid, w in over_wheel.items():
        e = over_everyday[cid]

        def outputs(w=w, e=e):
            return (w.outputs()[0] if w.outputs else w.native(), e.outputs()[0] if e.outputs else e.native())

        # In the harness's terms the wheel is "native" and the everyday build the
        # "reference": its speed-up is everyday / wheel.
        pair = Case(id=cid, label=w.label, native=w.native, reference=e.native, floor=w.floor,
                    floor_label=w.floor_label, items=w.items, unit=w.unit, outputs=outputs)
        r = measure(pair, reps=reps, target=target)
        ratio = 1 / r.speedup.median
        worst = max(worst, ratio)
        print(f"| {cid:<22} | {ratio:16.3f} | {1 / r.speedup.max:.2f} to {1 / r.speedup.min:.2f} |", flush=True)
    print(f"\nworst row: {worst:.3f} ({'within' if worst <= LIMIT else 'OVER'} {LIMIT:.2f})")
    return 0 if worst <= LIMIT else 1


if __name__ == "__main__":
    raise SystemExit(main())
