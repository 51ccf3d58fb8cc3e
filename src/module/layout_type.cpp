// The Layout class: a record's fields read in one call. Over a FastBinaryReader
// (of this interpreter, recognised by its class) each field runs the reader's
// own read under one claim of the reader; over any other reader, its methods.
#include "module/layout_type.hpp"

#include <Python.h>

#include <algorithm>
#include <limits>
#include <new>
#include <string>
#include <type_traits>
#include <vector>

#include "binding/binder.hpp"
#include "binding/boundary.hpp"
#include "binding/callables.hpp"
#include "binding/claim.hpp"
#include "binding/state_alloc.hpp"
#include "binding/convert.hpp"
#include "binding/interpreter_objects.hpp"
#include "core/name_ids.hpp"
#include "module/signatures.hpp"
#include "module/layout_signatures.hpp"
#include "module/layout_fields.hpp"
#include "module/reader_object.hpp"
#include "module/reader_reads.hpp"

namespace tolvern::module::layout {
namespace {

using binding::Arguments;
using binding::Claim;
using binding::failure_of;
using binding::new_ref;
using binding::PyResult;
using binding::Ref;
using binding::Use;

struct LayoutState {
  std::vector<Field> fields;
  Ref given;         // the fields as given: the constructor's arguments
  Ref reader_class;  // FastBinaryReader of the interpreter that made the layout
  Py_ssize_t values = 0;           // the fields that give a value: all but skip_bytes
  std::uint64_t checked_bytes = 0;  // by a record's fields together, saturating
  // The same over a reader with a name table, where a read_name moves past a
  // name ID and its word (8 bytes), not a string's length (4) at least.
  std::uint64_t checked_bytes_with_table = 0;
  // No field gives a container (only read_strings_array does, a list): the
  // collector would untrack such a record at its first pass, so it is
  // untracked as it is made and the collector never visits it.
  bool atomic_values = true;
};

struct LayoutObject {
  PyObject_HEAD
  LayoutState state;  // constructed in place by the allocation slot, as a reader's is

