// The FastBinaryReader instance: the interpreter's object header, then the
// reader's native state (its claim counter, its cursor and its name table).
#pragma once

#include <Python.h>

#include <optional>

#include "binding/claim.hpp"
#include "binding/convert.hpp"
#include "core/cursor.hpp"

namespace tolvern::module {

// A default state is a reader over no bytes without a name table.
struct ReaderState {
  binding::ClaimCounter claims{0};
  core::Cursor cursor;
  std::optional<binding::StringList> names;  // absent until a table is given; then only replaced
};

struct ReaderObject {
  PyObject_HEAD
  // Constructed in place by the class's allocation slot, so that every
  // instance has one, also when Python code bypasses the constructor.
  ReaderState state;

  static ReaderState& state_of(PyObject* self) noexcept { return reinterpret_cast<ReaderObject*>(self)->state; }
};

// The class's method table, ending with the sentinel.
extern PyMethodDef reader_methods[];

}  // namespace tolvern::module
