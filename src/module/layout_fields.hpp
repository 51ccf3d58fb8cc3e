// The fields of a record layout: which reads of FastBinaryReader a layout may
// name, and one field as made from what the caller gave.
#pragma once

#include <Python.h>

#include <cstddef>
#include <cstdint>

#include "binding/py_error.hpp"
#include "binding/ref.hpp"

namespace tolvern::module::layout {

// The reads a field runs; one for each way of reading, so read_byte and
// read_unsigned_byte share one.
enum class FieldRead : std::uint8_t {
  u8, boolean, i16, u16, i32, u32, i64, u64, f32, f64,
  peek_u8, peek_u16, peek_i32,
  string, strings_array, uuid, name,
  bytes, hex, skip,
};

struct Field {
  FieldRead read = FieldRead::u8;
  // Bytes that a successful read of the field checks are present and moves
  // past, at least: a record of fields that check none (peeks, skips, zero
  // counts) never fails at the end of the data, nor moves towards it.
  std::uint64_t checked_bytes = 0;
  std::uint64_t count = 0;     // read_bytes, read_bytes_as_hex, skip_bytes
  binding::Ref fallback;       // read_name's default as an exact str; empty for none
  // For readers of other classes: the method's name and, where it takes one,
  // the converted argument it is called with.
  binding::Ref method;
  binding::Ref argument;
};

// The field that `given` (a read's name or a (name, argument) pair, the
// layout's field number `index`) describes; refused with TypeError or
// ValueError naming the field and its index, or with the error that the
// method itself gives for its argument.
binding::PyResult<Field> make_field(PyObject* given, std::size_t index);

}  // namespace tolvern::module::layout
