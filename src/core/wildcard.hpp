// Wildcard decompression: a stream of one-byte-led tokens (literals, escapes,
// nibble pairs, zero runs and framed pairs) expanded into bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "core/byte_span.hpp"
#include "core/error.hpp"

namespace tolvern::core {

// A growable output buffer. Growth neither zero-fills nor shrinks, and at least
// doubles the capacity, so appending costs amortised O(1) per byte.
class ByteBuffer {
 public:
  explicit ByteBuffer(std::size_t reserve);

  std::uint8_t* data() noexcept { return data_.get(); }
  const std::uint8_t* data() const noexcept { return data_.get(); }
  std::size_t size() const noexcept { return size_; }
  std::size_t capacity() const noexcept { return capacity_; }

  // Room for at least `extra` bytes past size(); keeps the contents. Throws std::bad_alloc.
  void reserve_extra(std::size_t extra);
  // The bytes up to `size` (at most capacity()) must have been written through data().
  void set_size(std::size_t size) noexcept { size_ = size; }

 private:
  std::unique_ptr<std::uint8_t[]> data_;
  std::size_t size_ = 0;
  std::size_t capacity_ = 0;
};

// Expands `input`. Fails (ErrorKind::value) when a 0xFF token lacks its two
// data bytes; a trailing 0xF0 or 0xF1 without its data byte is dropped.
Result<ByteBuffer> wildcard_decompress(ByteSpan input);

}  // namespace tolvern::core
