// Exact byte-pattern search over one buffer and over lists of object buffers.
// Offsets are those of a naive compare-at-every-offset search; occurrences
// may overlap. An empty pattern occurs at every offset 0..size inclusive.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "core/byte_span.hpp"
#include "core/error.hpp"

namespace tolvern::core {

// A pattern prepared once for many searches: two of its bytes, the rarest by a
// fixed frequency estimate, filter 16 or 32 haystack offsets at a time, and the
// survivors are compared in full.
class Finder {
 public:
  // Does not copy: the pattern's bytes must outlive the Finder.
  explicit Finder(ByteSpan pattern) noexcept;
  // As above, with the 32-byte (AVX2) loop allowed only when `wide` is true:
  // lets tests and benchmarks run the 16-byte loop on any x86_64 host.
  Finder(ByteSpan pattern, bool wide) noexcept;

  // First offset p >= start with haystack[p..p+M) == pattern, or npos.
  std::size_t find(ByteSpan haystack, std::size_t start = 0) const noexcept;

  // Appends every occurrence at p >= start, ascending and overlapping.
  void find_all(ByteSpan haystack, std::vector<std::uint64_t>& out, std::size_t start = 0) const;

  static constexpr std::size_t npos = std::size_t(-1);

 private:
  struct Kernels;  // the scanning loops, in search.cpp

  const std::uint8_t* pattern_;
  std::size_t size_;
  std::size_t first_at_ = 0, second_at_ = 0;  // offsets in the pattern of the two filter bytes
  std::uint8_t first_ = 0, second_ = 0;
  std::uint8_t head_[16] = {};  // the pattern's first 16 bytes, zero-padded
  std::uint32_t head_mask_ = 0;  // one bit per byte of head_ that belongs to the pattern
  [[maybe_unused]] bool avx2_ = false;  // read only where the x86 kernels are built
};

// Every offset of `pattern` in `data`, ascending and overlapping ("aa" in
// "aaaa" -> 0, 1, 2), appended to `out`.
void find_all(ByteSpan data, ByteSpan pattern, std::vector<std::uint64_t>& out);

// Whether any pattern occurs in `data`, trying them in list order.
bool contains_any(ByteSpan data, std::span<const ByteSpan> patterns);

// Appends, ascending, the index of each object in which at least one pattern occurs.
void filter_objects(std::span<const ByteSpan> objects, std::span<const ByteSpan> patterns, std::vector<std::uint64_t>& out);

}  // namespace tolvern::core
