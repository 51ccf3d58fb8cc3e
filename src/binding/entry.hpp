// Entry points called by the interpreter: nothing C++ throws crosses them.
#pragma once

#include <Python.h>

#include <exception>
#include <new>

#include "binding/error.hpp"
#include "binding/ref.hpp"

namespace tolvern::binding {

[[gnu::cold, gnu::noinline]] inline void raise_current_exception() noexcept {
  try {
    throw;
  } catch (const std::bad_alloc&) {
    PyErr_NoMemory();
  } catch (const std::exception& e) {
    PyError::internal(e.what()).raise();
  } catch (...) {
    PyError::internal("unknown native exception").raise();
  }
}

// Runs `body` (which returns PyResult<Ref>) and hands its result or error to the interpreter.
template <class Body>
PyObject* guarded(Body&& body) noexcept {
  try {
    PyResult<Ref> result = body();
    if (result) [[likely]] return result->release();
    std::move(result.error()).raise();
  } catch (...) {
    raise_current_exception();
  }
  return nullptr;
}

// The same for status-returning slots (setters, the execution step): 0 or -1.
template <class Body>
int guarded_status(Body&& body) noexcept {
  try {
    PyStatus status = body();
    if (status) [[likely]] return 0;
    std::move(status.error()).raise();
  } catch (...) {
    raise_current_exception();
  }
  return -1;
}

// A new Python object from an API call, or the interpreter's error.
inline PyResult<Ref> made(PyObject* object) {
  if (object == nullptr) [[unlikely]] return fetched();
  return Ref::steal(object);
}

}  // namespace tolvern::binding
