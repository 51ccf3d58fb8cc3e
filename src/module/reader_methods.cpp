// The reads of FastBinaryReader: each runs on the reader's cursor, holding the
// claim its entry point took, and makes the Python result.
#include <Python.h>

#include <cstdint>

#include "binding/callables.hpp"
#include "binding/convert.hpp"
#include "binding/results.hpp"
#include "module/signatures.hpp"
#include "module/reader_object.hpp"
#include "module/reader_reads.hpp"

namespace tolvern::module {
namespace {

using binding::Arguments;
using binding::failure_of;
using binding::new_ref;
using binding::PyResult;
using binding::Ref;
using binding::Use;

PyResult<Ref> size(ReaderState& r) { return new_ref(binding::to_python(r.cursor.size())); }
PyResult<Ref> has_more(ReaderState& r) { return new_ref(binding::to_python(r.cursor.has_more())); }

// The reads with arguments convert them under the claim, then read.
PyResult<Ref> read_bytes(ReaderState& r, const Arguments& a) {
  auto count = a.convert(0, binding::to_u64);
  if (!count) return failure_of(count);
  return reads::bytes(r, *count);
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
  return reads::hex_text(r, *count);
}

PyResult<Ref> set_name_table(ReaderState& r, const Arguments& a) {
  auto names = a.convert(0, binding::to_string_list);
  if (!names) return failure_of(names);
  r.names = std::move(*names);
  return Ref::borrow(Py_None);
}

PyResult<Ref> read_name(ReaderState& r, const Arguments& a) {
  // The usual call, without a default, which no conversion can refuse: the
  // usual record needs nothing else.
  if (r.names && (a[0] == nullptr || a[0] == Py_None)) [[likely]] {
    if (PyObject* name = reads::known_name(r)) [[likely]] return Ref::borrow(name);
  }
  auto fallback = a.convert(0, binding::to_optional_text);
  if (!fallback) return failure_of(fallback);
  return reads::name(r, fallback->get());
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
    method<signatures::read_int, reads::value<std::int32_t>>(),
    method<signatures::read_uint32, reads::value<std::uint32_t>>(),
    method<signatures::read_uint16, reads::value<std::uint16_t>>(),
    method<signatures::read_uint64, reads::value<std::uint64_t>>(),
    method<signatures::read_int64, reads::value<std::int64_t>>(),
    method<signatures::read_short, reads::value<std::int16_t>>(),
    method<signatures::read_byte, reads::value<std::uint8_t>>(),
    method<signatures::read_unsigned_byte, reads::value<std::uint8_t>>(),
    method<signatures::read_float, reads::value<float>>(),
    method<signatures::read_double, reads::value<double>>(),
    method<signatures::read_boolean, reads::boolean>(),
    method<signatures::read_bytes, read_bytes>(),
    method<signatures::skip_bytes, skip_bytes>(),
    method<signatures::read_string, reads::string>(),
    method<signatures::read_name, read_name>(),
    method<signatures::peek_int, reads::peek<std::int32_t>>(),
    method<signatures::peek_byte, reads::peek<std::uint8_t>>(),
    method<signatures::peek_u16, reads::peek<std::uint16_t>>(),
    method<signatures::read_uuid_as_string, reads::uuid_text>(),
    method<signatures::read_bytes_as_hex, read_bytes_as_hex>(),
    method<signatures::read_strings_array, reads::strings_array>(),
    method<signatures::set_name_table, set_name_table>(),
    {nullptr, nullptr, 0, nullptr},
};

}  // namespace tolvern::module
