"""Runs code in a child of the interpreter under test: for cases that change the
whole process (allocation hooks, a replaced constructor) or could crash it."""

import subprocess
import sys
import textwrap


def run_child(code, timeout=300):
    """Runs `code`, dedented, with `python -P -c`; the child must exit with status 0."""
    child = subprocess.run([sys.executable, "-P", "-c", textwrap.dedent(code)],
                           capture_output=True, text=True, timeout=timeout)
    assert child.returncode == 0, f"exit status {child.returncode}\n{child.stdout[-2000:]}\n{child.stderr[-4000:]}"
    return child
