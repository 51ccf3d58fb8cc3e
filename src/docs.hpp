// Every callable's documentation: its text signature, "--", an empty line, then
// the docstring, from which the interpreter derives __text_signature__ and __doc__.
#pragma once

namespace tolvern::docs {

// Adjacent string literals join at compile time, so both arguments must be literals, and a comma
// inside one does not split it. TOLVERN_DOC("size($self)", "Total size of the buffer.") becomes
// "size($self)\n--\n\nTotal size of the buffer.". The interpreter looks for exactly this separator
// after the closing parenthesis. With another one, __text_signature__ would be None and the
// signature line would stay in __doc__.
#define TOLVERN_DOC(signature, text) signature "\n--\n\n" text

inline constexpr const char* module = "Python module definition.";

// A class signature starts with the class's own name and has no $self. The name must equal the
// last part of the type's name, or the interpreter does not recognise the line as a signature.
inline constexpr const char* reader = TOLVERN_DOC(
    "FastBinaryReader(data, name_table=None)",
    "Fast binary reader for ORVEN save files.\n\nMirrors the Python `BaseValueParser` interface for seamless integration.");
// A property's docstring is used whole, so a signature put here would show up in __doc__.
inline constexpr const char* position = "Current read position in the buffer.";
// The $ marks the parameter that is already bound, so inspect.signature leaves it out for a method
// taken from an instance.
inline constexpr const char* size = TOLVERN_DOC("size($self)", "Total size of the buffer.");
inline constexpr const char* has_more = TOLVERN_DOC("has_more($self)", "Returns True if there are more bytes to read.");
// Differs from read_uint32 only in how the four bytes are interpreted: FF FF FF FF is -1 here and
// 4294967295 there.
inline constexpr const char* read_int = TOLVERN_DOC("read_int($self)", "Read a signed 32-bit integer (little-endian).");
inline constexpr const char* read_uint32 =
    TOLVERN_DOC("read_uint32($self)", "Read an unsigned 32-bit integer (little-endian).");
inline constexpr const char* read_uint16 =
    TOLVERN_DOC("read_uint16($self)", "Read an unsigned 16-bit integer (little-endian).");
inline constexpr const char* read_uint64 =
    TOLVERN_DOC("read_uint64($self)", "Read an unsigned 64-bit integer (little-endian).");
inline constexpr const char* read_int64 = TOLVERN_DOC("read_int64($self)", "Read a signed 64-bit integer (little-endian).");
inline constexpr const char* read_short = TOLVERN_DOC("read_short($self)", "Read a signed 16-bit integer (little-endian).");
inline constexpr const char* read_byte = TOLVERN_DOC("read_byte($self)", "Read a single byte.");
// Layout fields map both names to one unsigned read, so the byte FF gives 255 under either, not
// -1.
inline constexpr const char* read_unsigned_byte = TOLVERN_DOC(
    "read_unsigned_byte($self)", "Read a single byte as an unsigned value (the same as read_byte in this implementation).");
inline constexpr const char* read_float = TOLVERN_DOC("read_float($self)", "Read a 32-bit float (little-endian).");
inline constexpr const char* read_double = TOLVERN_DOC("read_double($self)", "Read a 64-bit double (little-endian).");
inline constexpr const char* read_boolean =
    TOLVERN_DOC("read_boolean($self)", "Read a boolean (1 byte, non-zero = true).");
inline constexpr const char* read_bytes =
    TOLVERN_DOC("read_bytes($self, count)", "Read `count` bytes and return as Python bytes.");
inline constexpr const char* skip_bytes = TOLVERN_DOC("skip_bytes($self, count)", "Skip `count` bytes.");
// The sign of the length selects the encoding, so the length must be read as a signed number.
inline constexpr const char* read_string =
    TOLVERN_DOC("read_string($self)", "Read a length-prefixed string (ORVEN format).\nNegative length indicates UTF-16LE encoding.");
// The default is written as a Python literal because inspect parses this text to build the
// signature.
inline constexpr const char* read_name = TOLVERN_DOC(
    "read_name($self, default=None)", "Read a name from the name table (or fall back to read_string if no table).");
inline constexpr const char* peek_int =
    TOLVERN_DOC("peek_int($self)", "Peek at the next int without advancing the position.");
inline constexpr const char* peek_byte =
    TOLVERN_DOC("peek_byte($self)", "Peek at the next byte without advancing the position.");
inline constexpr const char* peek_u16 =
    TOLVERN_DOC("peek_u16($self)", "Peek at the next u16 without advancing the position.");
// Big-endian means the text keeps the order of the bytes: 00 11 22 33 at the start gives
// "00112233-", where a little-endian first group would give "33221100-".
inline constexpr const char* read_uuid_as_string = TOLVERN_DOC(
    "read_uuid_as_string($self)",
    "Read a UUID (16 bytes) and return as string.\nMatches Python's UUID(bytes=...) format which treats bytes as big-endian.");
inline constexpr const char* read_bytes_as_hex =
    TOLVERN_DOC("read_bytes_as_hex($self, count)", "Read `count` bytes and return as hex string.");
inline constexpr const char* read_strings_array = TOLVERN_DOC("read_strings_array($self)", "Read an array of strings.");
inline constexpr const char* set_name_table =
    TOLVERN_DOC("set_name_table($self, names)", "Set the name table for name lookups.");

// From here on the signatures have no $ parameter, so inspect shows the parameters just as
// written, even for a function bound to its module.
inline constexpr const char* read_name_id_at = TOLVERN_DOC(
    "read_name_id_at(data, position)",
    "Read a name ID from binary data at the given position.\nReturns (name_id, new_position).");
inline constexpr const char* find_all_patterns = TOLVERN_DOC(
    "find_all_patterns(data, pattern)",
    "Find all occurrences of a pattern in binary data.\nReturns a list of positions where the pattern was found.");
inline constexpr const char* wildcard_decompress =
    TOLVERN_DOC("wildcard_decompress(input)", "Fast implementation of the ORVEN wildcard decompression algorithm.");
inline constexpr const char* contains_any_pattern = TOLVERN_DOC(
    "contains_any_pattern(data, patterns)",
    "Check if data contains any of the given patterns.\nReturns true as soon as any pattern is found (early exit).");
// The text is split over two literals with no comma between them, so the macro still sees one
// argument; the space after the plus sign keeps the joined words apart.
inline constexpr const char* batch_extract_class_ids = TOLVERN_DOC(
    "batch_extract_class_ids(objects)",
    "Batch read class names from multiple binary objects.\nEach object is expected to have: name_id (4 bytes) + "
    "always_zero (4 bytes) at position 0.\nReturns list of (name_id, data_index) tuples.");
inline constexpr const char* filter_objects_by_patterns = TOLVERN_DOC(
    "filter_objects_by_patterns(objects, patterns)",
    "Filter objects that contain any of the given byte patterns.\nReturns indices of objects that match.");

#undef TOLVERN_DOC

}  // namespace tolvern::docs
