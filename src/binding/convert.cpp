#include "binding/convert.hpp"

#include <algorithm>
#include <cstring>
#include <string>

#include "binding/buffer.hpp"

namespace tolvern::binding {
namespace {

std::unexpected<PyError> not_a_sequence(PyObject* object) {
  // The qualified name of collections.abc.Sequence, the protocol asked for.
  return not_an_instance(object, "Sequence");
}

std::unexpected<PyError> str_is_not_a_list() {
  return error(PyExc_TypeError, "'str' object cannot be extracted into a list; pass a sequence of items instead");
}

// Sequences may report any length; it only guides the first reservation.
std::size_t reservation_hint(PyObject* sequence) {
  Py_ssize_t length = PySequence_Size(sequence);
  if (length < 0) {
    PyErr_Clear();
    return 0;
  }
  return std::min<std::size_t>(static_cast<std::size_t>(length), 1u << 16);
}

// Item `i` of an exact list or tuple, or nothing past its end: what their own
// iterators yield. A list's length is read at every step, as converting an
// item may run Python code that changes it.
Ref item_at(PyObject* sequence, Py_ssize_t i) {
  if (PyTuple_CheckExact(sequence)) return i < PyTuple_GET_SIZE(sequence) ? Ref::borrow(PyTuple_GET_ITEM(sequence, i)) : Ref();
  if (i >= PyList_GET_SIZE(sequence)) return Ref();
#ifdef Py_GIL_DISABLED
  Ref item = Ref::steal(PyList_GetItemRef(sequence, i));  // another thread may shrink the list meanwhile
  if (!item) PyErr_Clear();
  return item;
#else
  return Ref::borrow(PyList_GET_ITEM(sequence, i));
#endif
}

// Checks the outer object, tells `reserve` how many items it says it has, then
// hands each item of its iteration to `each`.
template <class Reserve, class Each>
PyStatus for_each_item(PyObject* object, Reserve reserve, Each each) {
  if (PyUnicode_Check(object)) return str_is_not_a_list();
  if (!PySequence_Check(object)) return not_a_sequence(object);
  reserve(reservation_hint(object));
  if (PyList_CheckExact(object) || PyTuple_CheckExact(object)) {  // walked in place, without an iterator
    for (Py_ssize_t i = 0;; ++i) {
      Ref item = item_at(object, i);
      if (!item) return {};
      if (auto done = each(std::move(item)); !done) return done;
    }
  }
  Ref iterator = Ref::steal(PyObject_GetIter(object));
  if (!iterator) return current_error();
  while (Ref item = Ref::steal(PyIter_Next(iterator.get()))) {
    if (auto done = each(std::move(item)); !done) return done;
  }
  if (PyErr_Occurred()) return current_error();
  return {};
}

// A str's text as an exact str; fails for text that cannot be UTF-8 (lone surrogates).
PyResult<Ref> exact_text(Ref text) {
  Py_ssize_t size = 0;
  const char* utf8 = PyUnicode_AsUTF8AndSize(text.get(), &size);
  if (utf8 == nullptr) return current_error();
  if (PyUnicode_CheckExact(text.get())) return text;
  Ref copy = Ref::steal(PyUnicode_FromStringAndSize(utf8, size));
  if (!copy) return current_error();
  return copy;
}

PyResult<std::uint8_t> to_byte_value(PyObject* object) {
  long long value = PyLong_AsLongLong(object);
  if (value == -1 && PyErr_Occurred()) return current_error();
  if (value < 0 || value > 255) return error(PyExc_OverflowError, "out of range integral type conversion attempted");
  return static_cast<std::uint8_t>(value);
}

// The array module's own array type, not a subclass (which may iterate as it
// likes) nor another type that took its name.
bool is_exact_array(PyObject* object) {
  PyTypeObject* type = Py_TYPE(object);
  if (std::strcmp(type->tp_name, "array.array") != 0) return false;
  PyObject* module = PyType_GetModule(type);  // borrowed; fails for a type of no module
  Ref own = Ref::steal(module != nullptr ? PyObject_GetAttrString(module, "array") : nullptr);
  if (!own) PyErr_Clear();
  return own.get() == reinterpret_cast<PyObject*>(type);
}

// Copies, in one go and up to `limit` bytes, an item whose elements are known
// to be exactly the bytes of its buffer: an exact memoryview or array.array
// over a one-dimensional, C-contiguous buffer of unsigned bytes (format "B"
// or none). Says false for every other object, whose elements the element
// path converts one at a time, as the rules have it.
PyResult<bool> add_unsigned_bytes(BufferList& list, PyObject* object, std::size_t limit) {
  // memoryview cannot be subclassed, so its check is exact.
  if (!PyMemoryView_Check(object) && !is_exact_array(object)) return false;
  BufferExport buffer(object, PyBUF_RECORDS_RO);
  if (!buffer.held()) return current_error();  // a released memoryview: iterating it fails the same way
  const Py_buffer& view = buffer.view();
  const bool unsigned_byte_items = view.itemsize == 1 && (view.format == nullptr || std::strcmp(view.format, "B") == 0);
  if (view.ndim != 1 || !unsigned_byte_items || !PyBuffer_IsContiguous(&view, 'C')) return false;
  list.add_copy(ByteSpan(static_cast<const std::uint8_t*>(view.buf), std::min(static_cast<std::size_t>(view.len), limit)));
  return true;
}

PyStatus add_buffer(BufferList& list, Ref&& item, std::size_t limit) {
  PyObject* object = item.get();
  if (PyBytes_Check(object)) {
    list.add_held(std::move(item));
    return {};
  }
  if (PyByteArray_Check(object)) {
    // Another thread may resize the bytearray: its size and storage are read
    // under its lock, into a bytes copy, so that nothing in C++ can throw there.
    Ref copy;
    Py_BEGIN_CRITICAL_SECTION(object);
    const auto size = static_cast<std::size_t>(PyByteArray_GET_SIZE(object));
    copy = Ref::steal(PyBytes_FromStringAndSize(PyByteArray_AS_STRING(object), static_cast<Py_ssize_t>(std::min(size, limit))));
    Py_END_CRITICAL_SECTION();
    if (!copy) return current_error();
    list.add_held(std::move(copy));
    return {};
  }
  auto added = add_unsigned_bytes(list, object, limit);
  if (!added) return failure_of(added);
  if (*added) return {};
  std::vector<std::uint8_t> bytes;
  auto reserve = [&](std::size_t hint) { bytes.reserve(hint); };
  auto converted = for_each_item(object, reserve, [&](Ref value) -> PyStatus {
    auto byte = to_byte_value(value.get());
    if (!byte) return failure_of(byte);
    bytes.push_back(*byte);
    return {};
  });
  if (!converted) return converted;
  list.add_copy(bytes);
  return {};
}

}  // namespace

PyResult<ByteSpan> to_bytes(PyObject* object) {
  if (!PyBytes_Check(object)) [[unlikely]] return not_an_instance(object, "bytes");
  return ByteSpan(reinterpret_cast<const std::uint8_t*>(PyBytes_AS_STRING(object)),
               static_cast<std::size_t>(PyBytes_GET_SIZE(object)));
}

PyResult<std::uint64_t> to_u64(PyObject* object) {
  Ref index;
  if (!PyLong_Check(object)) [[unlikely]] {
    index = Ref::steal(PyNumber_Index(object));
    if (!index) return current_error();
    object = index.get();
  }
  unsigned long long value = PyLong_AsUnsignedLongLong(object);
  if (value == static_cast<unsigned long long>(-1) && PyErr_Occurred()) [[unlikely]] return current_error();
  return static_cast<std::uint64_t>(value);
}

PyResult<StringList> to_string_list(PyObject* object) {
  StringList strings;
  auto reserve = [&](std::size_t hint) { strings.reserve(hint); };
  auto converted = for_each_item(object, reserve, [&](Ref item) -> PyStatus {
    if (!PyUnicode_Check(item.get())) return not_an_instance(item.get(), "str");
    auto text = exact_text(std::move(item));
    if (!text) return failure_of(text);
    strings.push_back(std::move(*text));
    return {};
  });
  if (!converted) return failure_of(converted);
  return strings;
}

PyResult<Ref> to_text(PyObject* object) {
  if (!PyUnicode_Check(object)) return not_an_instance(object, "str");
  return exact_text(Ref::borrow(object));
}

void BufferList::reserve(std::size_t count) {
  views_.reserve(count);
  held_.reserve(count);  // bytes items, the usual ones
}

std::uint8_t* BufferList::room_for(std::size_t size) {
  constexpr std::size_t kBlock = 64 << 10;
  if (size > free_size_) {
    // Had the push failed, the block would still be owned here, and freed.
    auto block = std::make_unique_for_overwrite<std::uint8_t[]>(std::max(size, kBlock));
    std::uint8_t* at = block.get();
    blocks_.push_back(std::move(block));
    if (size >= kBlock) return at;  // a block of its own: the shared one keeps its room
    free_ = at;
    free_size_ = kBlock;
  }
  std::uint8_t* at = free_;
  free_ += size;
  free_size_ -= size;
  return at;
}

void BufferList::add_copy(ByteSpan bytes) {
  std::uint8_t* at = room_for(bytes.size());
  if (!bytes.empty()) std::memcpy(at, bytes.data(), bytes.size());
  views_.emplace_back(at, bytes.size());
}

PyResult<BufferList> to_buffer_heads(PyObject* object, std::size_t limit) {
  BufferList list;
  auto reserve = [&](std::size_t hint) { list.reserve(hint); };
  auto converted = for_each_item(object, reserve, [&](Ref item) -> PyStatus {
    // Exact bytes, the usual item, taken here without the call of the general path.
    if (PyBytes_CheckExact(item.get())) [[likely]] {
      list.add_held(std::move(item));
      return {};
    }
    return add_buffer(list, std::move(item), limit);
  });
  if (!converted) return failure_of(converted);
  return list;
}

PyResult<BufferList> to_buffer_list(PyObject* object) { return to_buffer_heads(object, SIZE_MAX); }

}  // namespace tolvern::binding
