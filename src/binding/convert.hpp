// Conversions of Python arguments into native values, one per parameter kind.
// Each gives the whole converted value or an error; nothing is half converted.
#pragma once

#include <Python.h>

#include <cstdint>
#include <span>
#include <vector>

#include "binding/error.hpp"
#include "binding/ref.hpp"
#include "core/error.hpp"

namespace tolvern::binding {

// An instance of bytes (or a subclass), read in place while the caller holds it.
PyResult<Bytes> to_bytes(PyObject* object);
// An int, or an object with __index__, from 0 to 2**64 - 1.
PyResult<std::uint64_t> to_u64(PyObject* object);

// Strings held as exact str objects: a str is immutable, so holding one is
// holding its text; subclasses are copied into exact str.
using StringList = std::vector<Ref>;
PyResult<StringList> to_string_list(PyObject* object);
// None gives an empty Ref; a str gives an exact str with the same text.
PyResult<Ref> to_optional_text(PyObject* object);

// Byte strings owned by the call: bytes items are held and read in place
// (they cannot change), everything else is copied as it is converted.
class BufferList {
 public:
  std::span<const Bytes> views() const { return views_; }
  void reserve(std::size_t count);
  void add_held(Ref bytes);
  void add_copy(std::vector<std::uint8_t> bytes);

 private:
  std::vector<Ref> held_;
  std::vector<std::vector<std::uint8_t>> copies_;  // moving a vector keeps its storage, so views stay valid
  std::vector<Bytes> views_;
};
PyResult<BufferList> to_buffer_list(PyObject* object);

// Converts one argument with `convert` and applies the argument wrapping rule.
template <class Convert>
auto argument(const char* name, Convert convert, PyObject* object) -> decltype(convert(object)) {
  auto converted = convert(object);
  if (!converted) [[unlikely]] return std::unexpected(std::move(converted.error()).for_argument(name));
  return converted;
}

}  // namespace tolvern::binding
