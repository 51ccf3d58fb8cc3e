// The layout module's entry: its definition and the execution step, which
// makes sure FastBinaryReader exists in the interpreter before adding Layout.
#include <Python.h>

#include "binding/module_contents.hpp"
#include "module/layout_signatures.hpp"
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
  return binding::add_to_module(module, signatures::kClassName, layout->get());
}

PyModuleDef module_definition = {
    PyModuleDef_HEAD_INIT,
    "_layout",
    signatures::module_doc,
    0,
    nullptr,
    binding::module_slots<add_contents>,
    nullptr,
    nullptr,
    nullptr,
};

}  // namespace
}  // namespace tolvern::module::layout

PyMODINIT_FUNC PyInit__layout() { return PyModuleDef_Init(&tolvern::module::layout::module_definition); }
