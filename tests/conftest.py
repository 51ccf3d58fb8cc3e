import pathlib
import sys

from hypothesis import HealthCheck, given, settings, strategies as st

# The benchmark's pure-Python reference serves the tests as an oracle. The checkout goes
# last on the path, so that an installed tolvern_fast, where there is one, is what is tested.
sys.path.append(str(pathlib.Path(__file__).resolve().parent.parent))

# How fast examples are made and run depends on the machine and its load, not on the
# code: no example has a deadline and slow generation is no failure. The examples stay
# random; a failing one is printed with the blob that replays it.
settings.register_profile(
    "tolvern", deadline=None, suppress_health_check=[HealthCheck.too_slow], print_blob=True
)
settings.load_profile("tolvern")


def pytest_collection_finish(session):
    # Hypothesis reads the source of every module it takes for the project's own at its
    # first draw of the run, and on Debian's layout that includes pytest's and its
    # plugins' (they live outside sysconfig's purelib): about a hundred files, a second
    # or more, that whichever property test came first would pay. Paying it here, once
    # every test module is imported, keeps it out of every test's examples.
    @settings(max_examples=1, database=None)
    @given(st.integers())
    def first_draw(_):
        pass

    first_draw()
