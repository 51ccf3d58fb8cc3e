// The layout module's entry: its definition and the execution step, which
// makes sure FastBinaryReader exists in the interpreter before adding Layout.
#include <Python.h>

#include "binding/boundary.hpp"
#include "binding/module_contents.hpp"
#include "module/layout_callables.hpp"
#include "module/layout_type.hpp"

namespace tolvern::module::layout {
namespace {

using binding::PyStatus;
using binding::Ref;

PyStatus add_contents(PyObject* module) {
  // Layouts recognise this interpreter's FastBinaryReader, which its module makes.
  Ref reader_module = Ref::steal(PyImport_ImportModule("tolvern_fast._native"));
  if (!reader_module) return binding::current_error();
  auto layout = layout_class();
  if (!layout) return binding::failure_of(layout);
  return binding::add_to_module(module, callables::kClassName, layout->get());
}

int exec_module(PyObject* module) noexcept {
  return binding::guarded_status([&] { return add_contents(module); });
}

PyModuleDef_Slot module_slots[] = {
    {Py_mod_exec, reinterpret_cast<void*>(exec_module)},
    {Py_mod_gil, Py_MOD_GIL_NOT_USED},
    // As for the reader's module: classes of each interpreter's own, nothing else shared.
    {Py_mod_multiple_interpreters, Py_MOD_PER_INTERPRETER_GIL_SUPPORTED},
    {0, nullptr},
};

PyModuleDef module_definition = {
    PyModuleDef_HEAD_INIT, "_layout", callables::module_doc, 0, nullptr, module_slots, nullptr, nullptr, nullptr,
};

}  // namespace
}  // namespace tolvern::module::layout

PyMODINIT_FUNC PyInit__layout() { return PyModuleDef_Init(&tolvern::module::layout::module_definition); }
