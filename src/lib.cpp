// The module's entry: its definition and the execution step that fills it.
#include <Python.h>

#include "binding/entry.hpp"
#include "binding/error.hpp"
#include "bulk/functions.hpp"
#include "docs.hpp"
#include "reader/reader_type.hpp"

namespace tolvern {
namespace {

using binding::PyError;
using binding::PyStatus;
using binding::Ref;

// Adds a name to the module's __all__ (made on first use), then sets the attribute.
PyStatus add(PyObject* module, PyObject* name, PyObject* value) {
  // Looked up again on each call, so names gather in one list without any state kept here.
  Ref all = Ref::steal(PyObject_GetAttrString(module, "__all__"));
  if (!all) {
    // Only a missing attribute means that the list has yet to be made; any other error is passed
    // on.
    if (!PyErr_ExceptionMatches(PyExc_AttributeError)) return binding::fetched();
    PyErr_Clear();
    all = Ref::steal(PyList_New(0));
    // The module takes its own reference, so the append below changes the list that the module
    // holds.
    if (!all || PyObject_SetAttrString(module, "__all__", all.get()) < 0) return binding::fetched();
  } else if (!PyList_Check(all.get())) {
    return binding::not_an_instance(all.get(), "list");
  }
  if (PyList_Append(all.get(), name) < 0) {
    // The append's own exception is dropped first, as the internal error returned next takes its
    // place.
    PyErr_Clear();
    return std::unexpected(PyError::internal("could not append __name__ to __all__"));
  }
  if (PyObject_SetAttr(module, name, value) < 0) return binding::fetched();
  return {};
}

// Adds the reader class, then the functions, and stops at the first failure, which makes the
// import fail. The layout module imports this one so that the class exists before a layout needs
// it.
PyStatus fill(PyObject* module) {
  auto reader = reader::reader_class();
  if (!reader) return std::unexpected(std::move(reader.error()));
  Ref reader_name = Ref::steal(PyUnicode_FromString("FastBinaryReader"));
  if (!reader_name) return binding::fetched();
  if (auto added = add(module, reader_name.get(), reader->get()); !added) return added;

  Ref module_name = Ref::steal(PyModule_GetNameObject(module));
  if (!module_name) return binding::fetched();
  // Taken by reference because a function object keeps the pointer to its definition; the address
  // of a loop copy would dangle.
  for (PyMethodDef& definition : bulk::functions()) {
    Ref function = Ref::steal(PyCMethod_New(&definition, module, module_name.get(), nullptr));
    if (!function) return binding::fetched();
    Ref name = Ref::steal(PyObject_GetAttrString(function.get(), "__name__"));
    if (!name) return binding::fetched();
    if (!PyUnicode_Check(name.get())) return binding::not_an_instance(name.get(), "str");
    if (auto added = add(module, name.get(), function.get()); !added) return added;
  }
  return {};
}

int exec_module(PyObject* module) noexcept {
  return binding::guarded_status([&] { return fill(module); });
}

// The second slot tells a free-threaded interpreter that it need not turn the GIL back on when
// importing this module.
PyModuleDef_Slot module_slots[] = {
    {Py_mod_exec, reinterpret_cast<void*>(exec_module)},
    {Py_mod_gil, Py_MOD_GIL_NOT_USED},
    {0, nullptr},
};

// The 0 is the size of the per-module state: none is kept.
PyModuleDef module_definition = {
    PyModuleDef_HEAD_INIT,
    "_native",
    docs::module,
    0,
    nullptr,
    module_slots,
    nullptr,
    nullptr,
    nullptr,
};

}  // namespace
}  // namespace tolvern

// Returns only the definition; the interpreter then creates the module and runs its execution
// slot.
PyMODINIT_FUNC PyInit__native() { return PyModuleDef_Init(&tolvern::module_definition); }
