// Binding of the bulk functions: convert the arguments, run the core over
// byte spans, make the Python result.
#include "bulk/functions.hpp"

#include <cstdint>
#include <vector>

#include "binding/binder.hpp"
#include "binding/convert.hpp"
#include "binding/entry.hpp"
#include "bulk/name_ids.hpp"
#include "bulk/search.hpp"
#include "bulk/wildcard.hpp"
#include "docs.hpp"

namespace tolvern::bulk {
namespace {

using binding::argument;
using binding::Bound;
using binding::made;
using binding::PyResult;
using binding::Ref;
using binding::Signature;
using binding::to_buffer_list;
using binding::to_bytes;

// A function bound by `signature`, whose `body` converts the arguments and does the work.
template <const Signature& signature, auto body>
PyObject* function(PyObject*, PyObject* const* args, Py_ssize_t nargsf, PyObject* kwnames) noexcept {
  // Each signature and body pair becomes a plain C function of its own, with nothing to look up at
  // call time. A failed bind and a failed body leave through the same PyResult<Ref>, and the body
  // runs only once binding has succeeded, so it can index `bound` without checks.
  return binding::guarded([&]() -> PyResult<Ref> {
    auto bound = binding::bind(signature, args, nargsf, kwnames);
    if (!bound) return std::unexpected(std::move(bound.error()));
    return body(*bound);
  });
}

// The list is made at its final length and filled by position, so no append can reallocate it; an
// empty vector gives an empty list.
PyResult<Ref> int_list(const std::vector<std::uint64_t>& values) {
  auto list = made(PyList_New(static_cast<Py_ssize_t>(values.size())));
  if (!list) return list;
  for (std::size_t i = 0; i < values.size(); ++i) {
    PyObject* item = PyLong_FromUInt64(values[i]);
    // A null item means a Python exception is set. Slots not reached yet are still null, which the
    // deallocation of a list accepts.
    if (item == nullptr) return binding::fetched();
    // Takes over the reference to `item`, so nothing is released here. It does not release an old
    // entry either, so it suits only the empty slots of a new list.
    PyList_SET_ITEM(list->get(), static_cast<Py_ssize_t>(i), item);
  }
  return list;
}

// For example, the bytes 41 F3 F0 05 give 41 00 00 00 05: a literal, a run of three zeros, and an
// escaped 05.
PyResult<Ref> wildcard_decompress_body(const Bound& bound) {
  auto input = argument("input", to_bytes, bound[0]);
  if (!input) return std::unexpected(std::move(input.error()));
  auto output = wildcard_decompress(*input);
  if (!output) return std::unexpected(std::move(output.error()));
  // Copies the decoded bytes, so the result outlives `output`.
  return made(PyBytes_FromStringAndSize(reinterpret_cast<const char*>(output->data()),
                                        static_cast<Py_ssize_t>(output->size())));
}

// Arguments are converted in signature order, so when both are unusable the error is the one for
// `data`.
PyResult<Ref> find_all_patterns_body(const Bound& bound) {
  auto data = argument("data", to_bytes, bound[0]);
  if (!data) return std::unexpected(std::move(data.error()));
  auto pattern = argument("pattern", to_bytes, bound[1]);
  if (!pattern) return std::unexpected(std::move(pattern.error()));
  std::vector<std::uint64_t> offsets;
  find_all(*data, *pattern, offsets);
  return int_list(offsets);
}

PyResult<Ref> contains_any_pattern_body(const Bound& bound) {
  auto data = argument("data", to_bytes, bound[0]);
  if (!data) return std::unexpected(std::move(data.error()));
  auto patterns = argument("patterns", to_buffer_list, bound[1]);
  if (!patterns) return std::unexpected(std::move(patterns.error()));
  // Py_True and Py_False already exist, so they go through Ref::borrow; `made` is for calls that
  // return a new reference or null.
  return Ref::borrow(contains_any(*data, patterns->views()) ? Py_True : Py_False);
}

PyResult<Ref> read_name_id_at_body(const Bound& bound) {
  auto data = argument("data", to_bytes, bound[0]);
  if (!data) return std::unexpected(std::move(data.error()));
  auto position = argument("position", binding::to_u64, bound[1]);
  if (!position) return std::unexpected(std::move(position.error()));
  auto id = read_name_id_at(*data, *position);
  if (!id) return std::unexpected(std::move(id.error()));
  // The sum cannot wrap: a successful read means the whole 8-byte record lies inside `data`. With
  // 12 bytes, position 4 gives a next position of 12, while position 5 has failed above. "I" and
  // "K" read an unsigned int and an unsigned long long from the variadic arguments, so the casts
  // must match them exactly.
  return made(Py_BuildValue("(IK)", static_cast<unsigned int>(*id),
                            static_cast<unsigned long long>(*position + kNameIdRecordSize)));
}

PyResult<Ref> batch_extract_class_ids_body(const Bound& bound) {
  auto objects = argument("objects", to_buffer_list, bound[0]);
  if (!objects) return std::unexpected(std::move(objects.error()));
  std::vector<ClassId> ids = batch_extract_class_ids(objects->views());
  // Sized by `ids`, not by `objects`: objects too short for a record have no pair, which is why
  // each pair carries its index.
  auto list = made(PyList_New(static_cast<Py_ssize_t>(ids.size())));
  if (!list) return list;
  for (std::size_t i = 0; i < ids.size(); ++i) {
    PyObject* pair = Py_BuildValue("(IK)", static_cast<unsigned int>(ids[i].name_id),
                                   static_cast<unsigned long long>(ids[i].index));
    if (pair == nullptr) return binding::fetched();
    PyList_SET_ITEM(list->get(), static_cast<Py_ssize_t>(i), pair);
  }
  return list;
}

// Both lists are converted before any matching, so a bad `patterns` fails even when `objects` is
// empty.
PyResult<Ref> filter_objects_by_patterns_body(const Bound& bound) {
  auto objects = argument("objects", to_buffer_list, bound[0]);
  if (!objects) return std::unexpected(std::move(objects.error()));
  auto patterns = argument("patterns", to_buffer_list, bound[1]);
  if (!patterns) return std::unexpected(std::move(patterns.error()));
  std::vector<std::uint64_t> indices;
  filter_objects(objects->views(), patterns->views(), indices);
  return int_list(indices);
}

// The order of names in each array must match the bound[i] that the body reads. The arrays need
// static storage, as the constexpr signatures below point at them.
constexpr const char* input_names[] = {"input"};
constexpr const char* data_pattern_names[] = {"data", "pattern"};
constexpr const char* data_patterns_names[] = {"data", "patterns"};
constexpr const char* data_position_names[] = {"data", "position"};
constexpr const char* objects_names[] = {"objects"};
constexpr const char* objects_patterns_names[] = {"objects", "patterns"};

// Both counts equal the length of the names array; a new argument changes the array, the counts
// and the body together. Signatures are template arguments by reference, so they too must be
// static objects.
constexpr Signature wildcard_decompress_signature{"wildcard_decompress()", input_names, 1, 1};
constexpr Signature find_all_patterns_signature{"find_all_patterns()", data_pattern_names, 2, 2};
constexpr Signature contains_any_pattern_signature{"contains_any_pattern()", data_patterns_names, 2, 2};
constexpr Signature read_name_id_at_signature{"read_name_id_at()", data_position_names, 2, 2};
constexpr Signature batch_extract_class_ids_signature{"batch_extract_class_ids()", objects_names, 1, 1};
constexpr Signature filter_objects_by_patterns_signature{"filter_objects_by_patterns()", objects_patterns_names, 2,
                                                         2};

template <const Signature& signature, auto body>
constexpr PyMethodDef definition(const char* name, const char* doc) {
  // PyMethodDef stores a two-argument PyCFunction, whatever the real type; the METH_FASTCALL and
  // METH_KEYWORDS flags tell the interpreter to call it with four. The step through void (*)()
  // marks the mismatch as intended for compilers that warn about it. These casts are not allowed
  // in a constant expression, so `definitions` cannot become constexpr.
  return {name, reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(function<signature, body>)),
          METH_FASTCALL | METH_KEYWORDS | METH_STATIC, doc};
}

// There is no null entry at the end, so users must go by the length of the span. The interpreter
// keeps pointers to entries it makes functions from, so the table must live as long as they do.
PyMethodDef definitions[] = {
    definition<wildcard_decompress_signature, wildcard_decompress_body>("wildcard_decompress",
                                                                        docs::wildcard_decompress),
    definition<find_all_patterns_signature, find_all_patterns_body>("find_all_patterns", docs::find_all_patterns),
    definition<contains_any_pattern_signature, contains_any_pattern_body>("contains_any_pattern",
                                                                          docs::contains_any_pattern),
    definition<read_name_id_at_signature, read_name_id_at_body>("read_name_id_at", docs::read_name_id_at),
    definition<batch_extract_class_ids_signature, batch_extract_class_ids_body>("batch_extract_class_ids",
                                                                                docs::batch_extract_class_ids),
    definition<filter_objects_by_patterns_signature, filter_objects_by_patterns_body>(
        "filter_objects_by_patterns", docs::filter_objects_by_patterns),
};

}  // namespace

std::span<PyMethodDef> functions() { return definitions; }

}  // namespace tolvern::bulk
