// Binds positional and keyword arguments to a callable's parameters, with the
// messages Python users know from functions written in Python.
#pragma once

#include <Python.h>

#include <array>
#include <cstddef>

#include "binding/error.hpp"

namespace tolvern::binding {

struct Signature {
  const char* display;       // "FastBinaryReader.read_bytes()", "read_name_id_at()"
  const char* const* names;  // parameter names, in order
  std::size_t total;
  std::size_t required;      // counted from the first parameter
};

constexpr std::size_t kMaxParameters = 2;
// One borrowed argument per parameter; null where none was given.
using Bound = std::array<PyObject*, kMaxParameters>;

// The fast calling convention: positional arguments, then the values of `kwnames`.
PyResult<Bound> bind(const Signature& signature, PyObject* const* args, Py_ssize_t nargsf, PyObject* kwnames);
// The tuple-and-dict convention of `__new__`.
PyResult<Bound> bind(const Signature& signature, PyObject* args, PyObject* kwargs);

}  // namespace tolvern::binding
