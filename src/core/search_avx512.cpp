// One pattern's filter loop built with AVX-512 F and BW: 64 offsets a block,
// the two filter bytes' compares made straight into one mask (the second
// compare masked by the first), no vector AND, OR or movemask. Run only where
// the processor has both, with their register states.
#if defined(__x86_64__)
#include <immintrin.h>

#include "core/search_kernels.hpp"

#define TOLVERN_AVX512 gnu::target("avx2,avx512f,avx512bw")

namespace tolvern::core {
namespace {

[[TOLVERN_AVX512]] std::uint64_t pair_mask(const std::uint8_t* at, std::size_t first_at, std::size_t second_at,
                                           __m512i first, __m512i second) noexcept {
  const __m512i a = _mm512_loadu_si512(at + first_at);
  const __m512i b = _mm512_loadu_si512(at + second_at);
  return _mm512_mask_cmpeq_epi8_mask(_mm512_cmpeq_epi8_mask(a, first), b, second);
}

// The first step of 128 offsets from p on with a candidate in it, or the
// offset after the last full step (as in the AVX2 loop).
[[TOLVERN_AVX512]] std::size_t next_pair_step(const std::uint8_t* h, std::size_t p, std::size_t end,
                                              std::size_t first_at, std::size_t second_at, __m512i first,
                                              __m512i second) noexcept {
  for (; p + 128 <= end; p += 128) {
    _mm_prefetch(reinterpret_cast<const char*>(h + p + first_at + kPrefetchAhead), _MM_HINT_T0);
    _mm_prefetch(reinterpret_cast<const char*>(h + p + first_at + kPrefetchAhead + 64), _MM_HINT_T0);
    if ((pair_mask(h + p, first_at, second_at, first, second) |
         pair_mask(h + p + 64, first_at, second_at, first, second)) != 0)
      break;
  }
  return p;
}

}  // namespace

// The first filter byte's loads kept 64-byte aligned, one cache line each.
[[TOLVERN_AVX512]] void Finder::Kernels::avx512(const Finder& f, const std::uint8_t* h, std::size_t n, std::size_t p,
                                                std::size_t end, Found& found) noexcept {
  if (end - p < 128) return avx2(f, h, n, p, end, found);
  const std::size_t first_at = f.first_at_, second_at = f.second_at_;
  const __m512i first = _mm512_set1_epi8(static_cast<char>(f.first_));
  const __m512i second = _mm512_set1_epi8(static_cast<char>(f.second_));
  if (const auto skew = reinterpret_cast<std::uintptr_t>(h + p + first_at) % 64; skew != 0) {
    const std::uint64_t mask = pair_mask(h + p, first_at, second_at, first, second) & (~std::uint64_t{0} >> skew);
    if (collect(f, h, n, p, mask, found)) return;
    p += 64 - skew;
  }
  for (; (p = next_pair_step(h, p, end, first_at, second_at, first, second)) + 128 <= end; p += 128) {
    if (collect(f, h, n, p, pair_mask(h + p, first_at, second_at, first, second), found)) return;
    if (collect(f, h, n, p + 64, pair_mask(h + p + 64, first_at, second_at, first, second), found)) return;
  }
  if (p + 64 <= end) {
    if (collect(f, h, n, p, pair_mask(h + p, first_at, second_at, first, second), found)) return;
    p += 64;
  }
  if (p == end) return;
  const std::size_t base = end - 64;
  collect(f, h, n, base, pair_mask(h + base, first_at, second_at, first, second) & (~std::uint64_t{0} << (p - base)),
          found);
}

}  // namespace tolvern::core

#endif
