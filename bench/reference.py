"""Pure-Python reader and scanners for ORVEN save data.

This is the straightforward host-side implementation: it serves as the oracle
for differential tests of ``tolvern_fast._native`` and as the baseline in the
benchmarks, so it is written to be both obviously correct and as fast as plain
Python gets (bound ``struct`` unpackers, C-level bytes methods, no per-byte
loops on hot paths).
"""

from __future__ import annotations

import re
import struct
from bisect import bisect_right
from itertools import accumulate

__all__ = [
    "BaseValueParser",
    "read_name_id_at",
    "batch_extract_class_ids",
    "find_all_patterns",
    "contains_any_pattern",
    "filter_objects_by_patterns",
    "filter_objects_by_patterns_simple",
    "wildcard_decompress",
    "wildcard_compress",
]

_i32 = struct.Struct("<i").unpack_from
_u32 = struct.Struct("<I").unpack_from
_u16 = struct.Struct("<H").unpack_from
_i16 = struct.Struct("<h").unpack_from
_u64 = struct.Struct("<Q").unpack_from
_i64 = struct.Struct("<q").unpack_from
_f32 = struct.Struct("<f").unpack_from
_f64 = struct.Struct("<d").unpack_from

# Positions are unsigned 64-bit on the native side; skipping saturates there.
_POS_MAX = 2**64 - 1


