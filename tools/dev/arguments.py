"""Checks the arguments that ./dev hands to a program of this tree with that program's
own parser, before ./dev builds or installs anything for it.

Usage: python arguments.py PROGRAM [ARGS...], PROGRAM one of bench, bench-wheel, mutate.
Exits 0 when the program takes the arguments, and 2 with its usage when it does not;
--help prints its options.
"""

import importlib
import sys
from pathlib import Path

REPO = Path(__file__).resolve().parents[2]

# program: (the folder its module is imported from, the module, its parser's maker, its name in ./dev)
PARSERS = {
    "bench": (REPO, "bench.run", "_parser", "./dev bench"),
    "bench-wheel": (REPO / "tools" / "dist", "bench_wheel", "parser", "./dev bench --wheel"),
    "mutate": (REPO / "tools", "mutate", "parser", "./dev mutate"),
}


def main() -> None:
    folder, module, maker, prog = PARSERS[sys.argv[1]]
    sys.path.insert(0, str(folder))
    parser = getattr(importlib.import_module(module), maker)()
    parser.prog = prog
    parser.parse_args(sys.argv[2:])


if __name__ == "__main__":
    main()
