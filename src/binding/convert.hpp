// Conversions of Python arguments into native values, one per parameter kind.
// Each gives the whole converted value or an error; nothing is half converted.
#pragma once

#include <Python.h>

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "binding/py_error.hpp"
#include "binding/ref.hpp"
#include "core/byte_span.hpp"

namespace tolvern::binding {

using core::ByteSpan;

// An instance of bytes (or a subclass), read in place while the caller holds it.
PyResult<ByteSpan> to_bytes(PyObject* object);
// An int, or an object with __index__, from 0 to 2**64 - 1.
PyResult<std::uint64_t> to_u64(PyObject* object);

// Strings held as exact str objects: a str is immutable, so holding one is
// holding its text; subclasses are copied into exact str.
using StringList = std::vector<Ref>;
PyResult<StringList> to_string_list(PyObject* object);
// A str as an exact str with the same text.
PyResult<Ref> to_text(PyObject* object);
// None (or an omitted argument) gives an empty Ref, anything else to_text's.
inline PyResult<Ref> to_optional_text(PyObject* object) {
  if (object == nullptr || object == Py_None) return Ref();
  return to_text(object);
}

// Byte strings owned by the call: bytes items are held and read in place
// (they cannot change), everything else is copied as it is converted.
class BufferList {
 public:
  std::span<const ByteSpan> views() const { return views_; }
  void reserve(std::size_t count);
  // A bytes object (or subclass), read in place while held. Inline: most
  // lists are of bytes, and the call is most of the cost of each.
  void add_held(Ref&& bytes) {
    views_.emplace_back(reinterpret_cast<const std::uint8_t*>(PyBytes_AS_STRING(bytes.get())),
                        static_cast<std::size_t>(PyBytes_GET_SIZE(bytes.get())));
    held_.push_back(std::move(bytes));
  }
  // A copy of `bytes`, in storage of the list's that never moves.
  void add_copy(ByteSpan bytes);

 private:
  std::uint8_t* room_for(std::size_t size);

  std::vector<Ref> held_;
  // The copies, packed into blocks: one allocation serves many small items,
  // and a block never moves, so views stay valid as the list grows.
  std::vector<std::unique_ptr<std::uint8_t[]>> blocks_;
  std::uint8_t* free_ = nullptr;  // the unused end of the last shared block
  std::size_t free_size_ = 0;
  std::vector<ByteSpan> views_;
};
PyResult<BufferList> to_buffer_list(PyObject* object);
// The same items for a caller that reads no more than the first `limit` bytes
// of each: a copied buffer or bytearray keeps only those (a shorter item is
// whole); a sequence of ints still has every element converted, as any of
// them may be refused.
PyResult<BufferList> to_buffer_heads(PyObject* object, std::size_t limit);

}  // namespace tolvern::binding