class BaseValueParser:
    """Forward cursor over little-endian save data.

    Every read checks ``position + count <= size`` before touching the buffer;
    a failed check raises ``IndexError`` and leaves ``position`` unchanged.
    """

    __slots__ = ("position", "_data", "_size", "_names")

    def __init__(self, data: bytes, name_table: list[str] | None = None) -> None:
        if type(data) is not bytes:
            # Slices must come back as bytes, whatever buffer we were handed.
            data = bytes(data)
        self._data = data
        self._size = len(data)
        self.position = 0
        self._names = None if name_table is None else list(name_table)

    # -- helpers ----------------------------------------------------------

    def _underflow(self, count: int):
        pos = self.position
        available = self._size - pos
        if available < 0:
            available = 0
        raise IndexError(
            f"Buffer underflow: need {count} bytes at position {pos}, "
            f"but only {available} available"
        )

    # -- cursor -----------------------------------------------------------

    def size(self) -> int:
        return self._size

    def has_more(self) -> bool:
        return self.position < self._size

    def skip_bytes(self, count: int) -> None:
        if count < 0:
            raise OverflowError("can't convert negative int to unsigned")
        pos = self.position + count
        self.position = pos if pos <= _POS_MAX else _POS_MAX

    def set_name_table(self, names) -> None:
        self._names = list(names)

    # -- fixed-size values ------------------------------------------------

    def read_int(self) -> int:
        pos = self.position
        end = pos + 4
        if end > self._size:
            self._underflow(4)
        self.position = end
        return _i32(self._data, pos)[0]

    def read_uint32(self) -> int:
        pos = self.position
        end = pos + 4
        if end > self._size:
            self._underflow(4)
        self.position = end
        return _u32(self._data, pos)[0]

    def read_uint16(self) -> int:
        pos = self.position
        end = pos + 2
        if end > self._size:
            self._underflow(2)
        self.position = end
        return _u16(self._data, pos)[0]

    def read_short(self) -> int:
        pos = self.position
        end = pos + 2
        if end > self._size:
            self._underflow(2)
        self.position = end
        return _i16(self._data, pos)[0]

    def read_uint64(self) -> int:
        pos = self.position
        end = pos + 8
        if end > self._size:
            self._underflow(8)
        self.position = end
        return _u64(self._data, pos)[0]

    def read_int64(self) -> int:
        pos = self.position
        end = pos + 8
        if end > self._size:
            self._underflow(8)
        self.position = end
        return _i64(self._data, pos)[0]

    def read_byte(self) -> int:
        pos = self.position
        if pos >= self._size:
            self._underflow(1)
        self.position = pos + 1
        return self._data[pos]

    read_unsigned_byte = read_byte

    def read_float(self) -> float:
        pos = self.position
        end = pos + 4
        if end > self._size:
            self._underflow(4)
        self.position = end
        return _f32(self._data, pos)[0]

    def read_double(self) -> float:
        pos = self.position
        end = pos + 8
        if end > self._size:
            self._underflow(8)
        self.position = end
        return _f64(self._data, pos)[0]

    def read_boolean(self) -> bool:
        pos = self.position
        if pos >= self._size:
            self._underflow(1)
        self.position = pos + 1
        return self._data[pos] != 0

    def read_bytes(self, count: int) -> bytes:
        pos = self.position
        end = pos + count
        if end > self._size or count < 0:
            if count < 0:
                raise OverflowError("can't convert negative int to unsigned")
            self._underflow(count)
        self.position = end
        return self._data[pos:end]

    def peek_int(self) -> int:
        pos = self.position
        if pos + 4 > self._size:
            self._underflow(4)
        return _i32(self._data, pos)[0]

    def peek_byte(self) -> int:
        pos = self.position
        if pos >= self._size:
            self._underflow(1)
        return self._data[pos]

    def peek_u16(self) -> int:
        pos = self.position
        if pos + 2 > self._size:
            self._underflow(2)
        return _u16(self._data, pos)[0]

    # -- composite values -------------------------------------------------

    def read_string(self) -> str | None:
        pos = self.position
        size = self._size
        if pos + 4 > size:
            self._underflow(4)
        data = self._data
        length = _i32(data, pos)[0]
        pos += 4
        if length > 0:
            end = pos + length
            if end > size:
                self.position = pos
                self._underflow(length)
            self.position = end
            # The last byte is the terminator and is never looked at.
            return data[pos : end - 1].decode("utf-8", "replace")
        if length == 0:
            self.position = pos
            return None
        count = -2 * length
        end = pos + count
        if end > size:
            self.position = pos
            self._underflow(count)
        self.position = end
        return data[pos : end - 2].decode("utf-16-le", "replace")

    def read_name(self, default: str | None = None) -> str:
        names = self._names
        if names is not None:
            pos = self.position
            end = pos + 8
            if end <= self._size:
                name_id = _u32(self._data, pos)[0]
                if name_id < len(names):
                    self.position = end
                    return names[name_id]
            return self._read_name_slow(names, default)
        s = self.read_string()
        if s is not None:
            return s
        if default is not None:
            return default
        raise ValueError("Name is None and no default provided")

    def _read_name_slow(self, names: list[str], default: str | None) -> str:
        # Unknown id or a record cut short: the id is consumed before the
        # lookup and before the trailing int32 is checked.
        name_id = self.read_uint32()
        if name_id < len(names):
            name = names[name_id]
        elif default is not None:
            name = default
        else:
            raise ValueError(f"Name with id {name_id} not found")
        self.read_int()
        return name

    def read_uuid_as_string(self) -> str:
        pos = self.position
        end = pos + 16
        if end > self._size:
            self._underflow(16)
        self.position = end
        h = self._data[pos:end].hex()
        return f"{h[:8]}-{h[8:12]}-{h[12:16]}-{h[16:20]}-{h[20:]}"

    def read_bytes_as_hex(self, count: int) -> str:
        return self.read_bytes(count).hex(" ").upper()

    def read_strings_array(self) -> list[str]:
        count = self.read_uint32()
        read_string = self.read_string
        out = []
        append = out.append
        # No preallocation: the count is untrusted and the loop stops at the
        # first underflow anyway.
        for _ in range(count):
            s = read_string()
            if s is not None:
                append(s)
        return out


# ---------------------------------------------------------------------------
# Object-level helpers


def read_name_id_at(data: bytes, position: int) -> tuple[int, int]:
    """Name id of the name record at ``position`` and the offset just past it."""
    if position + 8 > len(data):
        raise IndexError("Buffer underflow reading name ID")
    return _u32(data, position)[0], position + 8


def batch_extract_class_ids(objects) -> list[tuple[int, int]]:
    """``(name_id, index)`` for every object long enough to hold a name record."""
    return [(_u32(o, 0)[0], i) for i, o in enumerate(objects) if len(o) >= 8]


# ---------------------------------------------------------------------------
# Byte-pattern search


def find_all_patterns(data: bytes, pattern: bytes) -> list[int]:
    """Offsets of every (possibly overlapping) occurrence of ``pattern``."""
    if not pattern:
        return list(range(len(data) + 1))
    out = []
    append = out.append
    find = data.find
    p = find(pattern)
    while p >= 0:
        append(p)
        p = find(pattern, p + 1)
    return out


def contains_any_pattern(data: bytes, patterns) -> bool:
    for p in patterns:
        if p in data:
            return True
    return False


