// Every callable's name, text signature and docstring, each written once as
// "signature\n--\n\ndocstring": the interpreter derives __text_signature__
// and __doc__ from it, and the binder its parameter names and defaults.
#pragma once

#include "binding/signature.hpp"

namespace tolvern::module::signatures {

using binding::Signature;

// The class name, as a literal so that it joins the literals that need it.
#define TOLVERN_CLASS_NAME "FastBinaryReader"
inline constexpr const char* kClassName = TOLVERN_CLASS_NAME;

// Joins its pieces at compile time, so both arguments must be string literals.
// TOLVERN_DOC("size($self)", "Total size of the buffer.") becomes "size($self)\n--\n\nTotal size
// of the buffer.". CPython finds a signature only if the text begins with the callable's own name
// and an opening parenthesis and the closing one is followed directly by "\n--\n\n"; otherwise the
// whole string is left as the docstring.
#define TOLVERN_DOC(signature, text) signature "\n--\n\n" text
// The class name travels beside the text because the text itself begins with the bare method name.
#define TOLVERN_METHOD(signature, text) binding::method_signature(kClassName, TOLVERN_DOC(signature, text))
// Module functions belong to no class, so only the text is passed, and their signatures carry no
// $self.
#define TOLVERN_FUNCTION(signature, text) binding::function_signature(TOLVERN_DOC(signature, text))

// Plain text without a signature line, as a module is not callable.
inline constexpr const char* module_doc = "Python module definition.";

// The signature must begin with the class name itself, as CPython looks it up by the type's name.
// The order of the parameters matters too: reader_new takes `data` at index 0 and `name_table` at
// index 1, where an omitted argument and None both mean no table.
inline constexpr Signature constructor = binding::constructor_signature(
    kClassName, TOLVERN_DOC(TOLVERN_CLASS_NAME "(data, name_table=None)",
                            "Fast binary reader for ORVEN save files.\n\nMirrors the Python `BaseValueParser` "
                            "interface for seamless integration."));
// A bare string, because a property has no call signature; the getset table takes it as it is.
inline constexpr const char* position_doc = "Current read position in the buffer.";
// The dollar sign marks `self` as the receiver, which inspect.signature leaves out for a bound
// method, so that r.size shows as ().
inline constexpr Signature size = TOLVERN_METHOD("size($self)", "Total size of the buffer.");
inline constexpr Signature has_more = TOLVERN_METHOD("has_more($self)", "Returns True if there are more bytes to read.");
inline constexpr Signature read_int = TOLVERN_METHOD("read_int($self)", "Read a signed 32-bit integer (little-endian).");
inline constexpr Signature read_uint32 = TOLVERN_METHOD("read_uint32($self)", "Read an unsigned 32-bit integer (little-endian).");
inline constexpr Signature read_uint16 = TOLVERN_METHOD("read_uint16($self)", "Read an unsigned 16-bit integer (little-endian).");
inline constexpr Signature read_uint64 = TOLVERN_METHOD("read_uint64($self)", "Read an unsigned 64-bit integer (little-endian).");
inline constexpr Signature read_int64 = TOLVERN_METHOD("read_int64($self)", "Read a signed 64-bit integer (little-endian).");
inline constexpr Signature read_short = TOLVERN_METHOD("read_short($self)", "Read a signed 16-bit integer (little-endian).");
inline constexpr Signature read_byte = TOLVERN_METHOD("read_byte($self)", "Read a single byte.");
inline constexpr Signature read_unsigned_byte = TOLVERN_METHOD(
    "read_unsigned_byte($self)", "Read a single byte as an unsigned value (the same as read_byte in this implementation).");
inline constexpr Signature read_float = TOLVERN_METHOD("read_float($self)", "Read a 32-bit float (little-endian).");
inline constexpr Signature read_double = TOLVERN_METHOD("read_double($self)", "Read a 64-bit double (little-endian).");
inline constexpr Signature read_boolean = TOLVERN_METHOD("read_boolean($self)", "Read a boolean (1 byte, non-zero = true).");
// Without a default, `count` is a required argument; the name written here is also the keyword a
// caller may use.
inline constexpr Signature read_bytes = TOLVERN_METHOD("read_bytes($self, count)", "Read `count` bytes and return as Python bytes.");
inline constexpr Signature skip_bytes = TOLVERN_METHOD("skip_bytes($self, count)", "Skip `count` bytes.");
inline constexpr Signature read_string = TOLVERN_METHOD("read_string($self)", "Read a length-prefixed string (ORVEN format).\nNegative length indicates UTF-16LE encoding.");
// The "=None" is what makes the argument optional, so removing it would change which calls bind,
// not just the help text.
inline constexpr Signature read_name = TOLVERN_METHOD(
    "read_name($self, default=None)", "Read a name from the name table (or fall back to read_string if no table).");
inline constexpr Signature peek_int = TOLVERN_METHOD("peek_int($self)", "Peek at the next int without advancing the position.");
inline constexpr Signature peek_byte = TOLVERN_METHOD("peek_byte($self)", "Peek at the next byte without advancing the position.");
inline constexpr Signature peek_u16 = TOLVERN_METHOD("peek_u16($self)", "Peek at the next u16 without advancing the position.");
inline constexpr Signature read_uuid_as_string = TOLVERN_METHOD(
    "read_uuid_as_string($self)",
    "Read a UUID (16 bytes) and return as string.\nMatches Python's UUID(bytes=...) format which treats bytes as big-endian.");
inline constexpr Signature read_bytes_as_hex = TOLVERN_METHOD("read_bytes_as_hex($self, count)", "Read `count` bytes and return as hex string.");
inline constexpr Signature read_strings_array = TOLVERN_METHOD("read_strings_array($self)", "Read an array of strings.");
inline constexpr Signature set_name_table = TOLVERN_METHOD("set_name_table($self, names)", "Set the name table for name lookups.");

inline constexpr Signature read_name_id_at = TOLVERN_FUNCTION(
    "read_name_id_at(data, position)",
    "Read a name ID from binary data at the given position.\nReturns (name_id, new_position).");
inline constexpr Signature find_all_patterns = TOLVERN_FUNCTION(
    "find_all_patterns(data, pattern)",
    "Find all occurrences of a pattern in binary data.\nReturns a list of positions where the pattern was found.");
inline constexpr Signature wildcard_decompress = TOLVERN_FUNCTION("wildcard_decompress(input)", "Fast implementation of the ORVEN wildcard decompression algorithm.");
inline constexpr Signature contains_any_pattern = TOLVERN_FUNCTION(
    "contains_any_pattern(data, patterns)",
    "Check if data contains any of the given patterns.\nReturns true as soon as any pattern is found (early exit).");
// Two adjacent literals without a comma between them count as one macro argument, and commas
// inside the quotes do not split it either.
inline constexpr Signature batch_extract_class_ids = TOLVERN_FUNCTION(
    "batch_extract_class_ids(objects)",
    "Batch read class names from multiple binary objects.\nEach object is expected to have: name_id (4 bytes) + "
    "always_zero (4 bytes) at position 0.\nReturns list of (name_id, data_index) tuples.");
inline constexpr Signature filter_objects_by_patterns = TOLVERN_FUNCTION(
    "filter_objects_by_patterns(objects, patterns)",
    "Filter objects that contain any of the given byte patterns.\nReturns indices of objects that match.");

#undef TOLVERN_FUNCTION
#undef TOLVERN_METHOD
#undef TOLVERN_DOC

}  // namespace tolvern::module::signatures