  static LayoutState& state_of(PyObject* self) noexcept { return reinterpret_cast<LayoutObject*>(self)->state; }
};

// ---------------------------------------------------------------- FastBinaryReader

// One field's value, by the read the reader's method of that name runs.
PyResult<Ref> read_field(const Field& field, ReaderState& r) {
  switch (field.read) {
    case FieldRead::u8: return reads::value<std::uint8_t>(r);
    case FieldRead::boolean: return reads::boolean(r);
    case FieldRead::i16: return reads::value<std::int16_t>(r);
    case FieldRead::u16: return reads::value<std::uint16_t>(r);
    case FieldRead::i32: return reads::value<std::int32_t>(r);
    case FieldRead::u32: return reads::value<std::uint32_t>(r);
    case FieldRead::i64: return reads::value<std::int64_t>(r);
    case FieldRead::u64: return reads::value<std::uint64_t>(r);
    case FieldRead::f32: return reads::value<float>(r);
    case FieldRead::f64: return reads::value<double>(r);
    case FieldRead::peek_u8: return reads::peek<std::uint8_t>(r);
    case FieldRead::peek_u16: return reads::peek<std::uint16_t>(r);
    case FieldRead::peek_i32: return reads::peek<std::int32_t>(r);
    case FieldRead::string: return reads::string(r);
    case FieldRead::strings_array: return reads::strings_array(r);
    case FieldRead::uuid: return reads::uuid_text(r);
    case FieldRead::name: return reads::name(r, field.fallback.get());
    case FieldRead::bytes: return reads::bytes(r, field.count);
    case FieldRead::hex: return reads::hex_text(r, field.count);
    case FieldRead::skip: break;  // no value: the record's loop skips
  }
  return Ref();
}

// One record; a failing field leaves the fields before it consumed, and the
// position where its own read leaves it, and the record is dropped.
PyResult<Ref> read_record(const LayoutState& layout, ReaderState& r) {
  auto record = new_ref(PyTuple_New(layout.values));
  if (!record) [[unlikely]] return record;
  Py_ssize_t filled = 0;
  for (const Field& field : layout.fields) {
    if (field.read == FieldRead::skip) {
      r.cursor.skip(field.count);
      continue;
    }
    auto value = read_field(field, r);
    if (!value) [[unlikely]] return failure_of(value);
    PyTuple_SET_ITEM(record->get(), filled++, value->release());
  }
  if (layout.atomic_values) PyObject_GC_UnTrack(record->get());
  return record;
}

PyResult<Ref> read_records(const LayoutState& layout, ReaderState& r, std::uint64_t count) {
  // The count may come from the data: slots are made only for the records the
  // bytes left could hold, as each checks and moves past `checked_bytes`
  // (never 0 here); a record past them can only fail.
  const std::uint64_t per_record = r.names ? layout.checked_bytes_with_table : layout.checked_bytes;
  const std::uint64_t slots = std::min(count, r.cursor.remaining() / per_record);
  auto list = new_ref(PyList_New(static_cast<Py_ssize_t>(slots)));
  if (!list) [[unlikely]] return list;
  for (std::uint64_t k = 0; k < count; ++k) {
    auto record = read_record(layout, r);
    if (!record) [[unlikely]] return failure_of(record);
    if (k < slots) [[likely]] {
      PyList_SET_ITEM(list->get(), static_cast<Py_ssize_t>(k), record->release());
    } else if (PyList_Append(list->get(), record->get()) < 0) {
      return binding::current_error();
    }
  }
  return list;
}

// ---------------------------------------------------------------- other readers

PyResult<Ref> call_field(const Field& field, PyObject* reader) {
  PyObject* args[] = {nullptr, reader, field.argument.get()};  // the first slot is the callee's to use
  const std::size_t given = field.argument ? 2 : 1;
  return new_ref(PyObject_VectorcallMethod(field.method.get(), args + 1, given | PY_VECTORCALL_ARGUMENTS_OFFSET, nullptr));
}

PyResult<Ref> call_record(const LayoutState& layout, PyObject* reader) {
  auto record = new_ref(PyTuple_New(layout.values));
  if (!record) return record;
  Py_ssize_t filled = 0;
  for (const Field& field : layout.fields) {
    auto value = call_field(field, reader);
    if (!value) return failure_of(value);
    if (field.read != FieldRead::skip) PyTuple_SET_ITEM(record->get(), filled++, value->release());
  }
  return record;
}

PyResult<Ref> call_records(const LayoutState& layout, PyObject* reader, std::uint64_t count) {
  auto list = new_ref(PyList_New(0));
  if (!list) return list;
  for (std::uint64_t k = 0; k < count; ++k) {
    auto record = call_record(layout, reader);
    if (!record) return failure_of(record);
    if (PyList_Append(list->get(), record->get()) < 0) return binding::current_error();
  }
  return list;
}

// ---------------------------------------------------------------- the methods

// Runs `native(ReaderState&)` under the reader's exclusive claim when the
// reader is a FastBinaryReader, `other()` otherwise.
template <class Native, class Other>
PyResult<Ref> with_reader(const LayoutState& layout, PyObject* reader, Native native, Other other) {
  if (Py_IS_TYPE(reader, reinterpret_cast<PyTypeObject*>(layout.reader_class.get()))) [[likely]] {
    ReaderState& r = ReaderObject::state_of(reader);
    Claim claim;
    if (!claim.take<Use::exclusive>(r.claims)) [[unlikely]] return std::unexpected(Claim::refused<Use::exclusive>());
    return native(r);
  }
  return other();
}

// A count could repeat a layout that checks no bytes without end.
binding::PyStatus counted_reads_allowed(const LayoutState& layout, const binding::Signature& s) {
  if (layout.checked_bytes != 0) return {};
  return binding::error(PyExc_ValueError, s.display() + ": the layout reads no bytes (only peeks, skips and zero "
                                                        "counts), so a count could repeat it without end");
}

PyResult<Ref> read(LayoutState& layout, const Arguments& a) {
  return with_reader(
      layout, a[0], [&](ReaderState& r) { return read_record(layout, r); },
      [&] { return call_record(layout, a[0]); });
}

PyResult<Ref> read_many(LayoutState& layout, const Arguments& a) {
  if (auto allowed = counted_reads_allowed(layout, signatures::read_many); !allowed) return failure_of(allowed);
  // Converted before the reader is claimed: no Python code runs while it is held.
  auto count = a.convert(1, binding::to_u64);
  if (!count) return failure_of(count);
  return with_reader(
      layout, a[0], [&](ReaderState& r) { return read_records(layout, r, *count); },
      [&] { return call_records(layout, a[0], *count); });
}

PyResult<Ref> read_array(LayoutState& layout, const Arguments& a) {
  if (auto allowed = counted_reads_allowed(layout, signatures::read_array); !allowed) return failure_of(allowed);
  auto native = [&](ReaderState& r) -> PyResult<Ref> {
    auto count = r.cursor.read_uint32();
    if (!count) return failure_of(count);
    return read_records(layout, r, *count);
  };
  auto other = [&]() -> PyResult<Ref> {
    Ref name = Ref::steal(PyUnicode_FromString(binding::name_of<module::signatures::read_uint32>.data()));
    if (!name) return binding::current_error();
    auto given = new_ref(PyObject_CallMethodNoArgs(a[0], name.get()));
    if (!given) return given;
    auto count = binding::to_u64(given->get());
    if (!count) return failure_of(count);
    return call_records(layout, a[0], *count);
  };
  return with_reader(layout, a[0], native, other);
}

PyObject* get_fields(PyObject* self, void*) noexcept {
  PyObject* given = LayoutObject::state_of(self).given.get();
  return Py_NewRef(given != nullptr ? given : Py_None);  // None only once the collector has cleared it
}

// "Layout(field, ...)", each field as its repr.
PyObject* layout_repr(PyObject* self) noexcept {
  return binding::guarded([&]() -> PyResult<Ref> {
    PyObject* given = LayoutObject::state_of(self).given.get();
    if (given == nullptr) return new_ref(PyUnicode_FromString(TOLVERN_LAYOUT_CLASS_NAME "()"));
    auto shown = new_ref(PyList_New(0));
    if (!shown) return shown;
    for (Py_ssize_t i = 0; i < PyTuple_GET_SIZE(given); ++i) {
      Ref text = Ref::steal(PyObject_Repr(PyTuple_GET_ITEM(given, i)));
      if (!text || PyList_Append(shown->get(), text.get()) < 0) return binding::current_error();
    }
    Ref separator = Ref::steal(PyUnicode_FromString(", "));
    if (!separator) return binding::current_error();
    Ref joined = Ref::steal(PyUnicode_Join(separator.get(), shown->get()));
    if (!joined) return binding::current_error();
    return new_ref(PyUnicode_FromFormat(TOLVERN_LAYOUT_CLASS_NAME "(%U)", joined.get()));
  });
}

// ---------------------------------------------------------------- the object

std::uint64_t saturating_sum(std::uint64_t a, std::uint64_t b) {
  return a + std::min(b, std::numeric_limits<std::uint64_t>::max() - a);
}

PyObject* layout_new(PyTypeObject* type, PyObject* args, PyObject* kwargs) noexcept {
  return binding::guarded([&]() -> PyResult<Ref> {
    if (kwargs != nullptr && PyDict_GET_SIZE(kwargs) != 0) {
      return binding::error(PyExc_TypeError, TOLVERN_LAYOUT_CLASS_NAME "() takes no keyword arguments");
    }
    LayoutState state;
    state.fields.reserve(static_cast<std::size_t>(PyTuple_GET_SIZE(args)));
    for (Py_ssize_t i = 0; i < PyTuple_GET_SIZE(args); ++i) {
      auto field = make_field(PyTuple_GET_ITEM(args, i), static_cast<std::size_t>(i));
      if (!field) return failure_of(field);
      state.values += field->read != FieldRead::skip;
      state.atomic_values = state.atomic_values && field->read != FieldRead::strings_array;
      state.checked_bytes = saturating_sum(state.checked_bytes, field->checked_bytes);
      state.checked_bytes_with_table = saturating_sum(
          state.checked_bytes_with_table, field->read == FieldRead::name ? core::kNameIdRecordSize : field->checked_bytes);
      state.fields.push_back(std::move(*field));
    }
    state.given = Ref::borrow(args);
    PyObject* reader_class = nullptr;
    const int made = binding::look_up_interpreter_object(binding::kReaderClassKey, &reader_class);
    if (made < 0) return binding::current_error();
    if (made == 0) return binding::error(PyExc_RuntimeError, "FastBinaryReader has not been made in this interpreter");
    state.reader_class = Ref::steal(reader_class);
    auto self = new_ref(type->tp_alloc(type, 0));
    if (!self) return self;
    LayoutObject::state_of(self->get()) = std::move(state);
    return self;
  });
}

// The fields as given may hold any object, so a layout can be part of a cycle.
int layout_traverse(PyObject* self, visitproc visit, void* arg) noexcept {
  LayoutState& state = LayoutObject::state_of(self);
  Py_VISIT(Py_TYPE(self));
  Py_VISIT(state.given.get());
  Py_VISIT(state.reader_class.get());
  return 0;
}

// A cleared layout still reads, every reader through its methods.
int layout_clear(PyObject* self) noexcept {
  LayoutState& state = LayoutObject::state_of(self);
  state.given = Ref();  // each emptied before its old object is released, as Py_CLEAR does
  state.reader_class = Ref();
  return 0;
}

void layout_dealloc(PyObject* self) noexcept {
  PyObject_GC_UnTrack(self);
  LayoutObject::state_of(self).~LayoutState();
  PyTypeObject* type = Py_TYPE(self);
  type->tp_free(self);
  Py_DECREF(type);
}

template <const binding::Signature& s, auto body>
constexpr PyMethodDef method() {
  return binding::unclaimed_method_definition<LayoutObject, s, body>();
}

PyMethodDef layout_methods[] = {
    method<signatures::read, read>(),
    method<signatures::read_many, read_many>(),
    method<signatures::read_array, read_array>(),
    {nullptr, nullptr, 0, nullptr},
};

PyGetSetDef properties[] = {
    {"fields", get_fields, nullptr, signatures::fields_doc, nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

PyType_Slot layout_slots[] = {
    {Py_tp_doc, const_cast<char*>(signatures::class_doc)},
    {Py_tp_alloc, reinterpret_cast<void*>(binding::alloc_with_state<LayoutObject>)},
    {Py_tp_new, reinterpret_cast<void*>(layout_new)},
    {Py_tp_dealloc, reinterpret_cast<void*>(layout_dealloc)},
    {Py_tp_traverse, reinterpret_cast<void*>(layout_traverse)},
    {Py_tp_clear, reinterpret_cast<void*>(layout_clear)},
    {Py_tp_repr, reinterpret_cast<void*>(layout_repr)},
    {Py_tp_methods, layout_methods},
    {Py_tp_getset, properties},
    {0, nullptr},
};

// Shown as tolvern_fast.Layout, where the package exports it. Immutable: a
// layout is shared between threads and never changes.
PyType_Spec layout_spec = {"tolvern_fast." TOLVERN_LAYOUT_CLASS_NAME, sizeof(LayoutObject), 0,
                           Py_TPFLAGS_DEFAULT | Py_TPFLAGS_HAVE_GC | Py_TPFLAGS_IMMUTABLETYPE, layout_slots};

}  // namespace

PyResult<Ref> layout_class() {
  // One per interpreter, kept by it (see interpreter_objects.hpp): every import there adds the same class.
  return binding::interpreter_class(binding::kLayoutClassKey, layout_spec, signatures::kClassName);
}

}  // namespace tolvern::module::layout
