// The search loops built with AVX2: one pattern's two filter bytes, and the
// fingerprint filter of a pattern set. Run only where the processor has AVX2.
#if defined(__x86_64__)
#include <immintrin.h>

#include "core/search_kernels.hpp"

#define TOLVERN_AVX2 gnu::target("avx2")

namespace tolvern::core {
namespace {

[[TOLVERN_AVX2]] __m256i pair_block(const std::uint8_t* at, std::size_t first_at, std::size_t second_at, __m256i first,
                                __m256i second) noexcept {
  const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(at + first_at));
  const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(at + second_at));
  return _mm256_and_si256(_mm256_cmpeq_epi8(a, first), _mm256_cmpeq_epi8(b, second));
}

[[TOLVERN_AVX2]] std::uint32_t bits(__m256i v) noexcept { return static_cast<std::uint32_t>(_mm256_movemask_epi8(v)); }

// The candidates of 64 offsets from `at`, one bit each.
[[TOLVERN_AVX2]] std::uint64_t step_mask(const std::uint8_t* at, std::size_t first_at, std::size_t second_at,
                                         __m256i first, __m256i second) noexcept {
  return bits(pair_block(at, first_at, second_at, first, second)) |
         std::uint64_t{bits(pair_block(at + 32, first_at, second_at, first, second))} << 32;
}

// The first step of 64 offsets from p on with a candidate in it, or the offset
// after the last full step. Two blocks per step, tested together: in sparse
// searches almost every step ends at the test. A loop of its own, without the
// calls of the verification, keeps every compiler's loop in registers.
[[TOLVERN_AVX2]] std::size_t next_pair_step(const std::uint8_t* h, std::size_t p, std::size_t end, std::size_t first_at,
                                        std::size_t second_at, __m256i first, __m256i second) noexcept {
  for (; p + 64 <= end; p += 64) {
    _mm_prefetch(reinterpret_cast<const char*>(h + p + first_at + kPrefetchAhead), _MM_HINT_T0);
    const __m256i any = _mm256_or_si256(pair_block(h + p, first_at, second_at, first, second),
                                        pair_block(h + p + 32, first_at, second_at, first, second));
    if (!_mm256_testz_si256(any, any)) break;
  }
  return p;
}

}  // namespace

// The loads of the first filter byte are kept 32-byte aligned (after one
// block that reaches the alignment): a load across two cache lines costs
// nearly a second load, and memchr, the speed to meet, makes none.
[[TOLVERN_AVX2]] void Finder::Kernels::avx2(const Finder& f, const std::uint8_t* h, std::size_t n, std::size_t p,
                                            std::size_t end, Found& found) noexcept {
  if (end - p < 64) return sse2(f, h, n, p, end, found);
  const std::size_t first_at = f.first_at_, second_at = f.second_at_;
  const __m256i first = _mm256_set1_epi8(static_cast<char>(f.first_));
  const __m256i second = _mm256_set1_epi8(static_cast<char>(f.second_));
  if (const auto skew = reinterpret_cast<std::uintptr_t>(h + p + first_at) % 32; skew != 0) {
    const std::uint32_t mask = bits(pair_block(h + p, first_at, second_at, first, second)) & (~0u >> skew);
    if (collect(f, h, n, p, mask, found)) return;
    p += 32 - skew;
  }
  for (; (p = next_pair_step(h, p, end, first_at, second_at, first, second)) + 64 <= end; p += 64)
    if (collect(f, h, n, p, step_mask(h + p, first_at, second_at, first, second), found)) return;
  if (p + 32 <= end) {
    if (collect(f, h, n, p, bits(pair_block(h + p, first_at, second_at, first, second)), found)) return;
    p += 32;
  }
  if (p == end) return;
  const std::size_t base = end - 32;
  collect(f, h, n, base, bits(pair_block(h + base, first_at, second_at, first, second)) & (~0u << (p - base)), found);
}

namespace {

struct Tables {
  __m256i low0, high0, low1, high1;
};

[[TOLVERN_AVX2]] __m256i broadcast(const std::uint8_t (&row)[16]) noexcept {
  return _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(row)));
}

[[TOLVERN_AVX2]] __m256i admitted(__m256i bytes, __m256i low, __m256i high) noexcept {
  const __m256i nibble = _mm256_set1_epi8(0x0F);
  return _mm256_and_si256(_mm256_shuffle_epi8(low, _mm256_and_si256(bytes, nibble)),
                          _mm256_shuffle_epi8(high, _mm256_and_si256(_mm256_srli_epi16(bytes, 4), nibble)));
}

// Byte i: the buckets whose fingerprint may start at at + i. Reads at[0..33).
[[TOLVERN_AVX2]] __m256i print_block(const Tables& t, const std::uint8_t* at) noexcept {
  const __m256i first = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(at));
  const __m256i second = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(at + 1));
  return _mm256_and_si256(admitted(first, t.low0, t.high0), admitted(second, t.low1, t.high1));
}

// As next_pair_step, for the fingerprints: the first step of 64 windows from w
// on with a candidate, or the window after the last full step (reads up to w + 65).
[[TOLVERN_AVX2]] std::size_t next_print_step(const Tables& t, const std::uint8_t* h, std::size_t w,
                                         std::size_t n) noexcept {
  for (; w + 65 <= n; w += 64) {
    _mm_prefetch(reinterpret_cast<const char*>(h + w + kPrefetchAhead), _MM_HINT_T0);
    const __m256i any = _mm256_or_si256(print_block(t, h + w), print_block(t, h + w + 32));
    if (!_mm256_testz_si256(any, any)) break;
  }
  return w;
}

// Whether `candidates` (byte i: the buckets admitted at window i) marks any
// window; if so, its bytes into `buckets` and the windows they mark into `marked`.
[[TOLVERN_AVX2]] bool any_candidate(__m256i candidates, std::uint8_t (&buckets)[32], std::uint32_t& marked) noexcept {
  if (_mm256_testz_si256(candidates, candidates)) return false;
  _mm256_store_si256(reinterpret_cast<__m256i*>(buckets), candidates);
  marked = ~bits(_mm256_cmpeq_epi8(candidates, _mm256_setzero_si256()));
  return true;
}

}  // namespace

[[TOLVERN_AVX2]] bool PatternSet::Kernels::avx2(const Filter& filter, const std::uint8_t* h, std::size_t n) noexcept {
  const Tables t{broadcast(filter.low[0]), broadcast(filter.high[0]), broadcast(filter.low[1]),
                 broadcast(filter.high[1])};
  alignas(32) std::uint8_t buckets[32];
  std::uint32_t marked = 0;
  std::size_t w = 0;
  for (; (w = next_print_step(t, h, w, n)) + 65 <= n; w += 64) {
    for (std::size_t half = w; half < w + 64; half += 32)
      if (any_candidate(print_block(t, h + half), buckets, marked) && confirm_marked(filter, h, n, half, marked, buckets))
        return true;
  }
  // The last windows (fewer than 65) from a copy padded past the haystack's
  // end: a candidate there whose pattern would run past the end is refused.
  alignas(32) std::uint8_t tail[96] = {};
  const std::size_t rest = n - w;
  if (rest != 0) std::memcpy(tail, h + w, rest);
  for (std::size_t i = 0; i < rest; i += 32)
    if (any_candidate(print_block(t, tail + i), buckets, marked) && confirm_marked(filter, h, n, w + i, marked, buckets))
      return true;
  return false;
}

}  // namespace tolvern::core

#endif
