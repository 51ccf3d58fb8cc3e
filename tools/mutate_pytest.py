"""A pytest plugin that ./dev mutate loads into the suite (-p mutate_pytest): every
mutant meets the same examples, and hypothesis's own time limit per example,
which a machine busy with many mutants could exceed, fails no test."""

from hypothesis import settings

settings.register_profile("mutate", derandomize=True, database=None, deadline=None)
settings.load_profile("mutate")
