"""Deterministic workload generators for the benchmarks and differential tests.

Nothing is stored: every workload is rebuilt from ``random.Random(seed)``, so
the same arguments always give the same bytes.
"""

from __future__ import annotations

import random
import string
import struct
import uuid

from bench.reference import wildcard_compress, wildcard_decompress

__all__ = [
    "SEED",
    "record_stream",
    "parse_record_stream",
    "record_stream_by_layouts",
    "parse_counted_records",
    "wildcard_streams",
    "object_buffers",
    "search_buffer",
    "ABSENT_BYTE",
    "FIXED_WIDTH_FORMAT",
    "fixed_width_records",
    "counted_records",
]

SEED = 20240611

_BASIC_SCALARS = ("read_uint32", "read_int", "read_float", "read_double", "read_boolean")
_SCALARS = _BASIC_SCALARS + ("read_int64", "read_uint64")
# A peek at the next field, as a parser looks before it reads: the peek and
# the read that follows it.
_PEEKED = {"read_int": "peek_int", "read_uint32": "peek_u16", "read_boolean": "peek_byte"}

_ASCII = string.ascii_letters + string.digits + " _-./"
# BMP only, no surrogates: each character is a single UTF-16 unit.
_WIDE = _ASCII + "äöüßéèñçøåæœłžčšλπΣΩЖЯшщ中文字日本語한국어€™←→"

_name_rec = struct.Struct("<Ii").pack
_i32 = struct.Struct("<i").pack
_u32 = struct.Struct("<I").pack
_i64 = struct.Struct("<q").pack
_u64 = struct.Struct("<Q").pack
_f32 = struct.Struct("<f").pack
_f64 = struct.Struct("<d").pack
_f32_round = struct.Struct("<f")


def _names(rng: random.Random, count: int) -> list[str]:
    parts = ("Actor", "Item", "Quest", "Zone", "Crew", "Cargo", "Mod", "Tag", "Slot")
    return [
        f"/Data/{rng.choice(parts)}/{''.join(rng.choices(string.ascii_letters, k=rng.randint(4, 12)))}_{i}"
        for i in range(count)
    ]


def _record_stream(n_records: int, seed: int, every_read: bool = True):
    """The record stream together with the values a reader must return for it.

    Without ``every_read`` the records hold only names, strings and 32-bit
    scalars: the stream the wildcard benchmark compresses, kept as it was.
    """
    rng = random.Random(seed)
    names = _names(rng, 512)
    # Like the classes of a real save, records share a handful of layouts,
    # some of which peek before a read.
    scalars = _SCALARS if every_read else _BASIC_SCALARS
    layouts = []
    for _ in range(16):
        layout = []
        for method in (rng.choice(scalars) for _ in range(rng.randint(2, 8))):
            if every_read and method in _PEEKED and rng.randrange(4) == 0:
                layout.append(_PEEKED[method])
            layout.append(method)
        layouts.append(tuple(layout))
    interned: dict[tuple[str, ...], tuple[str, ...]] = {}
    out: list[bytes] = []
    schema: list[tuple[str, ...]] = []
    values: list = []
    for _ in range(n_records):
        fields = ["read_name", "read_string"]
        name_id = rng.randrange(len(names))
        out.append(_name_rec(name_id, 0))
        values.append(names[name_id])

        text = "".join(rng.choices(_ASCII, k=rng.randint(5, 40)))
        raw = text.encode("ascii")
        out.append(_i32(len(raw) + 1) + raw + b"\0")
        values.append(text)

        if rng.randrange(5) == 0:
            fields.append("read_string")
            text = "".join(rng.choices(_WIDE, k=rng.randint(3, 30)))
            out.append(_i32(-(len(text) + 1)) + text.encode("utf-16-le") + b"\0\0")
            values.append(text)

        if every_read and rng.randrange(4) == 0:
            fields.append("read_uuid_as_string")
            raw = rng.randbytes(16)
            out.append(raw)
            values.append(str(uuid.UUID(bytes=raw)))

        if every_read and rng.randrange(8) == 0:
            fields.append("read_strings_array")
            texts = ["".join(rng.choices(_ASCII, k=rng.randint(3, 16))) for _ in range(rng.randint(1, 4))]
            out.append(_u32(len(texts)))
            for text in texts:
                raw = text.encode("ascii")
                out.append(_i32(len(raw) + 1) + raw + b"\0")
            values.append(texts)

        layout = rng.choice(layouts)
        fields.extend(layout)
        peeked = None
        for method in layout:
            if method.startswith("peek_"):
                peeked = method
                continue
            if method == "read_uint32":
                v = rng.getrandbits(rng.choice((8, 16, 32)))
                out.append(_u32(v))
            elif method == "read_int":
                v = rng.randint(-(2**31), 2**31 - 1)
                out.append(_i32(v))
            elif method == "read_int64":
                v = rng.randint(-(2**63), 2**63 - 1)
                out.append(_i64(v))
            elif method == "read_uint64":
                v = rng.getrandbits(rng.choice((16, 40, 64)))
                out.append(_u64(v))
            elif method == "read_float":
                raw = _f32(rng.uniform(-1e4, 1e4))
                v = _f32_round.unpack(raw)[0]
                out.append(raw)
            elif method == "read_double":
                v = rng.uniform(-1e9, 1e9)
                out.append(_f64(v))
            else:
                v = rng.random() < 0.5
                out.append(b"\1" if v else b"\0")
            if peeked is not None:  # the peek sees the start of the field just written
                first = out[-1]
                values.append({"peek_int": lambda: struct.unpack("<i", first)[0],
                               "peek_u16": lambda: struct.unpack_from("<H", first)[0],
                               "peek_byte": lambda: first[0]}[peeked]())
                peeked = None
            values.append(v)
        key = tuple(fields)
        schema.append(interned.setdefault(key, key))
    return b"".join(out), names, schema, values


