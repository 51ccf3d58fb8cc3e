// The FastBinaryReader class: construction and destruction, the position
// property, and the class object made once per process.
#include "module/reader_type.hpp"

#include <Python.h>

#include <atomic>
#include <new>
#include <optional>
#include <type_traits>

#include "binding/binder.hpp"
#include "binding/boundary.hpp"
#include "binding/claim.hpp"
#include "binding/convert.hpp"
#include "binding/results.hpp"
#include "module/reader_object.hpp"
#include "module/signatures.hpp"

namespace tolvern::module {
namespace {

using binding::Claim;
using binding::failure_of;
using binding::new_ref;
using binding::PyResult;
using binding::PyStatus;
using binding::Ref;
using binding::Use;

PyObject* reader_new(PyTypeObject* type, PyObject* args, PyObject* kwargs) noexcept {
  return binding::guarded([&]() -> PyResult<Ref> {
    auto arguments = binding::bind(signatures::constructor, args, kwargs);
    if (!arguments) return failure_of(arguments);
    auto data = arguments->convert(0, binding::to_bytes);
    if (!data) return failure_of(data);
    std::optional<binding::StringList> names;
    if (PyObject* table = (*arguments)[1]; table != nullptr && table != Py_None) {
      auto converted = arguments->convert(1, binding::to_string_list);
      if (!converted) return failure_of(converted);
      names = std::move(*converted);
    }
    core::Cursor cursor(*data);
    auto self = new_ref(type->tp_alloc(type, 0));
    if (!self) return self;
    ReaderState& state = ReaderObject::state_of(self->get());
    state.cursor = std::move(cursor);
    state.names = std::move(names);
    return self;
  });
}

// Every way of making an instance allocates through here (object.__new__
// included, when Python code replaces the constructor), so every instance
// holds a constructed state: at worst that of a reader over no bytes.
static_assert(std::is_nothrow_default_constructible_v<ReaderState>);
PyObject* reader_alloc(PyTypeObject* type, Py_ssize_t items) noexcept {
  PyObject* self = PyType_GenericAlloc(type, items);
  if (self != nullptr) new (&reinterpret_cast<ReaderObject*>(self)->state) ReaderState();
  return self;
}

void reader_dealloc(PyObject* self) noexcept {
  ReaderObject::state_of(self).~ReaderState();
  PyTypeObject* type = Py_TYPE(self);
  type->tp_free(self);
  Py_DECREF(type);  // instances of heap types hold their type
}

// The getter shares the reader, like size(); the property descriptor has checked the receiver.
PyObject* get_position(PyObject* self, void*) noexcept {
  return binding::guarded([&]() -> PyResult<Ref> {
    ReaderState& state = ReaderObject::state_of(self);
    Claim claim;
    if (!claim.take<Use::shared>(state.claims)) return std::unexpected(Claim::refused<Use::shared>());
    return new_ref(binding::to_python(state.cursor.position()));
  });
}

int set_position(PyObject* self, PyObject* value, void*) noexcept {
  return binding::guarded_status([&]() -> PyStatus {
    if (value == nullptr) return binding::error(PyExc_AttributeError, "property has no deleter");
    // The value is converted before the reader is claimed, so its __index__ may use the reader.
    auto position = binding::convert_argument("pos", binding::to_u64, value);
    if (!position) return failure_of(position);
    ReaderState& state = ReaderObject::state_of(self);
    Claim claim;
    if (!claim.take<Use::exclusive>(state.claims)) return std::unexpected(Claim::refused<Use::exclusive>());
    state.cursor.set_position(*position);
    return {};
  });
}

PyGetSetDef properties[] = {
    {"position", get_position, set_position, signatures::position_doc, nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

PyType_Slot reader_slots[] = {
    {Py_tp_doc, const_cast<char*>(signatures::constructor.doc)},
    {Py_tp_alloc, reinterpret_cast<void*>(reader_alloc)},
    {Py_tp_new, reinterpret_cast<void*>(reader_new)},
    {Py_tp_methods, reader_methods},
    {Py_tp_getset, properties},
    {Py_tp_dealloc, reinterpret_cast<void*>(reader_dealloc)},
    {0, nullptr},
};

// The module part "builtins" makes __module__ "builtins".
PyType_Spec reader_spec = {"builtins." TOLVERN_CLASS_NAME, sizeof(ReaderObject), 0, Py_TPFLAGS_DEFAULT, reader_slots};

std::atomic<PyTypeObject*> reader_type{nullptr};
PyMutex reader_type_lock;

}  // namespace

PyResult<Ref> reader_class() {
  if (PyTypeObject* existing = reader_type.load(std::memory_order_acquire)) {
    return Ref::borrow(reinterpret_cast<PyObject*>(existing));
  }
  PyMutex_Lock(&reader_type_lock);
  PyTypeObject* type = reader_type.load(std::memory_order_acquire);
  Ref failure;
  if (type == nullptr) {
    // Made once per process and never released: every import adds the same class.
    type = reinterpret_cast<PyTypeObject*>(PyType_FromSpec(&reader_spec));
    if (type != nullptr) {
      reader_type.store(type, std::memory_order_release);
    } else {
      failure = Ref::steal(PyErr_GetRaisedException());
    }
  }
  PyMutex_Unlock(&reader_type_lock);
  if (type != nullptr) return Ref::borrow(reinterpret_cast<PyObject*>(type));
  binding::PyError error(PyExc_RuntimeError,
                         "An error occurred while initializing class " + std::string(signatures::kClassName));
  return std::unexpected(std::move(error).caused_by(std::move(failure)));
}

}  // namespace tolvern::module
