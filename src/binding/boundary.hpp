// Where native code returns to the interpreter: results and errors handed
// over, and nothing C++ throws crossing.
#pragma once

#include <Python.h>

#include <exception>
#include <new>

#include "binding/py_error.hpp"
#include "binding/ref.hpp"

namespace tolvern::binding {

// Nothing here allocates in C++: memory may be what ran out.
[[gnu::cold, gnu::noinline]] inline void raise_current_exception() noexcept {
  try {
    throw;
  } catch (const std::bad_alloc&) {
    PyErr_NoMemory();
  } catch (const std::exception& e) {
    PyError::raise_internal(e.what());
  } catch (...) {
    PyError::raise_internal("unknown native exception");
  }
}

// Runs `body` (which returns PyResult<Ref>) and hands its result or error to
// the interpreter. Inlined into every entry point, so that a read's own
// result is made straight in the entry's registers.
template <class Body>
[[gnu::always_inline]] inline PyObject* guarded(Body&& body) noexcept {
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

// Owns the new reference an API call returned, or takes the error it set.
// Inlined by force, like the results made through it (see results.hpp).
[[gnu::always_inline]] inline PyResult<Ref> new_ref(PyObject* object) {
  if (object == nullptr) [[unlikely]] return current_error();
  return Ref::steal(object);
}

}  // namespace tolvern::binding
