// The reads of FastBinaryReader: each runs on the reader's cursor, holding the
// claim its entry point took, and makes the Python result.
#include <Python.h>

#include <algorithm>
#include <cstdint>
#include <string>

#include "binding/callables.hpp"
#include "binding/convert.hpp"
#include "binding/results.hpp"
#include "core/compiler_hints.hpp"
#include "core/cursor.hpp"
#include "core/name_ids.hpp"
#include "core/text.hpp"
#include "module/reader_object.hpp"
#include "module/signatures.hpp"

namespace tolvern::module {
namespace {

using binding::Arguments;
using binding::failure_of;
using binding::new_ref;
using binding::PyResult;
using binding::Ref;
using binding::Use;
using core::StringBody;

template <class T>
PyResult<Ref> read_value(ReaderState& r) {
  return binding::python_value([&] { return r.cursor.read<T>(); });
}
template <class T>
PyResult<Ref> peek_value(ReaderState& r) {
  return binding::python_value([&] { return r.cursor.peek<T>(); });
}

PyResult<Ref> read_boolean(ReaderState& r) {
  auto byte = r.cursor.read<std::uint8_t>();
  if (!byte) [[unlikely]] return failure_of(byte);
  // Chosen by a conditional move, not a branch, which random data would mispredict:
  // both objects are held in registers first, or the choice becomes a branch
  // around their loads again (whether by index or by ?:).
  PyObject* yes = Py_True;
  PyObject* no = Py_False;
  TOLVERN_HIDE_FROM_GCC_CLANG(yes);
  TOLVERN_HIDE_FROM_GCC_CLANG(no);
  return Ref::borrow(*byte != 0 ? yes : no);
}

PyResult<Ref> size(ReaderState& r) { return new_ref(binding::to_python(r.cursor.size())); }
PyResult<Ref> has_more(ReaderState& r) { return new_ref(binding::to_python(r.cursor.has_more())); }

PyResult<Ref> read_string(ReaderState& r) {
  auto body = r.cursor.read_string();
  if (!body) [[unlikely]] return failure_of(body);
  return binding::text_result(*body);
}

PyResult<Ref> read_strings_array(ReaderState& r) {
  auto count = r.cursor.read_uint32();
  if (!count) return failure_of(count);
  // The count comes from the data: slots are made for no more entries than
  // the bytes left could hold (each has a 4-byte length), and for few, so
  // that a false count fails with its underflow, not by running out of
  // memory. Entries past the slots are appended.
  constexpr std::uint64_t kMostSlots = 64;
  const std::uint64_t slots = std::min({std::uint64_t{*count}, r.cursor.remaining() / 4, kMostSlots});
  auto list = new_ref(PyList_New(static_cast<Py_ssize_t>(slots)));
  if (!list) return list;
  std::uint64_t filled = 0;
  for (std::uint32_t i = 0; i < *count; ++i) {
    auto body = r.cursor.read_string();
    if (!body) [[unlikely]] return failure_of(body);
    if (body->encoding == StringBody::Encoding::absent) [[unlikely]] continue;
    PyObject* text = binding::new_text(*body);
    if (text == nullptr) [[unlikely]] return binding::current_error();
    if (filled < slots) [[likely]] {
      PyList_SET_ITEM(list->get(), static_cast<Py_ssize_t>(filled++), text);
    } else if (PyList_Append(list->get(), Ref::steal(text).get()) < 0) {
      return binding::current_error();
    }
  }
  // Absent entries leave slots empty at the end, which the list gives up.
  if (filled < slots) Py_SET_SIZE(list->get(), static_cast<Py_ssize_t>(filled));
  return list;
}

PyResult<Ref> read_uuid_as_string(ReaderState& r) {
  auto bytes = r.cursor.take(core::kUuidBytes);
  if (!bytes) return failure_of(bytes);
  return binding::ascii_text(core::kUuidTextLength, [&](char* out) { core::format_uuid(bytes->data(), out); });
}

PyResult<Ref> read_bytes(ReaderState& r, const Arguments& a) {
  auto count = a.convert(0, binding::to_u64);
  if (!count) return failure_of(count);
  auto bytes = r.cursor.take(*count);
  if (!bytes) return failure_of(bytes);
  return binding::bytes_result(*bytes);
}

PyResult<Ref> skip_bytes(ReaderState& r, const Arguments& a) {
  auto count = a.convert(0, binding::to_u64);
  if (!count) return failure_of(count);
  r.cursor.skip(*count);
  return Ref::borrow(Py_None);
}

PyResult<Ref> read_bytes_as_hex(ReaderState& r, const Arguments& a) {
  auto count = a.convert(0, binding::to_u64);
  if (!count) return failure_of(count);
  auto bytes = r.cursor.take(*count);
  if (!bytes) return failure_of(bytes);
  return binding::ascii_text(core::hex_text_length(bytes->size()), [&](char* out) { core::format_hex(*bytes, out); });
}

PyResult<Ref> set_name_table(ReaderState& r, const Arguments& a) {
  auto names = a.convert(0, binding::to_string_list);
  if (!names) return failure_of(names);
  r.names = std::move(*names);
  return Ref::borrow(Py_None);
}

// The usual record, a known ID with both words present, read in one go: its
// name (borrowed from the table), the position moved past it. Null, the
// position unmoved, for any other record.
[[gnu::always_inline]] inline PyObject* known_name(ReaderState& r) {
  if (auto record = r.cursor.peek<std::uint64_t>()) [[likely]] {
    if (const auto known = static_cast<std::uint32_t>(*record); known < r.names->size()) {
      r.cursor.skip(core::kNameIdRecordSize);
      return (*r.names)[known].get();
    }
  }
  return nullptr;
}

PyResult<Ref> read_name(ReaderState& r, const Arguments& a) {
  // The usual call, without a default, which no conversion can refuse: the
  // usual record needs nothing else.
  if (r.names && (a[0] == nullptr || a[0] == Py_None)) [[likely]] {
    if (PyObject* name = known_name(r)) [[likely]] return Ref::borrow(name);
  }
  auto fallback = a.convert(0, binding::to_optional_text);
  if (!fallback) return failure_of(fallback);
  if (!r.names) {
    auto body = r.cursor.read_string();
    if (!body) return failure_of(body);
    if (body->encoding != StringBody::Encoding::absent) return binding::text_result(*body);
    if (*fallback) return std::move(*fallback);
    return binding::error(PyExc_ValueError, "Name is None and no default provided");
  }
  if (PyObject* name = known_name(r)) return Ref::borrow(name);
  auto id = r.cursor.read_uint32();
  if (!id) return failure_of(id);
  Ref name;
  if (*id < r.names->size()) {
    name = Ref::borrow((*r.names)[*id].get());
  } else if (*fallback) {
    name = std::move(*fallback);
  } else {
    return binding::error(PyExc_ValueError, "Name with id " + std::to_string(*id) + " not found");
  }
  if (auto zero = r.cursor.read_int(); !zero) return failure_of(zero);
  return name;
}

template <const binding::Signature& s, auto body, Use use = Use::exclusive>
constexpr PyMethodDef method() {
  return binding::method_definition<ReaderObject, s, body, use>();
}

}  // namespace

// Only size, has_more and reading the position share the reader; every other call holds it alone.
PyMethodDef reader_methods[] = {
    method<signatures::size, size, Use::shared>(),
    method<signatures::has_more, has_more, Use::shared>(),
    method<signatures::read_int, read_value<std::int32_t>>(),
    method<signatures::read_uint32, read_value<std::uint32_t>>(),
    method<signatures::read_uint16, read_value<std::uint16_t>>(),
    method<signatures::read_uint64, read_value<std::uint64_t>>(),
    method<signatures::read_int64, read_value<std::int64_t>>(),
    method<signatures::read_short, read_value<std::int16_t>>(),
    method<signatures::read_byte, read_value<std::uint8_t>>(),
    method<signatures::read_unsigned_byte, read_value<std::uint8_t>>(),
    method<signatures::read_float, read_value<float>>(),
    method<signatures::read_double, read_value<double>>(),
    method<signatures::read_boolean, read_boolean>(),
    method<signatures::read_bytes, read_bytes>(),
    method<signatures::skip_bytes, skip_bytes>(),
    method<signatures::read_string, read_string>(),
    method<signatures::read_name, read_name>(),
    method<signatures::peek_int, peek_value<std::int32_t>>(),
    method<signatures::peek_byte, peek_value<std::uint8_t>>(),
    method<signatures::peek_u16, peek_value<std::uint16_t>>(),
    method<signatures::read_uuid_as_string, read_uuid_as_string>(),
    method<signatures::read_bytes_as_hex, read_bytes_as_hex>(),
    method<signatures::read_strings_array, read_strings_array>(),
    method<signatures::set_name_table, set_name_table>(),
    {nullptr, nullptr, 0, nullptr},
};

}  // namespace tolvern::module
