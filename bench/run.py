"""Command line of the benchmark: ``python -m bench [--quick] [--workload NAME]... [--write-docs]``."""

from __future__ import annotations

import argparse
import shlex
import sys
from pathlib import Path

from bench import cases as C
from bench import report
from bench.harness import Mismatch, Result, measure, progress

__all__ = ["main", "run"]

_REPO = Path(__file__).resolve().parent.parent
DEFAULT_CHART = _REPO / "build" / "bench" / "bench.png"

# Repetitions and the wall time of one sample of one variant, in seconds.
_FULL_REPS, _FULL_TARGET = 11, 0.05
_QUICK_REPS, _QUICK_TARGET = 5, 0.01


def _workload_names() -> list[str]:
    return list(C.GROUPS) + [cid for ids in C.GROUPS.values() for cid in ids if cid not in C.GROUPS]


def _parser() -> argparse.ArgumentParser:
    p = argparse.ArgumentParser(
        prog="python -m bench",
        description=(
            "Times tolvern_fast._native against the pure-Python reference and against the "
            "machine's floor (bare C calls, bytes.decode, memcpy, memchr), side by side in one run, "
            "after checking that native and reference give equal results on every workload."
        ),
        epilog="Workloads (a group or a single case): " + ", ".join(_workload_names()),
    )
    p.add_argument("--quick", action="store_true", help="smaller workloads and fewer repetitions")
    p.add_argument(
        "--workload",
        action="append",
        metavar="NAME",
        choices=_workload_names(),
        help="run only this workload group or case (repeatable)",
    )
    p.add_argument("--reps", type=int, metavar="N", help="repetitions (default 11, 5 with --quick)")
    p.add_argument("--json", type=Path, metavar="PATH", help="also write the results as JSON")
    p.add_argument("--markdown", type=Path, metavar="PATH", help="also write the table as Markdown")
    p.add_argument(
        "--chart",
        type=Path,
        metavar="PATH",
        default=DEFAULT_CHART,
        help=f"where to write the PNG chart (default {DEFAULT_CHART.relative_to(_REPO)})",
    )
    p.add_argument("--no-chart", action="store_true", help="do not draw the chart")
    p.add_argument(
        "--write-docs",
        action="store_true",
        help="rewrite docs/bench.md, docs/bench.png and the README's benchmark section from this run",
    )
    return p


def _selected(names: list[str] | None) -> dict[str, list[str]]:
    """Group -> the case ids to run from it, in the table's order."""
    if not names:
        return dict(C.GROUPS)
    wanted = set(names)
    out = {}
    for group, ids in C.GROUPS.items():
        keep = ids if group in wanted else [cid for cid in ids if cid in wanted]
        if keep:
            out[group] = keep
    return out


def run(
    selection: dict[str, list[str]],
    sizes: C.Sizes,
    *,
    reps: int,
    target: float,
    log=progress,
) -> list[Result]:
    results = []
    for group, ids in selection.items():
        log(f"building {group}")
        for case in C.build(group, sizes):
            if case.id in ids:
                results.append(measure(case, reps=reps, target=target, log=log))
    return results


def main(argv: list[str] | None = None) -> int:
    args = _parser().parse_args(argv)
    if args.write_docs and (args.quick or args.workload or args.reps):
        _parser().error("--write-docs needs a full run: drop --quick, --workload and --reps")
    sizes = C.QUICK if args.quick else C.FULL
    reps = args.reps or (_QUICK_REPS if args.quick else _FULL_REPS)
    if reps < 1:
        _parser().error("--reps must be at least 1")
    target = _QUICK_TARGET if args.quick else _FULL_TARGET
    machine = report.machine_info()
    try:
        results = run(_selected(args.workload), sizes, reps=reps, target=target)
    except Mismatch as e:
        print(f"bench: native and reference results differ, nothing timed is reported: {e}", file=sys.stderr)
        return 1

    print(report.table(results, reps))
    command = "python -m bench " + shlex.join(argv if argv is not None else sys.argv[1:])
    config = {"sizes": vars(sizes), "reps": reps, "target_seconds": target, "command": command.strip()}
    if args.json:
        args.json.parent.mkdir(parents=True, exist_ok=True)
        args.json.write_text(report.to_json(results, machine, config) + "\n")
        progress(f"wrote {args.json}")
    if args.markdown:
        args.markdown.parent.mkdir(parents=True, exist_ok=True)
        args.markdown.write_text(report.markdown(results, machine, reps, command.strip()))
        progress(f"wrote {args.markdown}")
    if not args.no_chart and results:
        report.chart(results, machine, args.chart)
        progress(f"wrote {args.chart}")
    if args.write_docs:
        write_docs(results, machine, reps, "./dev bench " + shlex.join(argv if argv is not None else sys.argv[1:]))
    return 0


def write_docs(results: list[Result], machine: dict, reps: int, command: str) -> None:
    """The README's benchmark section, docs/bench.md and its chart, all from these results."""
    docs = _REPO / "docs"
    docs.mkdir(exist_ok=True)
    (docs / "bench.md").write_text(report.markdown(results, machine, reps, command.strip()))
    if results:
        report.chart(results, machine, docs / "bench.png")
    readme = _REPO / "README.md"
    readme.write_text(report.replace_readme_section(readme.read_text(), report.readme_section(
        results, machine, reps, command.strip())))
    progress(f"wrote {readme}, {docs / 'bench.md'} and {docs / 'bench.png'}")
