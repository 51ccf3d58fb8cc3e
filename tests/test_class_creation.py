"""The classes made once per process, where the interpreter's allocator fails
while they are made: the failure ends that call, and a later call makes the
class after all. Each case runs in a child, where nothing has made them yet.

FastBinaryReader is made by the first import: where it cannot be, the import
fails with RuntimeError caused by the MemoryError. The internal-failure class
is made when the first internal failure is raised (here an append to
`__all__` that runs out of memory in the execution step)."""

import pytest
from child_process import EXECUTION_STEP, run_child

pytest.importorskip("_testcapi")

PRELUDE = r"""
import importlib.machinery, importlib.util, os
import _testcapi

# The extension's file, found without importing the package (which imports the module).
package = importlib.util.find_spec("tolvern_fast").submodule_search_locations[0]
path = next(p for p in (os.path.join(package, "_native" + suffix) for suffix in importlib.machinery.EXTENSION_SUFFIXES)
            if os.path.exists(p))
spec = importlib.util.spec_from_file_location("tolvern_fast._native", path)

""" + EXECUTION_STEP

READER_CLASS = PRELUDE + r"""
INITIALIZING = "An error occurred while initializing class FastBinaryReader"
refused = 0
for k in range(5000):
    outcome = execution_step(k, k + 1)
    if type(outcome) is RuntimeError:
        assert str(outcome) == INITIALIZING and type(outcome.__cause__) is MemoryError, (k, outcome)
        refused += 1
    elif type(outcome) is not MemoryError:
        break
assert outcome.FastBinaryReader(b"abc").size() == 3, outcome
print(refused)
"""

INTERNAL_FAILURE_CLASS = PRELUDE + r"""
execution_step(0, 0)  # the class FastBinaryReader made, and the extension loaded, with memory to spare
# Every allocation from k on fails: at the k of the append, so does making the internal-failure class.
for k in range(1000):
    outcome = execution_step(k, 0)
    if type(outcome) is not MemoryError:
        break
assert outcome.__all__, outcome  # from this k on, the step had all it needed
# Only allocation k fails: at the append, the class is made and the internal failure raised.
raised = [e for e in (execution_step(k, k + 1) for k in range(1000)) if type(e).__name__ == "NativeFailure"]
assert raised and all(str(e).startswith("could not append __name__ to __all__") for e in raised), raised
assert len({type(e) for e in raised}) == 1
print(len(raised))
"""


# Making a class takes dozens of allocations: a failure of each is the class's
# (63 here), while one failing only as the class is kept gives MemoryError.
@pytest.mark.parametrize(("child", "fewest"), [(READER_CLASS, 10), (INTERNAL_FAILURE_CLASS, 1)],
                         ids=["FastBinaryReader", "internal failure"])
def test_a_class_that_could_not_be_made_is_made_by_a_later_call(child, fewest):
    assert int(run_child(child).stdout) >= fewest
