// The search loops built with AVX-512 F and BW, 64 offsets a block: one
// pattern's two filter bytes, whose compares are made straight into one mask
// (the second compare masked by the first), and the fingerprint filter of a
// pattern set, half the shuffles of AVX2's for as many bytes. Where the
// processor has VBMI, its byte permutes take the place of the shuffles, and
// of half the loads of one pattern's loop. Run only where the processor has
// the instructions of each loop, with their register states.
#if defined(__x86_64__)
#include <immintrin.h>

#include <array>

#include "core/search_kernels.hpp"

#define TOLVERN_AVX512 gnu::target("avx2,avx512f,avx512bw")
#define TOLVERN_AVX512VBMI gnu::target("avx2,avx512f,avx512bw,avx512vbmi")

namespace tolvern::core {
namespace {

[[TOLVERN_AVX512]] std::uint64_t pair_mask(const std::uint8_t* at, std::size_t first_at, std::size_t second_at,
                                           __m512i first, __m512i second) noexcept {
  const __m512i a = _mm512_loadu_si512(at + first_at);
  const __m512i b = _mm512_loadu_si512(at + second_at);
  return _mm512_mask_cmpeq_epi8_mask(_mm512_cmpeq_epi8_mask(a, first), b, second);
}

constexpr auto kByteIndex = [] {
  std::array<std::uint8_t, 64> index{};
  for (std::size_t i = 0; i < index.size(); ++i) index[i] = static_cast<std::uint8_t>(i);
  return index;
}();

// The pair of a line: its bytes that equal `near` and are followed, as many
// bytes on as `gap_on` selects from the line and the next, by `far`.
[[TOLVERN_AVX512VBMI]] std::uint64_t pair_in_lines(__m512i line, __m512i next, __m512i gap_on, __m512i near,
                                                   __m512i far) noexcept {
  return _mm512_mask_cmpeq_epi8_mask(_mm512_cmpeq_epi8_mask(line, near), _mm512_permutex2var_epi8(line, gap_on, next),
                                     far);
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
  // One loop, which confirms where it stops: a scan of its own, run again
  // over the step it stopped at, cost a tenth more on dense hits (AMD Zen 5).
  for (; p + 128 <= end; p += 128) {
    _mm_prefetch(reinterpret_cast<const char*>(h + p + first_at + kPrefetchAhead), _MM_HINT_T0);
    _mm_prefetch(reinterpret_cast<const char*>(h + p + first_at + kPrefetchAhead + 64), _MM_HINT_T0);
    const std::uint64_t low = pair_mask(h + p, first_at, second_at, first, second);
    const std::uint64_t high = pair_mask(h + p + 64, first_at, second_at, first, second);
    if ((low | high) == 0) [[likely]] continue;
    if (collect(f, h, n, p, low, found) || collect(f, h, n, p + 64, high, found)) return;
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

// With VBMI, each line of the haystack is loaded once, aligned: the pair's
// nearer byte is compared in the line itself, the farther in the bytes `gap`
// on, permuted out of the line and the next. Half the loads of the loop
// above: over 16 MiB, sparse hits 2 to 9% faster, a hit in every line 1.7x
// (AMD Zen 5). Pairs more than a line apart, and the offsets left at the
// end, are the loop above's.
[[TOLVERN_AVX512VBMI]] void Finder::Kernels::avx512vbmi(const Finder& f, const std::uint8_t* h, std::size_t n,
                                                        std::size_t p, std::size_t end, Found& found) noexcept {
  const bool first_nearer = f.first_at_ < f.second_at_;
  const std::size_t near_at = first_nearer ? f.first_at_ : f.second_at_;
  const std::size_t gap = (first_nearer ? f.second_at_ : f.first_at_) - near_at;
  // A step reads the line after its offsets' two, up to p + near_at + 192 <= end + near_at <= n.
  if (gap > 64 || end - p < 64 + 192) return avx512(f, h, n, p, end, found);
  const __m512i near = _mm512_set1_epi8(static_cast<char>(first_nearer ? f.first_ : f.second_));
  const __m512i far = _mm512_set1_epi8(static_cast<char>(first_nearer ? f.second_ : f.first_));
  const __m512i gap_on = _mm512_add_epi8(_mm512_loadu_si512(kByteIndex.data()), _mm512_set1_epi8(static_cast<char>(gap)));
  if (const auto skew = reinterpret_cast<std::uintptr_t>(h + p + near_at) % 64; skew != 0) {
    const std::uint64_t mask = pair_mask(h + p, near_at, near_at + gap, near, far) & (~std::uint64_t{0} >> skew);
    if (collect(f, h, n, p, mask, found)) return;
    p += 64 - skew;
  }
  const std::uint8_t* lines = h + near_at;
  __m512i line = _mm512_load_si512(lines + p);
  for (; p + 192 <= end; p += 128) {
    _mm_prefetch(reinterpret_cast<const char*>(lines + p + kPrefetchAhead), _MM_HINT_T0);
    _mm_prefetch(reinterpret_cast<const char*>(lines + p + kPrefetchAhead + 64), _MM_HINT_T0);
    const __m512i second = _mm512_load_si512(lines + p + 64), third = _mm512_load_si512(lines + p + 128);
    const std::uint64_t low = pair_in_lines(line, second, gap_on, near, far),
                        high = pair_in_lines(second, third, gap_on, near, far);
    line = third;
    if ((low | high) == 0) [[likely]] continue;
    if (collect(f, h, n, p, low, found) || collect(f, h, n, p + 64, high, found)) return;
  }
  avx512(f, h, n, p, end, found);
}

namespace {

// The filter's nibble tables, each repeated in the four 128-bit lanes; looked
// up with VBMI's byte permutes or with F and BW's shuffles.
template <bool kVbmi>
struct Tables {
  __m512i low0, high0, low1, high1;
};

[[TOLVERN_AVX512]] __m512i broadcast(const std::uint8_t (&row)[16]) noexcept {
  return _mm512_broadcast_i32x4(_mm_loadu_si128(reinterpret_cast<const __m128i*>(row)));
}

// Byte i: table[index[i] % 64], VBMI's vpermb, written out so that the loops
// are built once, for F and BW, and run it only where the processor has it.
[[TOLVERN_AVX512]] __m512i permute_bytes(__m512i table, __m512i index) noexcept {
  __m512i out;
  asm("vpermb %1, %2, %0" : "=v"(out) : "v"(table), "v"(index));
  return out;
}

// The buckets that each byte's nibbles admit. A shuffle reads an index's low
// nibble, and makes 0 where its top bit is set, so both nibbles are masked
// first; a permute of a table repeated four times reads 6 bits, so neither
// is: a fifth faster over 16 MiB (AMD Zen 5).
template <bool kVbmi>
[[TOLVERN_AVX512]] __m512i admitted(__m512i bytes, __m512i low, __m512i high) noexcept {
  const __m512i high_nibbles = _mm512_srli_epi16(bytes, 4);
  if constexpr (kVbmi) return _mm512_and_si512(permute_bytes(low, bytes), permute_bytes(high, high_nibbles));
  const __m512i nibble = _mm512_set1_epi8(0x0F);
  return _mm512_and_si512(_mm512_shuffle_epi8(low, _mm512_and_si512(bytes, nibble)),
                          _mm512_shuffle_epi8(high, _mm512_and_si512(high_nibbles, nibble)));
}

// Byte i: the buckets whose fingerprint may start at at + i. Reads at[0..65).
// The loads are kept in registers: GCC 12 otherwise folds each into both of
// its uses, loading every block twice (a third slower over 16 MiB, AMD Zen 5).
template <bool kVbmi>
[[TOLVERN_AVX512]] __m512i print_block(const Tables<kVbmi>& t, const std::uint8_t* at) noexcept {
  __m512i first = _mm512_loadu_si512(at), second = _mm512_loadu_si512(at + 1);
  asm("" : "+v"(first), "+v"(second));
  return _mm512_and_si512(admitted<kVbmi>(first, t.low0, t.high0), admitted<kVbmi>(second, t.low1, t.high1));
}

[[TOLVERN_AVX512]] std::uint64_t marked(__m512i candidates) noexcept {
  return _mm512_test_epi8_mask(candidates, candidates);
}

// The first step of 128 windows from w on with a candidate, or the window
// after the last full step (reads up to w + 129). Out of line, so that the
// tables stay in registers for the whole scan: inlined beside the
// confirmations' calls, which clobber every vector register, Clang reloaded
// the four tables from the stack at every step (a fifth slower over 16 MiB).
template <bool kVbmi>
[[TOLVERN_AVX512, gnu::noinline]] std::size_t next_print_step(const Tables<kVbmi>& t, const std::uint8_t* h,
                                                              std::size_t w, std::size_t n) noexcept {
  for (; w + 129 <= n; w += 128) {
    _mm_prefetch(reinterpret_cast<const char*>(h + w + kPrefetchAhead), _MM_HINT_T0);
    _mm_prefetch(reinterpret_cast<const char*>(h + w + kPrefetchAhead + 64), _MM_HINT_T0);
    if (marked(_mm512_or_si512(print_block(t, h + w), print_block(t, h + w + 64))) != 0) break;
  }
  return w;
}

// The first window at a cache line's start: the steps' loads from there on
// are a tenth faster over 16 MiB (AMD Zen 5). Any start up to 64 is right
// after a block at window 0.
std::size_t cache_line_start(const std::uint8_t* h) noexcept {
  return (64 - reinterpret_cast<std::uintptr_t>(h) % 64) % 64;
}

// Whether a pattern occurs at one of the 64 windows from `w` whose
// fingerprint `at` admits: `confirm(w, windows, buckets)` tries those that
// the filter marks (bit i of `windows`: window w + i, of buckets[i]).
template <bool kVbmi, class Confirm>
[[TOLVERN_AVX512]] bool occurs_from(const Tables<kVbmi>& t, std::size_t w, const std::uint8_t* at,
                                    Confirm confirm) noexcept {
  const __m512i candidates = print_block(t, at);
  const std::uint64_t windows = marked(candidates);
  if (windows == 0) return false;
  alignas(64) std::uint8_t buckets[64];
  _mm512_store_si512(buckets, candidates);
  return confirm(w, windows, buckets);
}

}  // namespace

template <bool kVbmi>
[[TOLVERN_AVX512]] bool PatternSet::Kernels::avx512_filter(const Filter& filter, const std::uint8_t* h,
                                                           std::size_t n) noexcept {
  const Tables<kVbmi> t{broadcast(filter.low[0]), broadcast(filter.high[0]), broadcast(filter.low[1]),
                        broadcast(filter.high[1])};
  const auto confirm = [&](std::size_t w, std::uint64_t windows, const std::uint8_t* buckets) {
    return confirm_marked(filter, h, n, w, windows, buckets);
  };
  std::size_t w = 0;
  if (n >= 64 + 129) {  // a block, then at least a step
    if (occurs_from(t, 0, h, confirm)) return true;
    w = cache_line_start(h);
  }
  for (; (w = next_print_step(t, h, w, n)) + 129 <= n; w += 128)
    if (occurs_from(t, w, h + w, confirm) || occurs_from(t, w + 64, h + w + 64, confirm)) return true;
  if (w + 65 <= n) {
    if (occurs_from(t, w, h + w, confirm)) return true;
    w += 64;
  }
  // The last windows (fewer than 65) from a copy padded past the haystack's
  // end: a candidate there whose pattern would run past the end is refused.
  alignas(64) std::uint8_t tail[128] = {};
  const std::size_t rest = n - w;
  if (rest == 0) return false;
  std::memcpy(tail, h + w, rest);
  return occurs_from(t, w, tail, confirm);
}

bool PatternSet::Kernels::avx512(const Filter& filter, const std::uint8_t* h, std::size_t n) noexcept {
  return avx512_filter<false>(filter, h, n);
}

bool PatternSet::Kernels::avx512vbmi(const Filter& filter, const std::uint8_t* h, std::size_t n) noexcept {
  return avx512_filter<true>(filter, h, n);
}

}  // namespace tolvern::core

#endif
