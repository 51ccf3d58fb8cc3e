// The module's entry: its definition and the execution step that fills it.
#include <Python.h>

#include "binding/module_contents.hpp"
#include "binding/py_error.hpp"
#include "module/module_functions.hpp"
#include "module/reader_type.hpp"
#include "module/signatures.hpp"

namespace tolvern::module {
namespace {

using binding::PyStatus;
using binding::Ref;

PyStatus add_contents(PyObject* module) {
  auto reader = reader_class();
  if (!reader) return binding::failure_of(reader);
  if (auto added = binding::add_to_module(module, signatures::kClassName, reader->get()); !added) return added;

  Ref module_name = Ref::steal(PyModule_GetNameObject(module));
  if (!module_name) return binding::current_error();
  for (PyMethodDef& definition : module_functions()) {
    Ref function = Ref::steal(PyCMethod_New(&definition, module, module_name.get(), nullptr));
    if (!function) return binding::current_error();
    if (auto added = binding::add_to_module(module, definition.ml_name, function.get()); !added) return added;
  }
  return {};
}

PyModuleDef module_definition = {
    PyModuleDef_HEAD_INIT,
    "_native",
    signatures::module_doc,
    0,
    nullptr,
    binding::module_slots<add_contents>,
    nullptr,
    nullptr,
    nullptr,
};

}  // namespace
}  // namespace tolvern::module

PyMODINIT_FUNC PyInit__native() { return PyModuleDef_Init(&tolvern::module::module_definition); }
