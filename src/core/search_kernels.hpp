// The search's scanning loops, shared by search.cpp and the files that build
// the AVX2 and AVX-512 loops with their own instructions.
//
// A loop covers the candidate offsets [p, end) of a haystack of n bytes,
// end = n - M + 1. A block of W offsets at q loads W bytes from q + first_at_
// and from q + second_at_, which stay inside the haystack exactly when
// q + W <= end. The offsets left after the full blocks are covered by one
// block ending at `end` (those already seen masked off); a loop given fewer
// offsets than a block holds hands them to the next narrower one, down to
// the portable loop.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>

#include "core/search.hpp"

#if defined(__x86_64__)
#include <emmintrin.h>
#endif

namespace tolvern::core {

// How far ahead of their loads the vector loops ask for the haystack's cache
// lines. Without it the AVX2 loops, though they keep up with memchr on data
// in L2, take a quarter more time than memchr over 16 MiB in L3 (AMD Zen 3);
// 1 KiB ahead gains half of that, 4 KiB less than 2 KiB.
constexpr std::size_t kPrefetchAhead = 2048;

struct Finder::Kernels {
  // The full comparison at p (p + M <= n): the first 16 bytes in one vector
  // compare when they are readable, memcmp for the rest.
  [[gnu::always_inline]] static bool matches_at(const Finder& f, const std::uint8_t* h,
                                                [[maybe_unused]] std::size_t n, std::size_t p) noexcept {
#if defined(__x86_64__)
    if (p + 16 <= n) {
      const __m128i got = _mm_loadu_si128(reinterpret_cast<const __m128i*>(h + p));
      const __m128i want = _mm_loadu_si128(reinterpret_cast<const __m128i*>(f.head_));
      const auto equal = static_cast<std::uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(got, want)));
      if ((equal & f.head_mask_) != f.head_mask_) return false;
      return f.size_ <= 16 || std::memcmp(h + p + 16, f.pattern_ + 16, f.size_ - 16) == 0;
    }
#endif
    return std::memcmp(h + p, f.pattern_, f.size_) == 0;
  }

  // Where a loop writes the offsets it finds: as many as `out` holds (one at least).
  struct Found {
    std::span<std::size_t> out;
    std::size_t count = 0;
  };

  // Adds the candidates that `mask` marks (bit i: offset base + i) where the
  // pattern occurs, in order; true once `found` is full, which ends the loop.
  // Inlined by force, with matches_at, into each loop: Clang called them out
  // of line, built without the loop's instruction set, and every call from
  // the AVX-512 loops cleared and reloaded their vector registers (dense hits
  // at half the speed GCC's inlined code reaches).
  template <class Mask>
  [[gnu::always_inline]] static bool collect(const Finder& f, const std::uint8_t* h, std::size_t n, std::size_t base,
                                             Mask mask, Found& found) noexcept {
    for (; mask != 0; mask &= mask - 1) {
      const std::size_t p = base + static_cast<std::size_t>(std::countr_zero(mask));
      if (!matches_at(f, h, n, p)) continue;
      found.out[found.count++] = p;
      if (found.count == found.out.size()) return true;
    }
    return false;
  }

  // The loops over the candidate offsets [p, end).
  static void portable(const Finder& f, const std::uint8_t* h, std::size_t n, std::size_t p, std::size_t end,
                       Found& found) noexcept;
#if defined(__x86_64__)
  static void sse2(const Finder& f, const std::uint8_t* h, std::size_t n, std::size_t p, std::size_t end,
                   Found& found) noexcept;
  static void avx2(const Finder& f, const std::uint8_t* h, std::size_t n, std::size_t p, std::size_t end,
                   Found& found) noexcept;
  static void avx512(const Finder& f, const std::uint8_t* h, std::size_t n, std::size_t p, std::size_t end,
                     Found& found) noexcept;
  static void avx512vbmi(const Finder& f, const std::uint8_t* h, std::size_t n, std::size_t p, std::size_t end,
                         Found& found) noexcept;
#endif
};

struct PatternSet::Kernels {
  // Whether the pattern of a bucket in `buckets` occurs with its fingerprint
  // at `window` (the filter's candidate).
  static bool confirm(const Filter& filter, const std::uint8_t* h, std::size_t n, std::size_t window,
                      unsigned buckets) noexcept {
    for (; buckets != 0; buckets &= buckets - 1) {
      const Member& m = filter.members[static_cast<std::size_t>(std::countr_zero(buckets))];
      if (window < m.print_at) continue;
      const std::size_t at = window - m.print_at;
      if (at < n && m.pattern.size() <= n - at && std::memcmp(h + at, m.pattern.data(), m.pattern.size()) == 0)
        return true;
    }
    return false;
  }

  // Whether a pattern occurs with its fingerprint at one of the windows that
  // `marked` marks (bit i: window + i), whose buckets are byte i of `buckets`.
  template <class Mask>
  static bool confirm_marked(const Filter& filter, const std::uint8_t* h, std::size_t n, std::size_t window,
                             Mask marked, const std::uint8_t* buckets) noexcept {
    for (; marked != 0; marked &= marked - 1) {
      const auto i = static_cast<std::size_t>(std::countr_zero(marked));
      if (confirm(filter, h, n, window + i, buckets[i])) return true;
    }
    return false;
  }

#if defined(__x86_64__)
  static bool avx2(const Filter& filter, const std::uint8_t* h, std::size_t n) noexcept;
  static bool avx512(const Filter& filter, const std::uint8_t* h, std::size_t n) noexcept;
  static bool avx512vbmi(const Filter& filter, const std::uint8_t* h, std::size_t n) noexcept;
  template <bool kVbmi>
  static bool avx512_filter(const Filter& filter, const std::uint8_t* h, std::size_t n) noexcept;
#endif
};

}  // namespace tolvern::core
