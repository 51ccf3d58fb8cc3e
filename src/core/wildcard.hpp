// Wildcard decompression: a stream of one-byte-led tokens (literals, escapes,
// nibble pairs, zero runs and framed pairs) expanded into bytes.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/byte_span.hpp"
#include "core/error.hpp"
#include "core/memory_block.hpp"

namespace tolvern::core {

// Where the decoder writes: `capacity` bytes at `data`, which it may fill in
// any order and past the end of its output (it reports the output's size).
// The holder supplies the memory and its growth.
class OutputBuffer {
 public:
  std::uint8_t* data = nullptr;
  std::size_t capacity = 0;

  // Makes `data` hold at least `needed` bytes, of which the first `used` are
  // kept. Throws std::bad_alloc when memory cannot be had.
  virtual void grow(std::size_t used, std::size_t needed) = 0;

 protected:
  ~OutputBuffer() = default;
};

// The capacity to start from: twice the input, or more where the input's
// first bytes hold tokens that make more (up to four times the input), and
// the decoder's working room. A guess: the decoder grows the buffer when it
// is short, but growing copies what was decoded.
std::size_t wildcard_reserve(ByteSpan input);

// Which decoder runs: the fastest the processor has, or one kernel by name,
// so that the tests can hold each to a plain decoder.
enum class WildcardPath { fastest, avx512, avx2, portable };

// Whether this processor runs the path's own decoder (the AVX-512 one needs
// AVX-512 F, BW, VBMI and VBMI2, the AVX2 one AVX2, and both BMI, BMI2 and
// POPCNT; asked for elsewhere, the portable one runs).
bool wildcard_path_available(WildcardPath path) noexcept;

// Expands `input` into `out` and returns the output's size. Fails
// (ErrorKind::value) when a 0xFF token lacks its two data bytes; a trailing
// 0xF0 or 0xF1 without its data byte is dropped. Throws std::bad_alloc from grow().
Result<std::size_t> wildcard_decompress(ByteSpan input, OutputBuffer& out,
                                        WildcardPath path = WildcardPath::fastest);

// A growable buffer (a MemoryBlock): growth neither zero-fills nor shrinks,
// and at least doubles the capacity.
class ByteBuffer final : public OutputBuffer {
 public:
  explicit ByteBuffer(std::size_t reserve);
  void grow(std::size_t used, std::size_t needed) override;

 private:
  MemoryBlock storage_;
};

}  // namespace tolvern::core
