/*
 * Keeps objects under string keys in the interpreter's own dictionary. A class request looks there
 * first, builds from the spec only on a miss, and returns whichever object the dictionary ends up
 * holding.
 */
#include "binding/interpreter_objects.hpp"

#include <string>

namespace tolvern::binding {
namespace {

// The interpreter's dictionary for extensions (borrowed), or null: it is made on
// first use, and null means that there was no memory for it.
PyObject* interpreter_dict() noexcept { return PyInterpreterState_GetDict(PyInterpreterState_Get()); }

}  // namespace

int look_up_interpreter_object(const char* key, PyObject** found) noexcept {
  PyObject* dict = interpreter_dict();
  if (dict == nullptr) {
    // PyInterpreterState_GetDict gives null without setting an exception, so one is set here to go
    // with the -1.
    PyErr_NoMemory();
    return -1;
  }
  return PyDict_GetItemStringRef(dict, key, found);
}

namespace detail {

PyObject* store(const char* key, PyObject* made) noexcept {
  Ref name = Ref::steal(PyUnicode_FromString(key));
  if (!name) return nullptr;
  PyObject* stored = nullptr;
  // If another thread stored first, `stored` is that thread's object and the caller's Ref drops
  // `made`; on failure it is null.
  PyDict_SetDefaultRef(interpreter_dict(), name.get(), made, &stored);
  return stored;
}

}  // namespace detail

PyResult<Ref> interpreter_class(const char* key, PyType_Spec& spec, const char* name) {
  bool creation_failed = false;
  Ref type = Ref::steal(interpreter_object(key, [&] {
    PyObject* made = PyType_FromSpec(&spec);
    creation_failed = made == nullptr;
    return made;
  }));
  if (type) return type;
  // A failed lookup or store passes on unchanged; only a failed PyType_FromSpec becomes the cause
  // of a RuntimeError.
  if (!creation_failed) return current_error();
  Ref failure = Ref::steal(PyErr_GetRaisedException());
  PyError error(PyExc_RuntimeError, "An error occurred while initializing class " + std::string(name));
  return std::unexpected(std::move(error).caused_by(std::move(failure)));
}

Ref find_interpreter_object(const char* key) noexcept {
  PyObject* dict = interpreter_dict();
  PyObject* found = nullptr;
  if (dict != nullptr && PyDict_GetItemStringRef(dict, key, &found) < 0) PyErr_Clear();
  return Ref::steal(found);
}

}  // namespace tolvern::binding
