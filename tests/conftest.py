import pathlib
import sys

# The benchmark's pure-Python reference serves the tests as an oracle. The checkout goes
# last on the path, so that an installed tolvern_fast, where there is one, is what is tested.
sys.path.append(str(pathlib.Path(__file__).resolve().parent.parent))
