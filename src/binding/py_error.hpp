// Errors on their way to Python: a class and a message made into an exception
// only when they reach the interpreter, or an exception Python code raised.
#pragma once

#include <Python.h>

#include <expected>
#include <string>
#include <string_view>

#include "binding/ref.hpp"
#include "core/error.hpp"

namespace tolvern::binding {

using core::failure_of;

class PyError {
 public:
  // A lazily built error: `type` is called with `message` when it is raised.
  PyError(PyObject* type, std::string message) noexcept : type_(type), message_(std::move(message)) {}
  // The core's error, with its kind mapped to a standard exception class;
  // its message is written here, which may throw std::bad_alloc.
  [[gnu::cold]] PyError(const core::Error& error);  // NOLINT: implicit, so core results flow into binding results
  // The internal-failure exception, for conditions native code does not handle.
  static PyError internal(std::string message) noexcept;
  // Takes the exception currently set in the interpreter.
  [[gnu::cold]] static PyError fetch();

  // Out of line: only failures run them, and a result that may hold an
  // error then weighs little enough for Clang to inline its destruction
  // into each entry point, where it folds away after a success.
  PyError(PyError&& other) noexcept;
  ~PyError();

  // The argument wrapping rule: an error of exactly TypeError gains the
  // "argument '{name}': " prefix and keeps its cause; any other passes unchanged.
  [[gnu::cold]] PyError for_argument(std::string_view name) &&;

  // Gives the error a cause (`__cause__`) for when it is raised.
  PyError caused_by(Ref cause) && noexcept {
    cause_ = std::move(cause);
    return std::move(*this);
  }

  // Sets the error as the interpreter's current exception.
  [[gnu::cold]] void raise() && noexcept;
  // Raises the internal-failure exception with `message` without allocating
  // in C++: for where a C++ exception has just been caught.
  [[gnu::cold]] static void raise_internal(const char* message) noexcept;

 private:
  PyError() noexcept = default;
  PyObject* type_ = nullptr;  // a built-in exception class (every interpreter has them); null for the internal failure
  std::string message_;
  Ref raised_;  // an exception object raised by Python code, used as it stands
  Ref cause_;   // the cause given to a lazily built error when it is raised
};

template <class T>
using PyResult = std::expected<T, PyError>;
using PyStatus = PyResult<void>;

[[gnu::cold]] inline std::unexpected<PyError> error(PyObject* type, std::string message) {
  return std::unexpected(PyError(type, std::move(message)));
}
// The exception the interpreter has just set, as the failure of a call.
[[gnu::cold]] inline std::unexpected<PyError> current_error() { return std::unexpected(PyError::fetch()); }

// "'{type}' object is not an instance of '{target}'", or "'None' is not an instance of '{target}'".
[[gnu::cold]] std::unexpected<PyError> not_an_instance(PyObject* object, const char* target);
// The qualified name of an object's type as UTF-8, or "<failed to extract type name>".
std::string type_name(PyObject* object);
// The text of a str as UTF-8 for a message, lone surrogates kept (as
// "surrogatepass" writes them, which raise() reads back), or `fallback` for
// an object that is not a str. Throws std::bad_alloc when the interpreter has
// no memory for it, so the call ends in MemoryError.
std::string utf8_or(PyObject* text, const char* fallback);

}  // namespace tolvern::binding
