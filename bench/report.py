"""Tables (plain text and Markdown), JSON and the chart for a benchmark run."""

from __future__ import annotations

import datetime
import json
import os
import platform
import sys
from pathlib import Path

from bench.harness import TURNS as _TURNS
from bench.harness import VARIANTS, Result

__all__ = ["machine_info", "table", "markdown", "missed", "readme_section", "replace_readme_section", "to_json", "chart"]


# The processor features that pick the wildcard decoder's kernel, as /proc/cpuinfo names them.
_AVX512_KERNEL = {"avx512f", "avx512bw", "avx512vbmi", "avx512_vbmi2", "bmi1", "bmi2", "popcnt"}
_AVX2_KERNEL = {"avx2", "bmi1", "bmi2", "popcnt"}
# And those that pick the search's: its 512-bit loops need only F and BW, and
# take VBMI's permutes where the processor has them.
_AVX512_SEARCH = {"avx2", "avx512f", "avx512bw"}


def kernels(flags: set[str], x86: bool) -> dict[str, str]:
    """The kernel the module runs for each kind of workload on a processor
    with ``flags``, chosen by the same rules as the core's."""
    if not x86:
        return {"wildcard": "portable", "find": "portable", "patterns": "portable, a pass per pattern"}
    find = "avx512" if _AVX512_SEARCH <= flags else "avx2" if "avx2" in flags else "sse2"
    if find == "avx512" and "avx512vbmi" in flags:
        find = "avx512vbmi"
    return {
        "wildcard": "avx512" if _AVX512_KERNEL <= flags else "avx2" if _AVX2_KERNEL <= flags else "portable",
        "find": find,
        "patterns": f"{find} filter" if find != "sse2" else "sse2, a pass per pattern",
    }


def kernel_of(case_id: str, machine: dict) -> str:
    """The kernel behind a workload's figures, or "" for one that runs none."""
    kind = case_id.split(".")[0]
    kind = {"contains_any": "patterns", "filter_objects": "patterns"}.get(kind, kind)
    return machine.get("kernels", {}).get(kind, "")


def machine_info() -> dict:
    model, flags = "unknown", set()
    try:
        with open("/proc/cpuinfo") as f:
            for line in f:
                if line.startswith("model name") and model == "unknown":
                    model = line.split(":", 1)[1].strip()
                elif line.startswith(("flags", "Features")):
                    flags = set(line.split(":", 1)[1].split())
                    break
    except OSError:
        pass
    if _AVX512_KERNEL <= flags:
        vector = "AVX-512 with VBMI and VBMI2"
    elif _AVX512_SEARCH <= flags:
        vector = "AVX-512 F and BW, without VBMI2"
    elif _AVX2_KERNEL <= flags:
        vector = "AVX2 without AVX-512"
    else:
        vector = None
    try:
        load = os.getloadavg()
    except OSError:
        load = None
    try:
        from tolvern_fast import _native

        module = _native.__file__
    except ImportError:
        module = None
    return {
        "date": datetime.datetime.now().astimezone().isoformat(timespec="seconds"),
        "nproc": os.process_cpu_count(),
        "cpu": model + (f" ({vector})" if vector else ""),
        "kernels": kernels(flags, platform.machine() in ("x86_64", "AMD64")),
        "loadavg": load,
        "python": sys.version.split()[0],
        "platform": platform.platform(),
        "native_module": module,
    }


# ---------------------------------------------------------------- formatting


def _time(seconds: float) -> str:
    for scale, unit in ((1.0, "s"), (1e-3, "ms"), (1e-6, "µs")):
        if seconds >= scale:
            return f"{seconds / scale:.3g} {unit}"
    return f"{seconds * 1e9:.3g} ns"


def _rate(r: Result) -> str:
    t = r.median("native")
    if r.case.unit == "B":
        return f"{r.case.items / t / 1e9:.3g} GB/s"
    return f"{t / r.case.items * 1e9:.3g} ns/{r.case.unit}"


def _ratio(spread) -> str:
    return f"{spread.median:.2f}x ({spread.min:.2f}–{spread.max:.2f})"


