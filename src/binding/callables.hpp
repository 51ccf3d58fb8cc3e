// The functions the interpreter calls for each method and module function:
// bind the arguments, claim the reader (methods), run the body, and hand its
// result or error back. The bodies see only converted state and arguments.
#pragma once

#include <Python.h>

#include "binding/binder.hpp"
#include "binding/boundary.hpp"
#include "binding/claim.hpp"
#include "binding/signature.hpp"

namespace tolvern::binding {

// Each entry's body is inlined by force: Clang (the release wheels' compiler)
// otherwise calls it out of line from guarded's try block, once per call.

// A module function: `body(const Arguments&)` converts the arguments and does the work.
template <const Signature& s, auto body>
PyObject* function_entry(PyObject*, PyObject* const* args, Py_ssize_t nargsf, PyObject* kwnames) noexcept {
  return guarded([&] [[gnu::always_inline]] () -> PyResult<Ref> {
    auto arguments = bind<s>(args, nargsf, kwnames);
    if (!arguments) return failure_of(arguments);
    return body(*arguments);
  });
}

// METH_STATIC makes the function's __self__ None rather than the module.
template <const Signature& s, auto body>
constexpr PyMethodDef function_definition() {
  static_assert(s.owner.empty());
  return {name_of<s>.data(), reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(function_entry<s, body>)),
          METH_FASTCALL | METH_KEYWORDS | METH_STATIC, s.doc};
}

// A method of an object type whose native state `Object::state_of(self)` gives,
// with the claim counter `claims` in it. The interpreter's method descriptors
// have already checked that `self` is an instance of the class.
template <class Object, Use use, auto body>
PyObject* method_entry_without_arguments(PyObject* self, PyObject*) noexcept {
  return guarded([&] [[gnu::always_inline]] () -> PyResult<Ref> {
    auto& state = Object::state_of(self);
    Claim claim;
    if (!claim.take<use>(state.claims)) [[unlikely]] return std::unexpected(Claim::refused<use>());
    return body(state);
  });
}

template <class Object, const Signature& s, Use use, auto body>
PyObject* method_entry(PyObject* self, PyObject* const* args, Py_ssize_t nargsf, PyObject* kwnames) noexcept {
  return guarded([&] [[gnu::always_inline]] () -> PyResult<Ref> {
    auto arguments = bind<s>(args, nargsf, kwnames);
    if (!arguments) return failure_of(arguments);
    auto& state = Object::state_of(self);
    Claim claim;
    if (!claim.take<use>(state.claims)) [[unlikely]] return std::unexpected(Claim::refused<use>());
    return body(state, *arguments);
  });
}

// A method of an object that nothing claims (an immutable one): `body(State&,
// const Arguments&)` under the fast convention.
template <class Object, const Signature& s, auto body>
PyObject* unclaimed_method_entry(PyObject* self, PyObject* const* args, Py_ssize_t nargsf, PyObject* kwnames) noexcept {
  return guarded([&] [[gnu::always_inline]] () -> PyResult<Ref> {
    auto arguments = bind<s>(args, nargsf, kwnames);
    if (!arguments) return failure_of(arguments);
    return body(Object::state_of(self), *arguments);
  });
}

template <class Object, const Signature& s, auto body>
constexpr PyMethodDef unclaimed_method_definition() {
  return {name_of<s>.data(),
          reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(unclaimed_method_entry<Object, s, body>)),
          METH_FASTCALL | METH_KEYWORDS, s.doc};
}

// The method's table entry: without parameters `body(State&)` under METH_NOARGS,
// with them `body(State&, const Arguments&)` under the fast convention.
template <class Object, const Signature& s, auto body, Use use = Use::exclusive>
constexpr PyMethodDef method_definition() {
  if constexpr (s.total == 0) {
    return {name_of<s>.data(), method_entry_without_arguments<Object, use, body>, METH_NOARGS, s.doc};
  } else {
    return {name_of<s>.data(),
            reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(method_entry<Object, s, use, body>)),
            METH_FASTCALL | METH_KEYWORDS, s.doc};
  }
}

}  // namespace tolvern::binding
