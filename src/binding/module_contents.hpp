// What the package's extension modules share in their definitions: the
// slots, and how an execution step fills its module (each name joins the
// module's __all__ before it becomes an attribute).
#pragma once

#include <Python.h>

#include "binding/boundary.hpp"
#include "binding/py_error.hpp"

namespace tolvern::binding {

// Adds `name` to the module's __all__ (made on first use), then sets the attribute to `value`.
PyStatus add_to_module(PyObject* module, const char* name, PyObject* value);

template <PyStatus (*add_contents)(PyObject*)>
int execution_step(PyObject* module) noexcept {
  return guarded_status([&] { return add_contents(module); });
}

// The slots of a module whose execution step runs `add_contents`.
template <PyStatus (*add_contents)(PyObject*)>
inline PyModuleDef_Slot module_slots[] = {
    {Py_mod_exec, reinterpret_cast<void*>(execution_step<add_contents>)},
    {Py_mod_gil, Py_MOD_GIL_NOT_USED},
    // Each interpreter has the classes of its own (interpreter_objects.hpp) and
    // nothing else is shared, so interpreters with a lock of their own each may
    // import the module.
    {Py_mod_multiple_interpreters, Py_MOD_PER_INTERPRETER_GIL_SUPPORTED},
    {0, nullptr},
};

}  // namespace tolvern::binding
