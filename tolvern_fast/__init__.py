"""Fast native reader and scanners for ORVEN save data."""

__version__ = "0.1.0"

# Named one by one, not taken from the native module at run time, so that type
# checkers see what `from tolvern_fast import *` gives.
from tolvern_fast._native import (
    FastBinaryReader,
    batch_extract_class_ids,
    contains_any_pattern,
    filter_objects_by_patterns,
    find_all_patterns,
    read_name_id_at,
    wildcard_decompress,
)
from tolvern_fast._layout import Layout

__all__ = [
    "FastBinaryReader",
    "wildcard_decompress",
    "find_all_patterns",
    "contains_any_pattern",
    "read_name_id_at",
    "batch_extract_class_ids",
    "filter_objects_by_patterns",
    "Layout",
]
