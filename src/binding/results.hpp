// Native values made into the Python objects that calls return. What a read
// returns through is inlined by force: Clang, the release wheels' compiler,
// otherwise calls these out of line, once a read.
#pragma once

#include <Python.h>

#include <cstdint>
#include <cstring>
#include <type_traits>

#include "binding/boundary.hpp"
#include "binding/py_error.hpp"
#include "binding/ref.hpp"
#include "core/cursor.hpp"
#include "core/error.hpp"
#include "core/text.hpp"

namespace tolvern::binding {

// An int, float or bool for a fixed-width value; null with the interpreter's error set.
template <class T>
PyObject* to_python(T value) {
  if constexpr (std::is_same_v<T, bool>) {
    return PyBool_FromLong(value);
  } else if constexpr (std::is_floating_point_v<T>) {
    return PyFloat_FromDouble(static_cast<double>(value));  // exact widening of a float
  } else if constexpr (std::is_same_v<T, std::uint64_t>) {
    return PyLong_FromUInt64(value);
  } else {
    return PyLong_FromInt64(static_cast<std::int64_t>(value));
  }
}

// The object of the value that `read()` (returning a core::Result) gives.
template <class Read>
[[gnu::always_inline]] inline PyResult<Ref> python_value(Read read) {
  auto result = read();
  if (!result) [[unlikely]] return failure_of(result);
  return new_ref(to_python(*result));
}

// An ASCII str of `length` chars written in place by `write`.
template <class Write>
[[gnu::always_inline]] inline PyResult<Ref> ascii_text(std::uint64_t length, Write write) {
  if (length > static_cast<std::uint64_t>(PY_SSIZE_T_MAX)) return new_ref(PyErr_NoMemory());
  auto text = new_ref(PyUnicode_New(static_cast<Py_ssize_t>(length), 127));
  if (text) write(reinterpret_cast<char*>(PyUnicode_1BYTE_DATA(text->get())));
  return text;
}

// A new bytes object holding `bytes`.
[[gnu::always_inline]] inline PyResult<Ref> bytes_result(core::ByteSpan bytes) {
  return new_ref(
      PyBytes_FromStringAndSize(reinterpret_cast<const char*>(bytes.data()), static_cast<Py_ssize_t>(bytes.size())));
}

// Copies `count` bytes; the short texts most strings are take two
// overlapping fixed-size moves, as a call to memcpy would cost more than the copy.
inline void copy_text(char* to, const char* from, std::size_t count) noexcept {
  if (count > 16) {
    std::memcpy(to, from, count);
  } else if (count >= 8) {
    std::memcpy(to, from, 8);
    std::memcpy(to + count - 8, from + count - 8, 8);
  } else if (count >= 4) {
    std::memcpy(to, from, 4);
    std::memcpy(to + count - 4, from + count - 4, 4);
  } else {
    for (std::size_t i = 0; i < count; ++i) to[i] = from[i];
  }
}

// The str of UTF-16 units. Units without a surrogate are their own
// characters, copied at the str's width: read_string of 3 to 30 such units
// takes 0.6x the time it took through the decoder, which is left to pair
// surrogates and replace unpaired ones.
inline PyObject* new_utf16_text(core::ByteSpan units) {
  const core::Utf16Scan scan = core::scan_utf16(units);
  if (scan.surrogates) {
    int byte_order = -1;  // little-endian, and a leading BOM is text, not a marker
    return PyUnicode_DecodeUTF16(reinterpret_cast<const char*>(units.data()), static_cast<Py_ssize_t>(units.size()),
                                 "replace", &byte_order);
  }
  PyObject* text = PyUnicode_New(static_cast<Py_ssize_t>(units.size() / 2), scan.largest);
  if (text == nullptr) return nullptr;
  if (scan.largest < 0x100) {
    core::narrow_utf16(units, PyUnicode_1BYTE_DATA(text));
  } else {
    core::copy_utf16(units, PyUnicode_2BYTE_DATA(text));
  }
  return text;
}

// The str of a present length-prefixed string's body, decoded leniently (bad
// UTF-8 and unpaired surrogates become U+FFFD): a new reference, or null with
// the interpreter's error set. Plain, as string arrays make one an entry,
// and inlined by force there (Clang called it out of line, once an entry).
[[gnu::always_inline]] inline PyObject* new_text(const core::StringBody& body) {
  if (body.encoding == core::StringBody::Encoding::utf16le) return new_utf16_text(body.text);
  const char* start = reinterpret_cast<const char*>(body.text.data());
  const auto length = static_cast<Py_ssize_t>(body.text.size());
  // ASCII, the common case, is its own text: one copy into a new str, no decoder.
  if (!core::is_ascii(body.text)) return PyUnicode_DecodeUTF8(start, length, "replace");
  PyObject* text = PyUnicode_New(length, 127);
  if (text != nullptr) copy_text(reinterpret_cast<char*>(PyUnicode_1BYTE_DATA(text)), start, body.text.size());
  return text;
}

// The str of a length-prefixed string's body, or None when it is absent.
[[gnu::always_inline]] inline PyResult<Ref> text_result(const core::StringBody& body) {
  if (body.encoding == core::StringBody::Encoding::absent) return Ref::borrow(Py_None);
  return new_ref(new_text(body));
}

}  // namespace tolvern::binding
