// Exact byte-pattern search over one buffer and over lists of object buffers.
// Offsets are those of a naive compare-at-every-offset search; occurrences
// may overlap. An empty pattern occurs at every offset 0..size inclusive.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "core/byte_span.hpp"
#include "core/cpu_features.hpp"

namespace tolvern::core {

// The scanning loops, each needing more of the processor than the one before:
// plain C++ with memchr, SSE2, AVX2, AVX-512 F and BW, and those with VBMI
// (whose byte permutes make the pattern set's filter lookups, and let one
// pattern's loop load each line of the haystack once). A processor runs those
// up to the fastest its instructions allow; all give the same offsets.
enum class SearchKernel { portable, sse2, avx2, avx512, avx512vbmi };
inline constexpr SearchKernel kSearchKernels[] = {SearchKernel::portable, SearchKernel::sse2, SearchKernel::avx2,
                                                  SearchKernel::avx512, SearchKernel::avx512vbmi};

// The fastest kernel that a processor with `cpu` runs (a pure function, so
// that the tests can try every processor), and whether this one runs `kernel`.
SearchKernel fastest_search_kernel(const CpuFeatures& cpu) noexcept;
bool search_kernel_available(SearchKernel kernel) noexcept;

// A pattern prepared once for many searches: two of its bytes, the rarest by a
// fixed frequency estimate, filter a vector of haystack offsets at a time, and
// the survivors are compared in full.
class Finder {
 public:
  // Does not copy: the pattern's bytes must outlive the Finder. The fastest
  // kernel runs, or `kernel` when this processor runs it (else the fastest).
  explicit Finder(ByteSpan pattern) noexcept;
  Finder(ByteSpan pattern, SearchKernel kernel) noexcept;

  // The offsets p >= start at which the pattern occurs (haystack[p..p+M) ==
  // pattern), ascending and overlapping, as many as `out` holds; returns how
  // many it wrote. Fewer than out.size() means there are no more. Many at a
  // time, the search keeps going where hits are dense; one at a time, each
  // search would wait for the last hit to know where to start.
  std::size_t find(ByteSpan haystack, std::size_t start, std::span<std::size_t> out) const noexcept;

  // The first such offset, or npos.
  std::size_t find(ByteSpan haystack, std::size_t start = 0) const noexcept {
    std::size_t first;
    return find(haystack, start, {&first, 1}) == 1 ? first : npos;
  }

  static constexpr std::size_t npos = std::size_t(-1);

 private:
  struct Kernels;  // the scanning loops, in search_kernels.hpp

  const std::uint8_t* pattern_;
  std::size_t size_;
  std::size_t first_at_ = 0, second_at_ = 0;  // offsets in the pattern of the two filter bytes
  std::uint8_t first_ = 0, second_ = 0;
  std::uint8_t head_[16] = {};  // the pattern's first 16 bytes, zero-padded
  std::uint32_t head_mask_ = 0;  // one bit per byte of head_ that belongs to the pattern
  SearchKernel kernel_;
};

// Several patterns prepared to be looked for in one pass over each haystack:
// a vector filter finds the offsets where two adjacent bytes of some pattern
// (its fingerprint) may occur, and only the patterns those bytes admit are
// compared there. One filter serves eight patterns, one a bucket; more take
// a filter's pass per eight. Without AVX2, and for a pattern left alone, a
// pattern takes a pass of its own.
class PatternSet {
 public:
  // Does not copy: the patterns' bytes must outlive the set. The fastest
  // kernel runs, or `kernel` when this processor runs it (else the fastest).
  explicit PatternSet(std::span<const ByteSpan> patterns);
  PatternSet(std::span<const ByteSpan> patterns, SearchKernel kernel);

  // Whether at least one of the patterns occurs in `haystack`.
  bool occurs_in(ByteSpan haystack) const noexcept;

  static constexpr std::size_t kBuckets = 8;

 private:
  struct Kernels;  // the filter's loop, in search_kernels.hpp

  struct Member {
    ByteSpan pattern;
    std::size_t print_at;  // where in the pattern its fingerprint starts
  };
  struct Filter {
    // For each byte of the fingerprint, the buckets that each value of its
    // low and of its high nibble admits (bit b: bucket b, members[b]).
    // Built-in arrays, whose indexing UBSan checks (not that of arrays of std::array).
    std::uint8_t low[2][16]{}, high[2][16]{};
    std::vector<Member> members;
  };

  SearchKernel kernel_;  // the filter's loop: AVX-512's (with VBMI or without) where it runs, else AVX2's
  bool everywhere_ = false;  // an empty pattern: it occurs in every haystack
  std::vector<Finder> passes_;
  std::vector<Filter> filters_;
};

// Whether any pattern occurs in `data`.
bool contains_any(ByteSpan data, std::span<const ByteSpan> patterns);

// Appends, ascending, the index of each object in which at least one pattern occurs.
void filter_objects(std::span<const ByteSpan> objects, std::span<const ByteSpan> patterns, std::vector<std::uint64_t>& out);

}  // namespace tolvern::core
