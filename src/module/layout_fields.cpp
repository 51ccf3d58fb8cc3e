/*
 * Turns one field of a record layout, as the caller gave it, into a Field ready to run. make_field
 * splits the given object into a read's name and an optional argument, finds the name in kReads,
 * checks that the argument's presence fits that row, and converts it. The row supplies the kind of
 * read and the bytes it checks, which a count then multiplies. Names in kNoReads serve only to
 * give a clearer refusal. Refusals made here carry the field's index and repr, while conversion
 * errors are returned as they come.
 */
#include "module/layout_fields.hpp"

#include <array>
#include <string>
#include <string_view>

#include "binding/binder.hpp"
#include "binding/convert.hpp"
#include "module/signatures.hpp"

namespace tolvern::module::layout {
namespace {

using binding::PyResult;
using binding::Ref;

// Whether a field's argument is forbidden, required or optional: a count must be given, but
// read_name may stand alone.
enum class Takes : std::uint8_t { nothing, count, fallback };

// The byte figure is a lower bound: read_string has 4, for its length alone. A layout divides the
// remaining data by the sum to size its list, and refuses counted reads when the sum is 0. A read
// that may check nothing must therefore have 0 here, or an endless count would be let through.
struct Read {
  std::string_view name;
  FieldRead read;
  Takes takes;
  std::uint64_t checked_bytes;  // for a read that takes a count, for each byte counted
};

// Every read and peek a field may name, with the bytes it checks.
constexpr Read kReads[] = {
    {module::signatures::read_byte.name, FieldRead::u8, Takes::nothing, 1},
    {module::signatures::read_unsigned_byte.name, FieldRead::u8, Takes::nothing, 1},
    {module::signatures::read_boolean.name, FieldRead::boolean, Takes::nothing, 1},
    {module::signatures::read_short.name, FieldRead::i16, Takes::nothing, 2},
    {module::signatures::read_uint16.name, FieldRead::u16, Takes::nothing, 2},
    {module::signatures::read_int.name, FieldRead::i32, Takes::nothing, 4},
    {module::signatures::read_uint32.name, FieldRead::u32, Takes::nothing, 4},
    {module::signatures::read_int64.name, FieldRead::i64, Takes::nothing, 8},
    {module::signatures::read_uint64.name, FieldRead::u64, Takes::nothing, 8},
    {module::signatures::read_float.name, FieldRead::f32, Takes::nothing, 4},
    {module::signatures::read_double.name, FieldRead::f64, Takes::nothing, 8},
    {module::signatures::read_string.name, FieldRead::string, Takes::nothing, 4},
    {module::signatures::read_strings_array.name, FieldRead::strings_array, Takes::nothing, 4},
    {module::signatures::read_uuid_as_string.name, FieldRead::uuid, Takes::nothing, 16},
    {module::signatures::read_name.name, FieldRead::name, Takes::fallback, 4},  // a string's length, or a name ID and its word
    {module::signatures::peek_byte.name, FieldRead::peek_u8, Takes::nothing, 0},
    {module::signatures::peek_u16.name, FieldRead::peek_u16, Takes::nothing, 0},
    {module::signatures::peek_int.name, FieldRead::peek_i32, Takes::nothing, 0},
    {module::signatures::read_bytes.name, FieldRead::bytes, Takes::count, 1},
    {module::signatures::read_bytes_as_hex.name, FieldRead::hex, Takes::count, 1},
    {module::signatures::skip_bytes.name, FieldRead::skip, Takes::count, 0},  // moves without a check
};
// The reader's other methods and its property, which read nothing.
constexpr std::string_view kNoReads[] = {module::signatures::size.name, signatures::has_more.name,
                                         signatures::set_name_table.name, "position"};

// Needs a str, which make_field checks first. The comparison sets no exception, so a mismatch
// leaves nothing to clear.
bool named(PyObject* text, std::string_view name) {
  return PyUnicode_EqualToUTF8AndSize(text, name.data(), static_cast<Py_ssize_t>(name.size())) == 1;
}

// "field {index} ({given!r}): {reason}"
[[gnu::cold]] std::unexpected<binding::PyError> refused(PyObject* type, PyObject* given, std::size_t index,
                                                        const std::string& reason) {
  // The repr may run the caller's code and raise; that error is then returned instead of the
  // refusal.
  Ref shown = Ref::steal(PyObject_Repr(given));
  if (!shown) return binding::current_error();
  // For Layout("position") the message is: field 0 ('position'): position is no read or peek.
  return binding::error(type, "field " + std::to_string(index) + " (" + binding::utf8_or(shown.get(), "") +
                                  "): " + reason);
}

}  // namespace

PyResult<Field> make_field(PyObject* given, std::size_t index) {
  // Both pointers are borrowed from the given object, which must stay alive throughout the call. A
  // null argument means that none was given; None counts as one, so ("read_int", None) is refused.
  PyObject* name = given;
  PyObject* argument = nullptr;
  // A tuple of another length is left whole as the name and fails the str check below.
  if (PyTuple_Check(given) && PyTuple_GET_SIZE(given) == 2) {
    name = PyTuple_GET_ITEM(given, 0);
    argument = PyTuple_GET_ITEM(given, 1);
  }
  if (!PyUnicode_Check(name)) {
    return refused(PyExc_TypeError, given, index, "a field is the name of a read or a (name, argument) pair");
  }
  const Read* read = nullptr;
  for (const Read& candidate : kReads) {
    if (named(name, candidate.name)) read = &candidate;
  }
  if (read == nullptr) {
    for (std::string_view other : kNoReads) {
      if (named(name, other)) return refused(PyExc_ValueError, given, index, std::string(other) + " is no read or peek");
    }
    return refused(PyExc_ValueError, given, index, "FastBinaryReader has no read or peek of that name");
  }
  // Copied because the interning call below needs a terminating null, which a string_view does not
  // promise.
  const std::string method(read->name);
  if (argument != nullptr && read->takes == Takes::nothing) {
    return refused(PyExc_TypeError, given, index, method + " takes no argument");
  }
  if (argument == nullptr && read->takes == Takes::count) {
    return refused(PyExc_TypeError, given, index, method + " takes a count: give ('" + method + "', count)");
  }
  Field field;
  field.read = read->read;
  field.checked_bytes = read->checked_bytes;
  // Interned once here, so that each later call on a reader of another class reuses the same name
  // object.
  field.method = Ref::steal(PyUnicode_InternFromString(method.c_str()));
  if (!field.method) return binding::current_error();
  if (read->takes == Takes::count) {
    // Converted as the method converts its count, with the method's errors.
    auto count = binding::convert_argument("count", binding::to_u64, argument);
    if (!count) return binding::failure_of(count);
    field.count = *count;
    // Cannot overflow, as the rows that take a count hold 0 or 1. ("read_bytes", 16) gives 16;
    // ("skip_bytes", 16) and ("read_bytes", 0) give 0.
    field.checked_bytes = read->checked_bytes * *count;
    // Made from the converted number, so other readers get a plain int whatever object the caller
    // passed.
    field.argument = Ref::steal(PyLong_FromUInt64(*count));
    if (!field.argument) return binding::current_error();
  } else if (argument != nullptr) {
    // Only read_name gets here: counts are handled above, and reads without an argument were
    // refused.
    auto fallback = binding::convert_argument("default", binding::to_optional_text, argument);
    if (!fallback) return binding::failure_of(fallback);
    // FastBinaryReader's own read uses the fallback and method calls use the argument, so the
    // field holds a reference for each.
    field.fallback = std::move(*fallback);
    field.argument = Ref::borrow(field.fallback.get());  // null for a default of None: no argument
  }
  return field;
}

}  // namespace tolvern::module::layout
