// The objects the package makes once in each interpreter (its classes), kept
// where the interpreter keeps state for extensions: its own dictionary, which
// it clears when it finishes, releasing them.
//
// Why there and not in module state: the same class must come back when the
// module object is made anew (a re-import once it left sys.modules), which
// module state, born with each module object, cannot give. The
// internal-failure class is raised from code that has neither module
// nor class at hand (module functions, the C++ exception boundary), and both
// extension modules of the package, each a shared object of its own, raise the
// same one; the layout module finds the reader's class there too. The
// dictionary serves all of them, one per interpreter, so that no object of one
// interpreter is ever seen by another.
#pragma once

#include <Python.h>

#include "binding/py_error.hpp"
#include "binding/ref.hpp"
#include "build_id.hpp"

namespace tolvern::binding {

// The keys, shared by the extension modules of one build of the package and
// by no build from other sources or by another toolchain (build_id.hpp).
inline constexpr const char* kReaderClassKey = "tolvern_fast.FastBinaryReader " TOLVERN_BUILD_ID;
inline constexpr const char* kInternalFailureClassKey = "tolvern_fast.NativeFailure " TOLVERN_BUILD_ID;
inline constexpr const char* kLayoutClassKey = "tolvern_fast.Layout " TOLVERN_BUILD_ID;

// 1 with a new reference to this interpreter's object under `key` in `found`,
// 0 when none was made there yet, -1 with the error set.
int look_up_interpreter_object(const char* key, PyObject** found) noexcept;

namespace detail {
// A new reference to what is stored under `key`: `made` unless something was stored first.
PyObject* store(const char* key, PyObject* made) noexcept;
}  // namespace detail

// A new reference to this interpreter's object under `key`, made by `make()` (a
// new reference, or null with the error set) the first time it is asked for;
// null with the error set when it cannot be had. Where two threads make it at
// once (without the interpreter lock), the first one stored is every caller's.
// Allocates nothing in C++, so that the exception boundary may use it.
template <class Make>
PyObject* interpreter_object(const char* key, Make&& make) noexcept {
  PyObject* found = nullptr;
  if (look_up_interpreter_object(key, &found) != 0) return found;  // present, or null with the error set
  Ref made = Ref::steal(make());
  return made ? detail::store(key, made.get()) : nullptr;
}

// This interpreter's class under `key`, made from `spec` the first time it is
// asked for. When making it fails: RuntimeError "An error occurred while
// initializing class {name}", caused by the failure.
PyResult<Ref> interpreter_class(const char* key, PyType_Spec& spec, const char* name);

// This interpreter's object under `key`, or an empty Ref when none was made
// there yet or it cannot be looked up (no memory); sets no error.
Ref find_interpreter_object(const char* key) noexcept;

}  // namespace tolvern::binding
