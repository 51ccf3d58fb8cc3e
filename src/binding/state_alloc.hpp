// The allocation slot of a class whose instances hold a C++ `state` after the
// object header.
#pragma once

#include <Python.h>

#include <new>
#include <type_traits>

namespace tolvern::binding {

// Every way of making an instance allocates through here (object.__new__
// included, when Python code replaces the constructor), so every instance
// holds a constructed, default state.
template <class Object>
PyObject* alloc_with_state(PyTypeObject* type, Py_ssize_t items) noexcept {
  using State = decltype(Object::state);
  static_assert(std::is_nothrow_default_constructible_v<State>);
  PyObject* self = PyType_GenericAlloc(type, items);
  if (self != nullptr) new (&reinterpret_cast<Object*>(self)->state) State();
  return self;
}

}  // namespace tolvern::binding
