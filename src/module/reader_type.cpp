// The FastBinaryReader class: construction and destruction, the position
// property, and the class object made once per interpreter.
#include "module/reader_type.hpp"

#include <Python.h>

#include <new>
#include <optional>
#include <type_traits>

#include "binding/binder.hpp"
#include "binding/boundary.hpp"
#include "binding/claim.hpp"
#include "binding/convert.hpp"
#include "binding/interpreter_objects.hpp"
#include "binding/state_alloc.hpp"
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
    {Py_tp_alloc, reinterpret_cast<void*>(binding::alloc_with_state<ReaderObject>)},
    {Py_tp_new, reinterpret_cast<void*>(reader_new)},
    {Py_tp_methods, reader_methods},
    {Py_tp_getset, properties},
    {Py_tp_dealloc, reinterpret_cast<void*>(reader_dealloc)},
    {0, nullptr},
};

// The module part "builtins" makes __module__ "builtins".
PyType_Spec reader_spec = {"builtins." TOLVERN_CLASS_NAME, sizeof(ReaderObject), 0, Py_TPFLAGS_DEFAULT, reader_slots};

}  // namespace

PyResult<Ref> reader_class() {
  // One per interpreter, kept by it (see interpreter_objects.hpp): every import there adds the same class.
  return binding::interpreter_class(binding::kReaderClassKey, reader_spec, signatures::kClassName);
}

}  // namespace tolvern::module
