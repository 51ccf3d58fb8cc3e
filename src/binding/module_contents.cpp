/*
 * Publishes a value in a module under a name and lists that name in `__all__`, stopping at the
 * first step that fails.
 */
#include "binding/module_contents.hpp"

#include <string>

namespace tolvern::binding {

PyStatus add_to_module(PyObject* module, const char* name, PyObject* value) {
  Ref all = Ref::steal(PyObject_GetAttrString(module, "__all__"));
  if (!all) {
    // Only AttributeError means the list does not exist yet; any other exception goes to the
    // caller.
    if (!PyErr_ExceptionMatches(PyExc_AttributeError)) return current_error();
    PyErr_Clear();
    all = Ref::steal(PyList_New(0));
    if (!all || PyObject_SetAttrString(module, "__all__", all.get()) < 0) return current_error();
  } else if (!PyList_Check(all.get())) {
    return not_an_instance(all.get(), "list");
  }
  Ref text = Ref::steal(PyUnicode_FromString(name));
  if (!text) return current_error();
  if (PyList_Append(all.get(), text.get()) < 0) {
    // The append's own exception is dropped because the internal failure returned below replaces
    // it.
    PyErr_Clear();
    return std::unexpected(PyError::internal("could not append __name__ to __all__: " + std::string(name)));
  }
  if (PyObject_SetAttr(module, text.get(), value) < 0) return current_error();
  return {};
}

}  // namespace tolvern::binding
