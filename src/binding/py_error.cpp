#include "binding/py_error.hpp"

#include <cstring>
#include <new>

#include "binding/interpreter_objects.hpp"

namespace tolvern::binding {
namespace {

constexpr const char* kInternalFailureName = "tolvern_fast.NativeFailure";
constexpr const char* kInternalFailureDoc =
    "Raised when native code called from Python fails.\n\n"
    "Like SystemExit, it derives from BaseException rather than Exception, so that\n"
    "ordinary handlers do not catch it and it typically ends the interpreter.";

// The internal-failure class of this interpreter, made on first use there; empty
// with the error set when it cannot be made.
Ref internal_failure_type() noexcept {
  return Ref::steal(interpreter_object(kInternalFailureClassKey, [] {
    return PyErr_NewExceptionWithDoc(kInternalFailureName, kInternalFailureDoc, PyExc_BaseException, nullptr);
  }));
}

PyObject* exception_class(core::ErrorKind kind) {
  switch (kind) {
    case core::ErrorKind::index: return PyExc_IndexError;
    case core::ErrorKind::value: return PyExc_ValueError;
  }
  return PyExc_SystemError;
}

}  // namespace

PyError::PyError(const core::Error& error) : type_(exception_class(error.kind())), message_(error.message()) {}

PyError::PyError(PyError&& other) noexcept = default;
PyError::~PyError() = default;

PyError PyError::internal(std::string message) noexcept { return PyError(nullptr, std::move(message)); }

PyError PyError::fetch() {
  Ref exception = Ref::steal(PyErr_GetRaisedException());
  if (!exception) return internal("native code expected a Python exception, but none was set");
  Ref failure = find_interpreter_object(kInternalFailureClassKey);
  if (failure && PyErr_GivenExceptionMatches(exception.get(), failure.get())) {
    // Python code we called failed the same way: tell the user where, then go on failing outward.
    PySys_WriteStderr("tolvern_fast: Python code called from native code raised %s.\n", kInternalFailureName);
    PySys_WriteStderr("The native call is abandoned; the Python traceback follows:\n");
    PyErr_DisplayException(exception.get());
    Ref text = Ref::steal(PyObject_Str(exception.get()));
    if (!text) PyErr_Clear();  // the failure still goes outward, without its text
    return internal(text ? utf8_or(text.get(), "") : "");
  }
  PyError result;
  result.raised_ = std::move(exception);
  return result;
}

PyError PyError::for_argument(std::string_view name) && {
  if (raised_) {
    if (!Py_IS_TYPE(raised_.get(), reinterpret_cast<PyTypeObject*>(PyExc_TypeError))) return std::move(*this);
    Ref text = Ref::steal(PyObject_Str(raised_.get()));
    if (!text) return fetch();
    PyError wrapped(PyExc_TypeError, "argument '" + std::string(name) + "': " + utf8_or(text.get(), ""));
    wrapped.cause_ = Ref::steal(PyException_GetCause(raised_.get()));
    return wrapped;
  }
  if (type_ != PyExc_TypeError) return std::move(*this);
  message_.insert(0, "argument '" + std::string(name) + "': ");
  return std::move(*this);
}

namespace {

// Raises `type` with a message in UTF-8 whose lone surrogates were passed
// through: every message is made of literals, numbers and utf8_or's texts.
void raise_text(PyObject* type, const char* message, std::size_t size, Ref cause) noexcept {
  Ref text = Ref::steal(PyUnicode_DecodeUTF8(message, static_cast<Py_ssize_t>(size), "surrogatepass"));
  if (!text) return;  // no memory for the message; that error is set
  PyErr_SetObject(type, text.get());
  if (cause) {
    PyObject* exception = PyErr_GetRaisedException();
    PyException_SetCause(exception, cause.release());
    PyErr_SetRaisedException(exception);
  }
}

}  // namespace

void PyError::raise() && noexcept {
  if (raised_) {
    PyErr_SetRaisedException(raised_.release());
    return;
  }
  if (type_ != nullptr) return raise_text(type_, message_.data(), message_.size(), std::move(cause_));
  Ref type = internal_failure_type();
  if (!type) return;  // making the class failed; its error is set
  raise_text(type.get(), message_.data(), message_.size(), std::move(cause_));
}

void PyError::raise_internal(const char* message) noexcept {
  if (Ref type = internal_failure_type()) raise_text(type.get(), message, std::strlen(message), Ref());
}

std::unexpected<PyError> not_an_instance(PyObject* object, const char* target) {
  if (object == Py_None) return error(PyExc_TypeError, std::string("'None' is not an instance of '") + target + "'");
  return error(PyExc_TypeError, "'" + type_name(object) + "' object is not an instance of '" + target + "'");
}

namespace {

// A message the interpreter had no memory for ends the call in MemoryError,
// not in a placeholder: the boundary turns std::bad_alloc into MemoryError.
void throw_if_out_of_memory() {
  if (!PyErr_ExceptionMatches(PyExc_MemoryError)) return;
  PyErr_Clear();
  throw std::bad_alloc();
}

}  // namespace

std::string type_name(PyObject* object) {
  Ref name = Ref::steal(PyType_GetQualName(Py_TYPE(object)));
  if (!name) {
    throw_if_out_of_memory();
    PyErr_Clear();
    return "<failed to extract type name>";
  }
  return utf8_or(name.get(), "<failed to extract type name>");
}

std::string utf8_or(PyObject* text, const char* fallback) {
  if (!PyUnicode_Check(text)) return fallback;
  Py_ssize_t size = 0;
  if (const char* utf8 = PyUnicode_AsUTF8AndSize(text, &size)) return std::string(utf8, static_cast<std::size_t>(size));
  // Lone surrogates: strict UTF-8 refuses them, "surrogatepass" keeps them. (Where
  // memory ran out, the second try fails the same way or, with memory back, succeeds.)
  PyErr_Clear();
  Ref encoded = Ref::steal(PyUnicode_AsEncodedString(text, "utf-8", "surrogatepass"));
  if (!encoded) {  // the only way a str fails this encoding: no memory
    PyErr_Clear();
    throw std::bad_alloc();
  }
  return std::string(PyBytes_AS_STRING(encoded.get()), static_cast<std::size_t>(PyBytes_GET_SIZE(encoded.get())));
}

}  // namespace tolvern::binding