def record_stream(n_records: int, seed: int = SEED):
    """``(data, names, schema)``: ``schema[i]`` is the tuple of reader method
    names that parses record ``i``; identical layouts share one tuple."""
    data, names, schema, _ = _record_stream(n_records, seed)
    return data, names, schema


def record_stream_by_layouts(layout, reader_class, data: bytes, names: list[str], schema):
    """A parse of the whole stream with one ``layout(*fields).read`` a record
    (``layout`` is ``Layout``) over a ``reader_class(data, names)``, the
    layouts made once: a callable that returns the records' tuples."""
    layouts = {id(fields): layout(*fields).read for fields in schema}
    plan = [layouts[id(fields)] for fields in schema]

    def parse() -> list:
        reader = reader_class(data, names)
        return [read(reader) for read in plan]

    return parse


def parse_counted_records(reader) -> list:
    """The records of counted_records, one call a field: a uint32 count, then
    that many (name, string, uint32) tuples."""
    read_name, read_string, read_uint32 = reader.read_name, reader.read_string, reader.read_uint32
    return [(read_name(), read_string(), read_uint32()) for _ in range(read_uint32())]


def parse_record_stream(reader, n_records: int, schema) -> list:
    """Parse the first ``n_records`` records with ``reader`` (which must carry
    the stream's name table) and return every value in stream order."""
    # Bind once per record layout (records of one layout share one tuple), so that
    # the loop costs little more than a call per field.
    layouts: dict[int, tuple] = {}
    for fields in schema[:n_records]:
        if id(fields) not in layouts:
            layouts[id(fields)] = tuple(getattr(reader, m) for m in fields)
    plan = [layouts[id(fields)] for fields in schema[:n_records]]
    return [read() for reads in plan for read in reads]


# ---------------------------------------------------------------------------

# int, float, uint32, double, bool: the record of fixed_width_records.
FIXED_WIDTH_FORMAT = "<ifId?"


def fixed_width_records(n_records: int, seed: int = SEED) -> bytes:
    """``n_records`` records of FIXED_WIDTH_FORMAT, back to back, with values of every range."""
    rng = random.Random(seed + 2)
    record = struct.Struct(FIXED_WIDTH_FORMAT).pack
    return b"".join(record(rng.randint(-(2**31), 2**31 - 1), rng.uniform(-1e4, 1e4), rng.getrandbits(32),
                           rng.uniform(-1e9, 1e9), rng.random() < 0.5) for _ in range(n_records))


def counted_records(n_records: int, seed: int = SEED) -> tuple[bytes, list[str]]:
    """``(data, names)``: a uint32 count, then that many records of a name ID
    (with its word), an ASCII string of 5 to 40 characters and a uint32."""
    rng = random.Random(seed + 3)
    names = [f"/Data/Entry/{i}" for i in range(512)]
    words = [bytes(rng.choices(b"abcdefghijklmnopqrstuvwxyz_", k=rng.randint(5, 40))) for _ in range(256)]
    body = b"".join(_name_rec(rng.randrange(len(names)), 0) + _i32(len(word) + 1) + word + b"\0"
                    + _u32(rng.getrandbits(32)) for word in rng.choices(words, k=n_records))
    return _u32(n_records) + body, names


# ---------------------------------------------------------------------------


def _small_int_arrays(rng: random.Random, size: int) -> bytes:
    """Counted arrays of small integers: mostly zero bytes, so token-dense."""
    out = bytearray()
    small = (0, 0, 0, 1, 1, 2, 3, 4, 5, 7, 8, 12, 15, 16, 31, 64, 100, 255, 300, -1, -2)
    while len(out) < size:
        count = rng.randint(16, 256)
        width = rng.choice(("<i", "<i", "<i", "<h", "<q"))
        out += _u32(count)
        out += struct.pack(f"<{count}{width[1]}", *rng.choices(small, k=count))
    return bytes(out[:size])


