import pathlib
import sys

from hypothesis import HealthCheck, settings

# The benchmark's pure-Python reference serves the tests as an oracle. The checkout goes
# last on the path, so that an installed tolvern_fast, where there is one, is what is tested.
sys.path.append(str(pathlib.Path(__file__).resolve().parent.parent))

# How fast examples are made and run depends on the machine and its load, not on the
# code: no example has a deadline and slow generation is no failure. (The first draw of
# a run is the slowest: Hypothesis then reads the source of every module it takes for
# the project's own, and on Debian's layout that includes pytest's and its plugins',
# about a hundred files, a second or more under load.) The examples stay random; a
# failing one is printed with the blob that replays it.
settings.register_profile(
    "tolvern", deadline=None, suppress_health_check=[HealthCheck.too_slow], print_blob=True
)
settings.load_profile("tolvern")
