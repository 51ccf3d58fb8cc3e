// The reads of FastBinaryReader over a reader's state, with their arguments
// converted: what the reader's methods run, and what a record layout runs for
// each of its fields, so that both give the same values, errors and
// positions. Each runs under the exclusive claim its caller took. The short
// ones are inlined by force: Clang, the release wheels' compiler, otherwise
// calls them out of line from each method's entry.
#pragma once

#include <Python.h>

#include <algorithm>
#include <cstdint>
#include <string>

#include "binding/results.hpp"
#include "core/compiler_hints.hpp"
#include "core/cursor.hpp"
#include "core/name_ids.hpp"
#include "core/text.hpp"
#include "module/reader_object.hpp"

namespace tolvern::module::reads {

using binding::failure_of;
using binding::new_ref;
using binding::PyResult;
using binding::Ref;
using core::StringBody;

template <class T>
PyResult<Ref> value(ReaderState& r) {
  return binding::python_value([&] { return r.cursor.read<T>(); });
}
template <class T>
PyResult<Ref> peek(ReaderState& r) {
  return binding::python_value([&] { return r.cursor.peek<T>(); });
}

inline PyResult<Ref> boolean(ReaderState& r) {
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

[[gnu::always_inline]] inline PyResult<Ref> string(ReaderState& r) {
  auto body = r.cursor.read_string();
  if (!body) [[unlikely]] return failure_of(body);
  return binding::text_result(*body);
}

inline PyResult<Ref> strings_array(ReaderState& r) {
  auto count = r.cursor.read_uint32();
  if (!count) return failure_of(count);
  // The count comes from the data: slots are made for no more entries than
  // the bytes left could hold (each has a 4-byte length), and for few, so
  // that a false count fails with its underflow, not by running out of
  // memory. Entries past the slots are appended.
  constexpr std::uint64_t kMostSlots = 64;
  const std::uint64_t slots = std::min({std::uint64_t{*count}, r.cursor.remaining() / 4, kMostSlots});
  Ref list = Ref::steal(PyList_New(static_cast<Py_ssize_t>(slots)));
  if (!list) return binding::current_error();
  std::uint64_t filled = 0;
  for (std::uint32_t left = *count; left != 0; --left) {
    auto body = r.cursor.read_string();
    if (!body) [[unlikely]] return failure_of(body);
    if (body->encoding == StringBody::Encoding::absent) [[unlikely]] continue;
    PyObject* text = binding::new_text(*body);
    if (text == nullptr) [[unlikely]] return binding::current_error();
    if (filled < slots) [[likely]] {
      PyList_SET_ITEM(list.get(), static_cast<Py_ssize_t>(filled++), text);
    } else if (PyList_Append(list.get(), Ref::steal(text).get()) < 0) {
      return binding::current_error();
    }
  }
  // Absent entries leave slots empty at the end, which the list gives up.
  if (filled < slots) Py_SET_SIZE(list.get(), static_cast<Py_ssize_t>(filled));
  return list;
}

[[gnu::always_inline]] inline PyResult<Ref> uuid_text(ReaderState& r) {
  auto bytes = r.cursor.take(core::kUuidBytes);
  if (!bytes) return failure_of(bytes);
  return binding::ascii_text(core::kUuidTextLength, [&](char* out) { core::format_uuid(bytes->data(), out); });
}

[[gnu::always_inline]] inline PyResult<Ref> bytes(ReaderState& r, std::uint64_t count) {
  auto bytes = r.cursor.take(count);
  if (!bytes) return failure_of(bytes);
  return binding::bytes_result(*bytes);
}

[[gnu::always_inline]] inline PyResult<Ref> hex_text(ReaderState& r, std::uint64_t count) {
  auto bytes = r.cursor.take(count);
  if (!bytes) return failure_of(bytes);
  return binding::ascii_text(core::hex_text_length(bytes->size()), [&](char* out) { core::format_hex(*bytes, out); });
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

// A name, with `fallback` (an exact str, or null for none) as the default.
inline PyResult<Ref> name(ReaderState& r, PyObject* fallback) {
  if (!r.names) {
    auto body = r.cursor.read_string();
    if (!body) return failure_of(body);
    if (body->encoding != StringBody::Encoding::absent) return binding::text_result(*body);
    if (fallback != nullptr) return Ref::borrow(fallback);
    return binding::error(PyExc_ValueError, "Name is None and no default provided");
  }
  if (PyObject* known = known_name(r)) [[likely]] return Ref::borrow(known);
  auto id = r.cursor.read_uint32();
  if (!id) return failure_of(id);
  PyObject* found;
  if (*id < r.names->size()) {
    found = (*r.names)[*id].get();
  } else if (fallback != nullptr) {
    found = fallback;
  } else {
    return binding::error(PyExc_ValueError, "Name with id " + std::to_string(*id) + " not found");
  }
  if (auto zero = r.cursor.read_int(); !zero) return failure_of(zero);
  return Ref::borrow(found);
}

}  // namespace tolvern::module::reads