def _verdict(r: Result) -> str:
    missed = [what for what, ok in (("speed-up", r.speedup_met), ("floor", r.floor_met)) if ok is False]
    if missed:
        return "MISSED (" + ", ".join(missed) + ")"
    return "-" if r.met is None else "met"


def _rows(results: list[Result]) -> list[list[str]]:
    rows = []
    for r in results:
        c = r.case
        rows.append(
            [
                c.id,
                _time(r.median("native")),
                _rate(r),
                _time(r.median("reference")),
                _time(r.median("floor")),
                _ratio(r.speedup),
                "" if c.speedup_goal is None else f"≥ {c.speedup_goal:g}x",
                _ratio(r.floor_ratio),
                "" if c.floor_goal is None else f"≤ {c.floor_goal:g}x",
                _verdict(r),
            ]
        )
    return rows


_HEADER = [
    "workload",
    "native",
    "native rate",
    "reference",
    "floor",
    "speed-up (min–max)",
    "goal",
    "native/floor (min–max)",
    "goal",
    "result",
]
_RIGHT = {1, 2, 3, 4, 5, 7}
_RATE_NOTE = (
    "Native rate: GB/s of the bytes handled (the decoded output for wildcard, the scanned input "
    "otherwise), or the time per read, field or object."
)


def _summary(results: list[Result]) -> str:
    judged = [r for r in results if r.met is not None]
    met = sum(bool(r.met) for r in judged)
    return f"{met} of {len(judged)} goals met"


def table(results: list[Result], reps: int) -> str:
    rows = [_HEADER] + _rows(results)
    widths = [max(len(row[i]) for row in rows) for i in range(len(_HEADER))]

    def line(row):
        return "  ".join(
            cell.rjust(w) if i in _RIGHT else cell.ljust(w) for i, (cell, w) in enumerate(zip(row, widths))
        ).rstrip()

    out = [line(rows[0]), "  ".join("-" * w for w in widths)]
    out += [line(row) for row in rows[1:]]
    out.append("")
    out.append(f"Times are medians over {reps} repetitions of one call, each the fastest of {_TURNS} interleaved "
               f"samples. {_RATE_NOTE}")
    out.append(
        "Ratios are formed per repetition (speed-up = reference / native, native/floor = native / floor) "
        "and shown as median (min–max); a goal is met when the median meets it."
    )
    out.append(_summary(results) + ".")
    out.append("")
    out.append("Floors:")
    out += [f"  {r.case.id}: {r.case.floor_label}" for r in results]
    return "\n".join(out)


def markdown(results: list[Result], machine: dict, reps: int, command: str) -> str:
    def md_row(cells):
        return "| " + " | ".join(cells) + " |"

    load = machine.get("loadavg")
    out = [
        "# Benchmark: native vs pure Python vs the machine's floor",
        "",
        f"`{command}`{' (as run by `./dev bench`)' if command.startswith('python') else ''} on {machine['date']}: "
        f"{machine['cpu']}, nproc {machine['nproc']}, "
        f"Python {machine['python']}, {machine['platform']}"
        + (f", load average {load[0]:.2f} at the start" if load else "")
        + ".",
        "",
        f"Times are medians over {reps} repetitions of one call. Within a repetition native, "
        f"reference and floor take {_TURNS} turns each (in rotating order), a variant's time being the "
        "fastest of its turns, and the ratios are formed per "
        "repetition: speed-up = reference / native, native/floor = native / floor; shown as median "
        f"(min–max). A goal is met when the median ratio meets it. {_RATE_NOTE}",
        "",
        "The kernel column names the search or decompression loop that the module ran for the row on this "
        "processor: the fastest its features allow (avx512vbmi, avx512, avx2, sse2 or portable, the first two "
        "AVX-512 with VBMI and without; for several patterns the fingerprint filter of those, or a pass per "
        "pattern without AVX2).",
        "",
        md_row(_HEADER + ["kernel"]),
        md_row(["---" if i not in _RIGHT else "---:" for i in range(len(_HEADER))] + ["---"]),
    ]
    out += [md_row(row + [kernel_of(r.case.id, machine)]) for r, row in zip(results, _rows(results))]
    out += ["", _summary(results) + "."]
    lines = missed(results)
    if lines:
        out += ["Missed in this run:", ""] + [f"- {line}" for line in lines]
    out += ["", "| workload | what is measured | floor |", "|---|---|---|"]
    out += [md_row([r.case.id, r.case.label, r.case.floor_label]) for r in results]
    out.append("")
    return "\n".join(out)


