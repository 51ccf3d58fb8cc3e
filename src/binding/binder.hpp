// Binds positional and keyword arguments to a callable's parameters. The
// messages follow those of functions written in Python, with the differences
// the module's contract fixes: the callable is named "Class.method()", and
// "arguments" stays plural for every count.
#pragma once

#include <Python.h>

#include <array>
#include <cstddef>

#include "binding/py_error.hpp"
#include "binding/signature.hpp"

namespace tolvern::binding {

// The bound arguments of one call: one borrowed object per parameter, null
// where none was given (an optional parameter left out).
class Arguments {
 public:
  Arguments(const Signature& signature, const std::array<PyObject*, kMaxParameters>& bound) noexcept
      : signature_(&signature), bound_(bound) {}

  PyObject* operator[](std::size_t i) const noexcept { return bound_[i]; }

  // Converts parameter `i` with `convert`, applying the argument wrapping rule under its name.
  template <class Convert>
  auto convert(std::size_t i, Convert convert) const -> decltype(convert(nullptr)) {
    auto converted = convert(bound_[i]);
    if (!converted) [[unlikely]] return std::unexpected(std::move(converted).error().for_argument(signature_->parameters[i]));
    return converted;
  }

 private:
  const Signature* signature_;
  std::array<PyObject*, kMaxParameters> bound_;
};

// The fast calling convention: positional arguments, then the values of `kwnames`.
PyResult<Arguments> bind_any(const Signature& signature, PyObject* const* args, Py_ssize_t nargsf, PyObject* kwnames);

// The same for a signature known at compile time, with the usual call (every
// argument by position, as many as the callable takes) bound inline: its
// cheapest path is then no call at all.
template <const Signature& s>
inline PyResult<Arguments> bind(PyObject* const* args, Py_ssize_t nargsf, PyObject* kwnames) {
  const auto given = static_cast<std::size_t>(PyVectorcall_NARGS(static_cast<std::size_t>(nargsf)));
  if (kwnames == nullptr && given >= s.required && given <= s.total) [[likely]] {
    std::array<PyObject*, kMaxParameters> bound{};
    for (std::size_t i = 0; i < given; ++i) bound[i] = args[i];
    return Arguments(s, bound);
  }
  return bind_any(s, args, nargsf, kwnames);
}
// The tuple-and-dict convention of `__new__`.
PyResult<Arguments> bind(const Signature& signature, PyObject* args, PyObject* kwargs);

// Converts a value that is not one of a signature's parameters (the position
// setter's), applying the argument wrapping rule under `name`.
template <class Convert>
auto convert_argument(std::string_view name, Convert convert, PyObject* object) -> decltype(convert(object)) {
  auto converted = convert(object);
  if (!converted) [[unlikely]] return std::unexpected(std::move(converted).error().for_argument(name));
  return converted;
}

}  // namespace tolvern::binding
