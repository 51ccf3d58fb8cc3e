"""A host that parses with the native reader where tolvern_fast is installed and
with its own pure-Python parser where it is not: one code path serves both.

Here the benchmark's reference reader stands in for the host's parser; a host
imports its own BaseValueParser and module functions instead.
"""

import struct

try:
    from tolvern_fast import FastBinaryReader as Reader, find_all_patterns
except ImportError:  # the package is missing: the same interface in pure Python
    from bench.reference import BaseValueParser as Reader, find_all_patterns


def read_property(reader):
    """A name, a string and a uint32: the same calls whichever reader it is given."""
    return reader.read_name(), reader.read_string(), reader.read_uint32()


data = struct.pack("<Ii", 1, 0) + struct.pack("<i", 6) + b"hello\0" + struct.pack("<I", 7)
print(Reader.__name__, read_property(Reader(data, ["None", "Health"])), find_all_patterns(data, b"l"))