def missed(results: list[Result]) -> list[str]:
    """One line for each goal a row missed: what it was and what was measured."""
    lines = []
    for r in results:
        c = r.case
        if r.speedup_met is False:
            lines.append(f"{c.id}: speed-up {r.speedup.median:.2f}x, goal ≥ {c.speedup_goal:g}x")
        if r.floor_met is False:
            lines.append(f"{c.id}: native/floor {r.floor_ratio.median:.2f}x, goal ≤ {c.floor_goal:g}x")
    return lines


# The README's benchmark section lies between these lines, which --write-docs keeps.
README_START = "<!-- benchmark results: written by `./dev bench --write-docs`, not by hand -->"
README_END = "<!-- end of benchmark results -->"


def readme_section(results: list[Result], machine: dict, reps: int, command: str) -> str:
    """The README's benchmark table, summary and chart, from one run."""

    def md_row(cells):
        return "| " + " | ".join(cells) + " |"

    header = ["workload", "native", "pure Python", "speed-up", "native / floor", "goal: result"]
    out = [
        README_START,
        f"`{command}` on {machine['cpu']}, {machine['nproc']} cores, Python {machine['python']}, "
        f"{machine['date'][:10]}: medians of {reps} repetitions (each the fastest of {_TURNS} interleaved samples), ratios formed per repetition, native "
        "against the pure-Python reference in `bench/reference.py` and against a floor (the cheapest "
        "thing CPython can do of the same shape). The full table with its ranges and floors is in "
        "[docs/bench.md](docs/bench.md); the goals are kept in `bench/cases.py`.",
        "",
        md_row(header),
        md_row(["---", "---:", "---:", "---:", "---:", "---"]),
    ]
    for r in results:
        c = r.case
        goals = [f"speed-up ≥ {c.speedup_goal:g}x" if c.speedup_goal is not None else "",
                 f"floor ≤ {c.floor_goal:g}x" if c.floor_goal is not None else ""]
        goal = ", ".join(g for g in goals if g)
        out.append(md_row([
            c.id,
            f"{_time(r.median('native'))} ({_rate(r)})",
            _time(r.median("reference")),
            f"{r.speedup.median:.2f}x",
            f"{r.floor_ratio.median:.2f}x",
            f"{goal}: {_verdict(r)}" if goal else "-",
        ]))
    out += ["", _summary(results) + "."]
    lines = missed(results)
    if lines:
        out += ["Missed in this run:", ""] + [f"- {line}" for line in lines]
    out += ["", "![benchmark chart](docs/bench.png)", README_END]
    return "\n".join(out) + "\n"


def replace_readme_section(readme: str, section: str) -> str:
    """`readme` with its benchmark section replaced by `section`."""
    start, end = readme.find(README_START), readme.find(README_END)
    if start < 0 or end < start:
        raise ValueError(f"the README has no benchmark section between {README_START!r} and {README_END!r}")
    return readme[:start] + section.rstrip("\n") + readme[end + len(README_END) :]


def to_json(results: list[Result], machine: dict, config: dict) -> str:
    def spread(s):
        return {"median": s.median, "min": s.min, "max": s.max}

    rows = []
    for r in results:
        c = r.case
        rows.append(
            {
                "id": c.id,
                "label": c.label,
                "floor": c.floor_label,
                "items": c.items,
                "unit": c.unit,
                "seconds": {v: r.times[v] for v in VARIANTS},
                "median_seconds": {v: r.median(v) for v in VARIANTS},
                "calls_per_sample": r.calls,
                "speedup": spread(r.speedup),
                "native_over_floor": spread(r.floor_ratio),
                "speedup_goal": c.speedup_goal,
                "floor_goal": c.floor_goal,
                "met": r.met,
                "kernel": kernel_of(c.id, machine),
            }
        )
    return json.dumps({"machine": machine, "config": config, "results": rows}, indent=2)


