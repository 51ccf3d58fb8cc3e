"""The execution step run again on new module objects, once the module is
loaded, with the allocator failing: an allocation that fails ends the step in
MemoryError, except the growth of `__all__`, which is the internal failure
(made on the spot, after a first attempt at making its class failed too).
Each sweep runs in a child, where the hooks cannot disturb other tests."""

import pytest
from child_process import EXECUTION_STEP, run_child

from tolvern_fast import _native as m

pytest.importorskip("_testcapi")

SWEEPS = r"""
import importlib.util, _testcapi
import tolvern_fast._native as m

spec = importlib.util.find_spec("tolvern_fast._native")

""" + EXECUTION_STEP + r"""


def filled(outcome):
    return getattr(outcome, "__all__", None) == m.__all__


# Every allocation from k on fails: making the internal-failure class fails with the append.
for k in range(500):
    outcome = execution_step(k, 0)
    if filled(outcome):
        break
    assert type(outcome) is MemoryError, (k, outcome)
else:
    raise AssertionError("the step never had all it needed")
# Allocation k alone fails: the names that no growth of __all__ comes with end in MemoryError.
appends = []
for k in range(500):
    outcome = execution_step(k, k + 1)
    if type(outcome).__name__ == "NativeFailure":
        appends.append(str(outcome).removeprefix("could not append __name__ to __all__: "))
    else:
        assert type(outcome) is MemoryError or filled(outcome), (k, outcome)
print(appends)
"""


def test_only_the_growth_of_all_is_an_internal_failure():
    appends = eval(run_child(SWEEPS).stdout)
    exports = m.__all__
    # The list grows less often than names join it, each failed growth once, in order.
    assert appends and set(appends) <= set(exports) and len(appends) < len(exports)
    assert appends == sorted(set(appends), key=exports.index)
