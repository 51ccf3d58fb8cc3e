// How an execution step fills its module: each name joins the module's
// __all__ before it becomes an attribute.
#pragma once

#include <Python.h>

#include "binding/py_error.hpp"

namespace tolvern::binding {

// Adds `name` to the module's __all__ (made on first use), then sets the attribute to `value`.
PyStatus add_to_module(PyObject* module, const char* name, PyObject* value);

}  // namespace tolvern::binding
