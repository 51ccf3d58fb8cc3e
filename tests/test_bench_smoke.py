"""The benchmark machinery on tiny workloads. Nothing here looks at how fast
anything was: only that every workload is checked native against reference,
timed, and reported with its ratios."""

import gc
import json
import math

import pytest

from bench import cases as C
from bench import report
from bench import run as B
from bench.harness import Case, Mismatch, measure

TINY = C.Sizes(records=300, wildcard=4096, objects=50, search=1 << 16, reads=500)
ALL_IDS = [cid for ids in C.GROUPS.values() for cid in ids]


def quiet(_message):
    pass


def test_every_workload_is_verified_timed_and_reported(tmp_path):
    # run() verifies each case before timing it and raises Mismatch on the
    # first disagreement, so getting results back is the differential check.
    results = B.run(dict(C.GROUPS), TINY, reps=2, target=1e-4, log=quiet)
    assert [r.case.id for r in results] == ALL_IDS
    for r in results:
        assert all(len(ts) == 2 and min(ts) > 0 for ts in r.times.values()), r.case.id
        for spread in (r.speedup, r.floor_ratio):
            assert math.isfinite(spread.median) and spread.min <= spread.median <= spread.max

    machine = report.machine_info()
    text = report.table(results, 2)
    assert all(cid in text for cid in ALL_IDS)
    rows = json.loads(report.to_json(results, machine, {}))["results"]
    assert [row["id"] for row in rows] == ALL_IDS
    assert all(row["speedup"]["median"] > 0 and row["native_over_floor"]["median"] > 0 for row in rows)
    try:
        import matplotlib.pyplot  # noqa: F401
    except ImportError as e:  # Debian has no matplotlib for every interpreter
        pytest.skip(f"chart not drawn: matplotlib cannot be imported here ({e})")
    png = tmp_path / "bench.png"
    report.chart(results, machine, png)
    assert png.read_bytes()[:8] == b"\x89PNG\r\n\x1a\n"


def test_command_line_runs_the_chosen_workloads(tmp_path, capsys):
    out = tmp_path / "out.json"
    md = tmp_path / "bench.md"
    argv = ["--quick", "--reps", "1", "--workload", "class_ids", "--workload", "wildcard",
            "--json", str(out), "--markdown", str(md), "--no-chart"]
    assert B.main(argv) == 0
    wanted = [*C.GROUPS["wildcard"], "class_ids"]
    assert [row["id"] for row in json.loads(out.read_text())["results"]] == wanted
    table = capsys.readouterr().out
    goal, floor_only = C.GOALS["class_ids"], C.GOALS["wildcard.floats_ids.4mib"]
    assert "class_ids" in table and f"≥ {goal.speedup:g}x" in table and f"≤ {goal.floor:g}x" in table
    assert "wildcard.floats_ids.4mib" in table and f"≤ {floor_only.floor:g}x" in table
    assert "| class_ids |" in md.read_text()


def test_a_disagreement_stops_the_run_before_any_timing():
    timed = []

    def wrong():
        timed.append(1)
        return [0, 1, 3]

    case = Case(id="broken", label="", native=wrong, reference=lambda: [0, 1, 2],
                floor=lambda: None, floor_label="", items=1, unit="B")
    with pytest.raises(Mismatch, match=r"broken: first difference at index 2: 3 \(native\) != 2"):
        measure(case, reps=3, target=1e-4)
    assert len(timed) == 1  # the verification call only


@pytest.mark.parametrize("collector", [False, True])
def test_the_collector_runs_only_for_cases_that_ask_and_is_left_as_it_was(collector):
    seen = set()

    def probe():
        seen.add(gc.isenabled())

    case = Case(id="probe", label="", native=probe, reference=probe, floor=probe, floor_label="",
                items=1, unit="call", collector=collector)
    was = gc.isenabled()
    try:
        for outer in (was, not was):
            (gc.enable if outer else gc.disable)()
            measure(case, reps=1, target=1e-4)
            assert gc.isenabled() == outer
    finally:
        (gc.enable if was else gc.disable)()
    assert seen == {collector}


def test_every_goal_belongs_to_a_workload_and_reaches_its_row():
    assert set(C.GOALS) <= set(ALL_IDS)
    results = B.run({"objects": ["class_ids"]}, TINY, reps=1, target=1e-4, log=quiet)
    goal = C.GOALS["class_ids"]
    assert (results[0].case.speedup_goal, results[0].case.floor_goal) == (goal.speedup, goal.floor)


def test_the_readme_section_is_replaced_from_one_run_and_the_rest_kept():
    results = B.run({"objects": ["class_ids"]}, TINY, reps=1, target=1e-4, log=quiet)
    machine = report.machine_info()
    section = report.readme_section(results, machine, 1, "./dev bench --write-docs")
    assert section.startswith(report.README_START) and section.rstrip().endswith(report.README_END)
    assert "| class_ids |" in section and "goals met" in section
    readme = f"# Title\n\n## Benchmark\n\n{report.README_START}\nold table\n{report.README_END}\n\n## After\n"
    updated = report.replace_readme_section(readme, section)
    assert "old table" not in updated and "| class_ids |" in updated
    assert updated.startswith("# Title\n\n## Benchmark\n\n") and updated.endswith(f"{report.README_END}\n\n## After\n")
    assert report.replace_readme_section(updated, section) == updated
    with pytest.raises(ValueError):
        report.replace_readme_section("# no section\n", section)


def test_write_docs_needs_a_full_run():
    with pytest.raises(SystemExit):
        B.main(["--write-docs", "--quick"])