def _floats_and_ids(rng: random.Random, size: int) -> bytes:
    """Float vectors and identifiers: few zero bytes, so literal-heavy."""
    out = bytearray()
    while len(out) < size:
        n = rng.randint(3, 16)
        out += struct.pack(f"<{n}f", *(rng.uniform(-1000.0, 1000.0) for _ in range(n)))
        uid = bytearray(rng.randbytes(16))
        uid[6] = uid[6] & 0x0F | 0x40
        uid[8] = uid[8] & 0x3F | 0x80
        out += uid
    return bytes(out[:size])


def _texts(rng: random.Random, size: int) -> bytes:
    """Length-prefixed texts of 40 to 600 characters: one zero run per text,
    so mostly windows of literals alone."""
    words = ("the", "crew", "cargo", "hold", "north", "quest", "log", "entry", "signal", "beacon", "drift", "station")
    out = bytearray()
    while len(out) < size:
        text = " ".join(rng.choices(words, k=rng.randint(8, 100)))[: rng.randint(40, 600)].encode()
        out += _u32(len(text)) + text
    return bytes(out[:size])


def wildcard_streams(seed: int = SEED, *, size: int = 1 << 20, names=None):
    """``{name: (plain, compressed)}`` for four payloads of ``size`` bytes, or
    for those of them in ``names``."""
    rng = random.Random(seed)
    records = _record_stream(size // 48 + 1, rng.getrandbits(32), every_read=False)[0][:size]
    streams = {}
    for name, plain in (
        ("records", records),
        ("small_ints", _small_int_arrays(rng, size)),
        ("floats_ids", _floats_and_ids(rng, size)),
        ("texts", _texts(rng, size)),
    ):
        if names is not None and name not in names:
            continue
        packed = wildcard_compress(plain)
        if wildcard_decompress(packed) != plain:
            raise RuntimeError(f"wildcard round trip failed for {name}")
        streams[name] = (plain, packed)
    return streams


# ---------------------------------------------------------------------------


def object_buffers(n: int = 10000, seed: int = SEED):
    """``(objects, patterns)``: ``n`` objects of 50..2000 bytes, each led by a
    name record, with a few needles planted.

    The third needle is also planted across object boundaries (its head at
    the end of one object, its tail being the next object's name id), which a
    scan over concatenated objects must not count.
    """
    rng = random.Random(seed)
    straddle_id = 7
    needles = [rng.randbytes(8), rng.randbytes(12), rng.randbytes(4) + _u32(straddle_id)]
    objects: list[bytes] = []
    straddle_next = False
    for _ in range(n):
        name_id = straddle_id if straddle_next else rng.randrange(512)
        length = rng.randint(50, 2000)
        body = bytearray(_name_rec(name_id, 0) + rng.randbytes(length - 8))
        r = rng.random()
        if r < 0.015:
            needle = needles[int(r / 0.005)]
            at = rng.randrange(8, length - len(needle) + 1)
            body[at : at + len(needle)] = needle
        straddle_next = rng.random() < 0.005
        if straddle_next:
            body[-4:] = needles[2][:4]
        objects.append(bytes(body))
    return objects, needles


# A byte value that the search buffer never holds: a memchr for it passes over
# the whole buffer, the very object the searches scan.
ABSENT_BYTE = 0xA5


def search_buffer(seed: int = SEED, *, size: int = 16 << 20):
    """A random buffer with planted needles, without the byte ABSENT_BYTE.

    Returns ``{"buffer", "needles", "absent"}``: ``needles`` maps
    ``sparse4``/``sparse16`` (one per 64 KiB) and ``dense4``/``dense16`` (one
    per 64 bytes) to the needle; ``absent`` holds three needles (4, 16 and 18
    bytes) that occur nowhere in the buffer. No needle holds ABSENT_BYTE.
    """
    rng = random.Random(seed)
    gone = bytes([ABSENT_BYTE])
    buf = bytearray(rng.randbytes(size).replace(gone, bytes([ABSENT_BYTE ^ 0xFF])))
    needles = {}
    for name, length in (("dense16", 16), ("dense4", 4), ("sparse16", 16), ("sparse4", 4)):
        while True:
            needle = rng.randbytes(length)
            if needle not in needles.values() and gone not in needle:
                break
        needles[name] = needle
    # Fixed slots in each 64-byte block keep the plants from overlapping:
    # dense16 at 0, dense4 at 20, sparse16 at 32, sparse4 at 52.
    d16, d4 = needles["dense16"], needles["dense4"]
    for off in range(0, size - 63, 64):
        buf[off : off + 16] = d16
        buf[off + 20 : off + 24] = d4
    chunk = 64 << 10
    for base in range(0, size - chunk + 1, chunk):
        off = base + 64 * rng.randrange(chunk // 64)
        buf[off + 32 : off + 48] = needles["sparse16"]
        buf[off + 52 : off + 56] = needles["sparse4"]
    buffer = bytes(buf)
    absent = []
    for length in (4, 16, 18):
        needle = rng.randbytes(length)
        while needle in buffer or gone in needle:
            needle = rng.randbytes(length)
        absent.append(needle)
    return {"buffer": buffer, "needles": needles, "absent": absent}
