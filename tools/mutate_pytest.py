"""A pytest plugin that ./dev mutate loads into the suite (-p mutate_pytest): every
mutant meets the same examples, and hypothesis's own time limit per example,
which a machine busy with many mutants could exceed, fails no test.

Two variables of the environment, both optional, make a mutant's run short:
  TOLVERN_MUTATE_FIRST      "tests/test_x.py::name": that test (every parameter
                            of it) runs first, as the one that last killed a
                            mutant of the same source most likely kills this one;
  TOLVERN_MUTATE_LIMITS     a JSON file {"limits": {node id: seconds},
                            "default": seconds}, and TOLVERN_MUTATE_WATCHDOG_LOG
                            a file: a test that runs past its limit ends the run
                            (exit status 1) and the file names it, so a mutant
                            that hangs costs one test's limit rather than the
                            whole suite's.
"""

import faulthandler
import json
import os

import pytest
from hypothesis import settings

settings.register_profile("mutate", derandomize=True, database=None, deadline=None)
settings.load_profile("mutate")

_first = os.environ.get("TOLVERN_MUTATE_FIRST")
_watchdog = json.load(open(os.environ["TOLVERN_MUTATE_LIMITS"])) if "TOLVERN_MUTATE_LIMITS" in os.environ else None
_log = open(os.environ["TOLVERN_MUTATE_WATCHDOG_LOG"], "w") if _watchdog else None


def _is_first(item):
    path, _, name = _first.partition("::")
    return item.nodeid.startswith(path + "::") and getattr(item, "originalname", item.name) == name


def pytest_collection_modifyitems(items):
    if _first:
        items.sort(key=lambda item: not _is_first(item))  # stable: the rest keep their order


@pytest.hookimpl(hookwrapper=True)
def pytest_runtest_protocol(item, nextitem):
    if _log is None:
        yield
        return
    limit = _watchdog["limits"].get(item.nodeid, _watchdog["default"])
    _log.seek(0)
    _log.truncate()
    _log.write(f"{item.nodeid} ran past its limit of {limit:.0f} s\n")
    _log.flush()
    # The watchdog thread needs no lock of the interpreter's: a test stuck in C code ends too.
    faulthandler.dump_traceback_later(limit, exit=True, file=_log)
    try:
        yield
    finally:
        faulthandler.cancel_dump_traceback_later()
