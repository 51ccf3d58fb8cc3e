"""Build a reader over a few bytes of save data and read values off it."""

import struct

from tolvern_fast import FastBinaryReader, find_all_patterns, wildcard_decompress

data = (
    struct.pack("<Ii", 1, 0)            # a name-ID record: name 1 of the table
    + struct.pack("<i", 6) + b"hello\x00"  # a length-prefixed UTF-8 string
    + struct.pack("<fI?", 0.5, 7, True)
    + bytes.fromhex("00112233445566778899aabbccddeeff")
)

reader = FastBinaryReader(data, name_table=["None", "PlayerState"])
print("name:  ", reader.read_name())
print("string:", reader.read_string())
print("float: ", reader.read_float(), " uint32:", reader.read_uint32(), " bool:", reader.read_boolean())
print("uuid:  ", reader.read_uuid_as_string())
print("left:  ", reader.has_more(), "at position", reader.position, "of", reader.size())

try:
    reader.read_int()
except IndexError as error:
    print("error: ", error)

print("found: ", find_all_patterns(b"abcabcab", b"ab"))
print("plain: ", wildcard_decompress(b"\x07\xff\x05\x07\x01").hex(" "))
