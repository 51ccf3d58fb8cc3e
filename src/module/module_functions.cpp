// The module functions: convert the arguments, run the core over byte spans,
// make the Python result.
#include "module/module_functions.hpp"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <vector>

#include "binding/callables.hpp"
#include "binding/convert.hpp"
#include "binding/results.hpp"
#include "core/name_ids.hpp"
#include "core/search.hpp"
#include "core/wildcard.hpp"
#include "module/signatures.hpp"

namespace tolvern::module {
namespace {

using binding::Arguments;
using binding::failure_of;
using binding::new_ref;
using binding::PyResult;
using binding::Ref;
using binding::to_buffer_list;
using binding::to_bytes;

PyResult<Ref> int_list(const std::vector<std::uint64_t>& values) {
  auto list = new_ref(PyList_New(static_cast<Py_ssize_t>(values.size())));
  if (!list) return list;
  for (std::size_t i = 0; i < values.size(); ++i) {
    PyObject* item = PyLong_FromUInt64(values[i]);
    if (item == nullptr) return binding::current_error();
    PyList_SET_ITEM(list->get(), static_cast<Py_ssize_t>(i), item);
  }
  return list;
}

// Objects of one class share its name ID, so each distinct ID is made into an
// int once: a small direct-mapped table of the ints made so far (owned by the
// result's tuples). Besides an allocation this spares the branch, as hard to
// predict as the IDs, that picks between cached small ints and new ones.
class NameIdInts {
 public:
  explicit NameIdInts(std::size_t count) : slots_(std::bit_ceil(std::clamp<std::size_t>(count, 1, 1024))) {}

  // A new reference to an int of value `id`; null with the interpreter's error set.
  PyObject* get(std::uint32_t id) {
    Slot& slot = slots_[(id * 0x9E3779B1u) >> 22 & (slots_.size() - 1)];
    if (slot.object != nullptr && slot.id == id) return Py_NewRef(slot.object);
    PyObject* made = PyLong_FromUInt32(id);
    if (made != nullptr) slot = {id, made};
    return made;
  }

 private:
  struct Slot {
    std::uint32_t id = 0;
    PyObject* object = nullptr;  // borrowed from a tuple of the result
  };
  std::vector<Slot> slots_;
};

// The (name_id, index) pairs of the objects as a new list of tuples, built
// item by item: the tuples and ints are most of what the call costs.
PyResult<Ref> class_id_list(std::span<const core::ByteSpan> objects) {
  auto list = new_ref(PyList_New(static_cast<Py_ssize_t>(core::class_id_count(objects))));
  if (!list) return list;
  NameIdInts name_ids(static_cast<std::size_t>(PyList_GET_SIZE(list->get())));
  Py_ssize_t filled = 0;
  const bool made = core::for_each_class_id(objects, [&](std::uint32_t id, std::uint64_t i) {
    PyObject* pair = PyTuple_New(2);
    if (pair == nullptr) return false;
    PyList_SET_ITEM(list->get(), filled++, pair);  // the list owns it, complete or not
    PyObject* name_id = name_ids.get(id);
    if (name_id == nullptr) return false;
    PyTuple_SET_ITEM(pair, 0, name_id);
    PyObject* index = PyLong_FromUInt64(i);
    if (index == nullptr) return false;
    PyTuple_SET_ITEM(pair, 1, index);
    return true;
  });
  if (!made) return binding::current_error();
  return list;
}

PyResult<Ref> wildcard_decompress(const Arguments& a) {
  auto input = a.convert(0, to_bytes);
  if (!input) return failure_of(input);
  // A work buffer, copied once into a result of the exact size. Decoding
  // straight into a bytes object reserved at the input's bound and shrunk
  // after costs more: the allocator maps fresh pages for such a block on
  // every call (a shrunk block, when freed, does not raise glibc's mmap
  // threshold to the next reservation), and faulting them in takes several
  // times as long as the copy. A work buffer freed whole keeps the next
  // call's on the heap, in pages already mapped; one too large for the heap
  // to keep is mapped with huge pages (MemoryBlock).
  core::ByteBuffer output(core::wildcard_reserve(*input));
  auto size = core::wildcard_decompress(*input, output);
  if (!size) return failure_of(size);
  return binding::bytes_result({output.data, *size});
}

PyResult<Ref> find_all_patterns(const Arguments& a) {
  auto data = a.convert(0, to_bytes);
  if (!data) return failure_of(data);
  auto pattern = a.convert(1, to_bytes);
  if (!pattern) return failure_of(pattern);
  // The search hands over 256 offsets at a time, each made into an int
  // straight into the result: dense hits would otherwise be stored twice,
  // once in a vector of every offset.
  auto list = new_ref(PyList_New(0));
  if (!list) return list;
  const core::Finder finder(*pattern);
  std::size_t offsets[256];
  for (std::size_t start = 0;;) {
    const std::size_t count = finder.find(*data, start, offsets);
    for (std::size_t i = 0; i < count; ++i) {
      Ref offset = Ref::steal(PyLong_FromSize_t(offsets[i]));
      if (!offset || PyList_Append(list->get(), offset.get()) < 0) return binding::current_error();
    }
    if (count < std::size(offsets)) return list;
    start = offsets[count - 1] + 1;
  }
}

PyResult<Ref> contains_any_pattern(const Arguments& a) {
  auto data = a.convert(0, to_bytes);
  if (!data) return failure_of(data);
  auto patterns = a.convert(1, to_buffer_list);
  if (!patterns) return failure_of(patterns);
  return Ref::borrow(core::contains_any(*data, patterns->views()) ? Py_True : Py_False);
}

PyResult<Ref> read_name_id_at(const Arguments& a) {
  auto data = a.convert(0, to_bytes);
  if (!data) return failure_of(data);
  auto position = a.convert(1, binding::to_u64);
  if (!position) return failure_of(position);
  auto id = core::read_name_id_at(*data, *position);
  if (!id) return failure_of(id);
  return new_ref(Py_BuildValue("(IK)", static_cast<unsigned int>(*id),
                               static_cast<unsigned long long>(*position + core::kNameIdRecordSize)));
}

PyResult<Ref> batch_extract_class_ids(const Arguments& a) {
  // Only an object's name-ID record is read: a copied object need keep no more.
  auto objects = a.convert(0, [](PyObject* list) { return binding::to_buffer_heads(list, core::kNameIdRecordSize); });
  if (!objects) return failure_of(objects);
  return class_id_list(objects->views());
}

PyResult<Ref> filter_objects_by_patterns(const Arguments& a) {
  auto objects = a.convert(0, to_buffer_list);
  if (!objects) return failure_of(objects);
  auto patterns = a.convert(1, to_buffer_list);
  if (!patterns) return failure_of(patterns);
  std::vector<std::uint64_t> indices;
  core::filter_objects(objects->views(), patterns->views(), indices);
  return int_list(indices);
}

template <const binding::Signature& s, auto body>
constexpr PyMethodDef function() {
  return binding::function_definition<s, body>();
}

PyMethodDef definitions[] = {
    function<signatures::wildcard_decompress, wildcard_decompress>(),
    function<signatures::find_all_patterns, find_all_patterns>(),
    function<signatures::contains_any_pattern, contains_any_pattern>(),
    function<signatures::read_name_id_at, read_name_id_at>(),
    function<signatures::batch_extract_class_ids, batch_extract_class_ids>(),
    function<signatures::filter_objects_by_patterns, filter_objects_by_patterns>(),
};

}  // namespace

std::span<PyMethodDef> module_functions() { return definitions; }

}  // namespace tolvern::module
