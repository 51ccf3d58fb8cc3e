"""Runs code in a child of the interpreter under test: for cases that change the
whole process (allocation hooks, a replaced constructor) or could crash it."""

import subprocess
import sys
import textwrap


# Only a guard against a child that hangs: no child is expected to come near it, on
# any machine, under any load, sanitized or not.
HANG_GUARD_SECONDS = 1800


def run_child(code):
    """Runs `code`, dedented, with `python -P -c`; the child must exit with status 0."""
    child = subprocess.run([sys.executable, "-P", "-c", textwrap.dedent(code)],
                           capture_output=True, text=True, timeout=HANG_GUARD_SECONDS)
    assert child.returncode == 0, f"exit status {child.returncode}\n{child.stdout[-2000:]}\n{child.stderr[-4000:]}"
    return child


# For a child's script: the module's execution step run on a new module object
# of `spec` (which the script defines, with _testcapi imported) while the
# allocations from `start` to `stop` fail (0: every one from `start` on).
EXECUTION_STEP = r"""

def execution_step(start, stop):
    module = spec.loader.create_module(spec)
    _testcapi.set_nomemory(start, stop)
    try:
        spec.loader.exec_module(module)
    except BaseException as e:
        return e
    finally:
        _testcapi.remove_mem_hooks()
    return module
"""
