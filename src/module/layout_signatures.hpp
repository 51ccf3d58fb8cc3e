// The layout module's table of signatures: names, text signatures and docstrings, each
// written once as "signature\n--\n\ndocstring" (see signatures.hpp).
#pragma once

#include "binding/signature.hpp"

namespace tolvern::module::layout::signatures {

// A macro as well as a constant, because only a literal can be joined to others: the type's name
// in layout_type.cpp becomes "tolvern_fast.Layout". It stays defined after this header for that
// use.
#define TOLVERN_LAYOUT_CLASS_NAME "Layout"
inline constexpr const char* kClassName = TOLVERN_LAYOUT_CLASS_NAME;

#define TOLVERN_DOC(signature, text) signature "\n--\n\n" text
#define TOLVERN_METHOD(signature, text) binding::method_signature(kClassName, TOLVERN_DOC(signature, text))

inline constexpr const char* module_doc = "Record layouts: the fields of a record read in one call.";

// The star allows no fields at all: such a layout reads an empty tuple, and its counted reads are
// refused.
inline constexpr const char* class_doc = TOLVERN_DOC(
    TOLVERN_LAYOUT_CLASS_NAME "(*fields)",
    "The fields of a record, read from a reader in one call.\n\n"
    "A field is the name of a read or peek of FastBinaryReader that takes no argument, or a\n"
    "pair (name, argument) for read_bytes, read_bytes_as_hex and skip_bytes (a count) and\n"
    "read_name (its default). A reader of any other class is read through its methods.");
inline constexpr const char* fields_doc = "The fields, as given.";
// With the fields ("skip_bytes", 4) and "read_int", the tuple holds one value.
inline constexpr binding::Signature read = TOLVERN_METHOD(
    "read($self, reader)", "Read one record: a tuple of one value per field (skip_bytes fields give none).");
// A layout that checks no bytes is refused with ValueError before `n` is converted.
inline constexpr binding::Signature read_many =
    TOLVERN_METHOD("read_many($self, reader, n)", "Read `n` records: a list of such tuples.");
// The bytes 02 00 00 00 are consumed first, then two records follow.
inline constexpr binding::Signature read_array = TOLVERN_METHOD(
    "read_array($self, reader)", "Read an unsigned 32-bit count, then that many records: a list of such tuples.");

#undef TOLVERN_METHOD
#undef TOLVERN_DOC

}  // namespace tolvern::module::layout::signatures
