"""Fast native reader and scanners for ORVEN save data."""

__version__ = "0.1.0"

from tolvern_fast._native import *  # noqa: F401,F403
from tolvern_fast._native import __all__  # noqa: F401