def filter_objects_by_patterns_simple(objects, patterns) -> list[int]:
    patterns = list(patterns)
    return [i for i, o in enumerate(objects) if any(p in o for p in patterns)]


def filter_objects_by_patterns(objects, patterns) -> list[int]:
    """Indices of the objects containing any of ``patterns``, ascending.

    One ``find`` pass per pattern over the concatenated objects instead of
    ``len(objects) * len(patterns)`` ``in`` tests. A hit is attributed to the
    object it starts in and only counts if it also ends there; either way the
    search resumes at the next object, as nothing more can be learned from
    the current one.
    """
    objects = objects if isinstance(objects, (list, tuple)) else list(objects)
    patterns = list(dict.fromkeys(map(bytes, patterns)))
    if not objects or not patterns:
        return []
    if b"" in patterns:
        return list(range(len(objects)))
    joined = b"".join(objects)
    ends = list(accumulate(map(len, objects)))
    find = joined.find
    hits = set()
    add = hits.add
    for pattern in patterns:
        m = len(pattern)
        p = find(pattern)
        while p >= 0:
            i = bisect_right(ends, p)
            end = ends[i]
            if p + m <= end:
                add(i)
            p = find(pattern, end)
    return sorted(hits)


# ---------------------------------------------------------------------------
# Wildcard compression
#
#   00..EF        literal byte
#   F0 x          x
#   F1 x          (F0 | x >> 4), (F0 | x & 0F)
#   F2..FE        (byte & 0F) zero bytes
#   FF a b        00 00 00 a 00 00 00 b 00 00 00
#
# A trailing lone F0/F1 is dropped; FF needs both of its operand bytes.

_FF_EOF = "Unexpected end of stream after 0xFF"


class _TokenTable(dict):
    """Control token -> decoded bytes; FF tokens are filled in on first use."""

    __slots__ = ()

    def __missing__(self, token: bytes) -> bytes:
        if len(token) != 3:
            # Only FF tokens are absent, and only a truncated one is short.
            raise ValueError(_FF_EOF)
        out = b"\0\0\0" + token[1:2] + b"\0\0\0" + token[2:3] + b"\0\0\0"
        self[token] = out
        return out


def _build_token_table() -> _TokenTable:
    table = _TokenTable()
    for x in range(256):
        table[bytes((0xF0, x))] = bytes((x,))
        table[bytes((0xF1, x))] = bytes((0xF0 | x >> 4, 0xF0 | x & 0x0F))
    table[b"\xf0"] = b""
    table[b"\xf1"] = b""
    for b in range(0xF2, 0xFF):
        table[bytes((b,))] = bytes(b & 0x0F)
    return table


_TOKENS = _build_token_table()
# Every byte >= F0 starts a token, so whatever lies between two matches is a
# literal run. A single leading class lets the engine skip literal runs in C;
# the lookbehinds then pick the operand count. The optional operands let
# truncated tokens at the end match too.
_split_tokens = re.compile(
    rb"([\xf0-\xff](?:(?<=[\xf0\xf1]).?|(?<=\xff).{0,2}|))", re.DOTALL
).split


def wildcard_decompress(data: bytes) -> bytes:
    # split() alternates literal runs and tokens; the tokens are decoded with
    # a C-level map over the table and everything is joined in one go.
    pieces = _split_tokens(data)
    pieces[1::2] = map(_TOKENS.__getitem__, pieces[1::2])
    return b"".join(pieces)


# Leftmost-first alternation gives the greedy choice: long zero runs beat the
# framed pair (one byte instead of three), the framed pair beats short runs.
_ENCODE = re.compile(
    rb"\x00{11,14}|\x00\x00\x00(.)\x00\x00\x00(.)\x00\x00\x00|\x00{2,14}|[\xf0-\xff]{1,2}",
    re.DOTALL,
)


def _encode_token(m: re.Match) -> bytes:
    s = m.group()
    b = s[0]
    if b == 0:
        if len(s) == 11 and m.start(1) >= 0:
            return b"\xff" + m.group(1) + m.group(2)
        return bytes((0xF0 | len(s),))
    if len(s) == 2:
        return bytes((0xF1, (b & 0x0F) << 4 | (s[1] & 0x0F)))
    return b"\xf0" + s


def wildcard_compress(data: bytes) -> bytes:
    return _ENCODE.sub(_encode_token, data)
