// The module's entry: its definition and the execution step that fills it.
#include <Python.h>

#include <string>

#include "binding/boundary.hpp"
#include "binding/py_error.hpp"
#include "module/module_functions.hpp"
#include "module/reader_type.hpp"
#include "module/signatures.hpp"

namespace tolvern::module {
namespace {

using binding::PyError;
using binding::PyStatus;
using binding::Ref;

// Adds a name to the module's __all__ (made on first use), then sets the attribute.
PyStatus add(PyObject* module, const char* name, PyObject* value) {
  Ref all = Ref::steal(PyObject_GetAttrString(module, "__all__"));
  if (!all) {
    if (!PyErr_ExceptionMatches(PyExc_AttributeError)) return binding::current_error();
    PyErr_Clear();
    all = Ref::steal(PyList_New(0));
    if (!all || PyObject_SetAttrString(module, "__all__", all.get()) < 0) return binding::current_error();
  } else if (!PyList_Check(all.get())) {
    return binding::not_an_instance(all.get(), "list");
  }
  Ref text = Ref::steal(PyUnicode_FromString(name));
  if (!text) return binding::current_error();
  if (PyList_Append(all.get(), text.get()) < 0) {
    PyErr_Clear();
    return std::unexpected(PyError::internal("could not append __name__ to __all__: " + std::string(name)));
  }
  if (PyObject_SetAttr(module, text.get(), value) < 0) return binding::current_error();
  return {};
}

// The class is made once per process, and a type object cannot be shared
// between interpreters (type caches and version tags are per interpreter).
// The multiple-interpreters slot refuses isolated sub-interpreters before this
// step runs, but a legacy one runs it all the same: it is refused here.
PyStatus refuse_subinterpreters(PyObject* module) {
  if (PyInterpreterState_Get() == PyInterpreterState_Main()) return {};
  const char* name = PyModule_GetName(module);
  if (name == nullptr) return binding::current_error();
  return binding::error(PyExc_ImportError,
                        "module " + std::string(name) + " does not support loading in subinterpreters");
}

PyStatus add_contents(PyObject* module) {
  if (auto allowed = refuse_subinterpreters(module); !allowed) return allowed;
  auto reader = reader_class();
  if (!reader) return binding::failure_of(reader);
  if (auto added = add(module, signatures::kClassName, reader->get()); !added) return added;

  Ref module_name = Ref::steal(PyModule_GetNameObject(module));
  if (!module_name) return binding::current_error();
  for (PyMethodDef& definition : module_functions()) {
    Ref function = Ref::steal(PyCMethod_New(&definition, module, module_name.get(), nullptr));
    if (!function) return binding::current_error();
    if (auto added = add(module, definition.ml_name, function.get()); !added) return added;
  }
  return {};
}

int exec_module(PyObject* module) noexcept {
  return binding::guarded_status([&] { return add_contents(module); });
}

PyModuleDef_Slot module_slots[] = {
    {Py_mod_exec, reinterpret_cast<void*>(exec_module)},
    {Py_mod_gil, Py_MOD_GIL_NOT_USED},
    // No sub-interpreter may share the class (see refuse_subinterpreters).
    {Py_mod_multiple_interpreters, Py_MOD_MULTIPLE_INTERPRETERS_NOT_SUPPORTED},
    {0, nullptr},
};

PyModuleDef module_definition = {
    PyModuleDef_HEAD_INIT,
    "_native",
    signatures::module_doc,
    0,
    nullptr,
    module_slots,
    nullptr,
    nullptr,
    nullptr,
};

}  // namespace
}  // namespace tolvern::module

PyMODINIT_FUNC PyInit__native() { return PyModuleDef_Init(&tolvern::module::module_definition); }