# ---------------------------------------------------------------- chart

_GREEN, _RED, _GREY = "#2e7d32", "#c62828", "#78909c"


def _colour(ok: bool | None) -> str:
    return _GREY if ok is None else _GREEN if ok else _RED


def chart(results: list[Result], machine: dict, path: Path) -> None:
    import matplotlib

    matplotlib.use("Agg")
    import matplotlib.pyplot as plt
    from matplotlib.lines import Line2D
    from matplotlib.patches import Patch
    from matplotlib.ticker import FuncFormatter

    n = len(results)
    fig, (left, right) = plt.subplots(
        1, 2, figsize=(13, 1.6 + 0.42 * n), sharey=True, gridspec_kw={"wspace": 0.08}
    )
    ys = list(range(n))[::-1]
    names = [r.case.id for r in results]
    panels = (
        (left, "speed-up over the pure-Python reference (×, log)", lambda r: r.speedup,
         lambda r: r.case.speedup_goal, lambda r: r.speedup_met),
        (right, "native time / floor time (×, log; 1 = the floor)", lambda r: r.floor_ratio,
         lambda r: r.case.floor_goal, lambda r: r.floor_met),
    )
    for ax, title, spread_of, goal_of, met_of in panels:
        meds = [spread_of(r).median for r in results]
        lo = [m - spread_of(r).min for m, r in zip(meds, results)]
        hi = [spread_of(r).max - m for m, r in zip(meds, results)]
        colours = [_colour(met_of(r)) for r in results]
        ax.barh(ys, meds, color=colours, height=0.6, xerr=[lo, hi],
                error_kw={"ecolor": "#263238", "capsize": 2.5, "lw": 0.9})
        ax.set_xscale("log")
        for y, r, m in zip(ys, results, meds):
            goal = goal_of(r)
            if goal is not None:
                ax.plot([goal, goal], [y - 0.42, y + 0.42], color="#212121", lw=2.2)
            ax.annotate(f"{m:.3g}×", (max(spread_of(r).max, goal or 0), y), xytext=(5, 0),
                        textcoords="offset points", va="center", fontsize=8)
        for y, above, below in zip(ys[1:], results, results[1:]):
            if above.case.group != below.case.group:
                ax.axhline(y + 0.5, color="#bdbdbd", lw=0.7)
        ax.axvline(1.0, color="#9e9e9e", lw=0.8, ls="--")
        ax.xaxis.set_major_formatter(FuncFormatter(lambda v, _: f"{v:g}×"))
        ax.set_title(title, fontsize=10)
        ax.grid(axis="x", which="major", color="#e0e0e0", lw=0.6)
        ax.set_axisbelow(True)
        goals = [g for r in results if (g := goal_of(r)) is not None]
        lo_x = min([spread_of(r).min for r in results] + goals)
        hi_x = max([spread_of(r).max for r in results] + goals)
        ax.set_xlim(min(0.8, lo_x / 1.3), hi_x * 2.2)
    left.set_yticks(ys, names, fontsize=9)
    left.set_ylim(-0.7, n - 0.3)
    handles = [
        Patch(color=_GREEN, label="goal met"),
        Patch(color=_RED, label="goal missed"),
        Patch(color=_GREY, label="no goal"),
        Line2D([], [], color="#212121", lw=2.2, label="goal"),
        Line2D([], [], color="#263238", lw=0.9, label="min–max over repetitions"),
    ]
    fig.legend(handles=handles, loc="lower center", ncol=5, fontsize=8, frameon=False)
    fig.suptitle(
        f"tolvern_fast benchmark — {machine['cpu']}, nproc {machine['nproc']}, Python {machine['python']}, "
        f"{machine['date'][:10]}",
        fontsize=10,
    )
    fig.subplots_adjust(left=0.16, right=0.98, top=1 - 0.75 / (1.6 + 0.42 * n),
                        bottom=0.55 / (1.6 + 0.42 * n) + 0.02)
    path.parent.mkdir(parents=True, exist_ok=True)
    fig.savefig(path, dpi=130)
    plt.close(fig)
