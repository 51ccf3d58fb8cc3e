// The wildcard decoder's vector kernel, for processors with AVX-512 (F, BW,
// VBMI, VBMI2): a window of 64 input bytes is decoded by vector operations
// whatever its tokens, so its cost does not grow with their number.
//
// Every byte of a window is given the output it makes, a first byte V and a
// length L (its first output byte is V, the L - 1 after it are zero):
//
//   literal, or the data byte of F0    V = the byte            L = 1
//   F0                                 (makes nothing)         L = 0
//   F1 x                               F1: V = F0 | x >> 4,  x: V = F0 | x & 0F,  L = 1 each
//   F2 to FE                           V = 0                   L = its low nibble
//   FF a b                             FF: V = 0, L = 3;     a, b: V = the byte,  L = 4 each
//
// Prefix sums of L place the outputs: byte j's starts at P[j] = L[0] + ... + L[j - 1].
// The output is then made 64 bytes at a time: output byte o comes from the last
// byte j with P[j] <= o, found for all 64 at once by a binary search over the
// sorted P done with byte permutes, and is V[j] where P[j] == o, zero otherwise.
// Windows with only literals, F0 and F1 (tokens that make no zero bytes) skip
// all that: their output is V without the F0s.
#include "core/wildcard_windows.hpp"

#if defined(__x86_64__)
#include <immintrin.h>

#include <algorithm>
#endif

namespace tolvern::core::wildcard {

#if defined(__x86_64__)

bool avx512_kernel_available() noexcept {
  static const bool yes = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
           __builtin_cpu_supports("avx512vbmi") && __builtin_cpu_supports("avx512vbmi2") &&
           __builtin_cpu_supports("bmi2") && __builtin_cpu_supports("popcnt");
  }();
  return yes;
}

namespace {

#define TOLVERN_AVX512 gnu::target("avx512f,avx512bw,avx512vbmi,avx512vbmi2,bmi,bmi2,popcnt")

constexpr std::size_t kChunkWindows = 16;
constexpr std::size_t kMostVectors = kWindow * kMostPerByte / kWindow;  // output vectors of one window

// A window's token starts by kind, and the data bytes that need their own
// treatment (those of F1 and FF, including ones of a token that started in
// the window before).
struct WindowTokens {
  std::uint64_t escapes, nibble_pairs, zero_runs, framed_pairs;
  std::uint64_t nibble_data, framed_data;
};

struct alignas(64) Chunk {
  // For each window, P[j] + 1 as 16-bit words: lane k of the first half holds
  // bytes 16k to 16k + 7 and lane k of the second bytes 16k + 8 to 16k + 15,
  // the order in which packing the halves to bytes gives them back in order.
  std::uint16_t places[kChunkWindows][kWindow];
  std::uint8_t firsts[kChunkWindows][kWindow];  // V
  WindowTokens tokens[kChunkWindows];
  std::size_t window_out[kChunkWindows];  // output index of the window's first byte
  // The output vectors to make, window << 8 | m for the window's m-th; four
  // are listed for every window, so the list has room for that many more.
  std::uint16_t vectors[kChunkWindows * kMostVectors + 4];
};

[[TOLVERN_AVX512]] inline __m512i bytes(std::uint8_t b) { return _mm512_set1_epi8(static_cast<char>(b)); }

// The token starts of the window at `w` by kind; `carry` and the carried
// data masks pass from each window to the next.
[[TOLVERN_AVX512]] inline WindowTokens window_tokens(const std::uint8_t* w, std::size_t& carry,
                                                     std::uint64_t& carried_nibble, std::uint64_t& carried_framed) {
  const __m512i x = _mm512_loadu_si512(w);
  const std::uint64_t framed = _mm512_cmpeq_epi8_mask(x, bytes(0xFF));
  const std::uint64_t nibble = _mm512_cmpeq_epi8_mask(x, bytes(0xF1));
  const WindowClasses classes{
      _mm512_cmpge_epu8_mask(x, bytes(0xF0)),
      _mm512_cmpeq_epi8_mask(_mm512_and_si512(x, bytes(0xFE)), bytes(0xF0)) | framed,
      framed,
  };
  const std::uint64_t starts = window_starts(classes, carry).starts;
  WindowTokens t;
  t.framed_pairs = starts & framed;
  t.nibble_pairs = starts & nibble;
  t.escapes = starts & classes.consuming & ~(framed | nibble);
  t.zero_runs = starts & ~classes.consuming;
  t.nibble_data = t.nibble_pairs << 1 | carried_nibble;
  t.framed_data = t.framed_pairs << 1 | t.framed_pairs << 2 | carried_framed;
  carried_nibble = t.nibble_pairs >> 63;
  carried_framed = (t.framed_pairs >> 63) * 3 | (t.framed_pairs >> 62 & 1);
  return t;
}

// V for the window at `w`, but for the zero bytes of zero runs and FFs.
[[TOLVERN_AVX512]] inline __m512i first_bytes(const std::uint8_t* w, const WindowTokens& t) {
  const __m512i x = _mm512_loadu_si512(w);
  const __m512i next = _mm512_loadu_si512(w + 1);
  // 0xEA: (a & b) | c, here (byte & 0F) | F0.
  const __m512i high = _mm512_ternarylogic_epi32(_mm512_srli_epi16(next, 4), bytes(0x0F), bytes(0xF0), 0xEA);
  const __m512i low = _mm512_ternarylogic_epi32(x, bytes(0x0F), bytes(0xF0), 0xEA);
  return _mm512_mask_mov_epi8(_mm512_mask_mov_epi8(x, t.nibble_pairs, high), t.nibble_data, low);
}

// Fills the chunk's P and V for the window `k` at `w` and lists its output
// vectors; returns its output's size.
[[TOLVERN_AVX512]] inline std::size_t place_window(const std::uint8_t* w, std::size_t k, Chunk& chunk,
                                                   std::size_t& vectors) {
  const WindowTokens& t = chunk.tokens[k];
  const __m512i x = _mm512_loadu_si512(w);
  const __m512i zero = _mm512_setzero_si512();
  __m512i length = _mm512_mask_mov_epi8(bytes(1), t.escapes, zero);
  length = _mm512_mask_mov_epi8(length, t.zero_runs, _mm512_and_si512(x, bytes(0x0F)));
  length = _mm512_mask_mov_epi8(length, t.framed_pairs, bytes(3));
  length = _mm512_mask_mov_epi8(length, t.framed_data, bytes(4));
  _mm512_store_si512(chunk.firsts[k], _mm512_maskz_mov_epi8(~(t.zero_runs | t.framed_pairs), first_bytes(w, t)));

  // Sums within each 8-byte group fit a byte (8 x 14); then the groups' totals are summed across.
  __m512i within = _mm512_add_epi8(length, _mm512_slli_epi64(length, 8));
  within = _mm512_add_epi8(within, _mm512_slli_epi64(within, 16));
  within = _mm512_add_epi8(within, _mm512_slli_epi64(within, 32));
  const __m512i group = _mm512_srli_epi64(within, 56);
  __m512i across = _mm512_add_epi64(group, _mm512_alignr_epi64(group, zero, 7));
  across = _mm512_add_epi64(across, _mm512_alignr_epi64(across, zero, 6));
  across = _mm512_add_epi64(across, _mm512_alignr_epi64(across, zero, 4));
  const auto size = static_cast<std::size_t>(_mm_extract_epi64(_mm512_extracti32x4_epi32(across, 3), 1));

  // P + 1 in words: each byte's sum before it in its group, plus its group's base
  // (the low word of qword q is word 4q).
  const __m512i before = _mm512_sub_epi8(within, length);
  const __m512i base = _mm512_sub_epi64(across, group);
  const __m512i even_groups = _mm512_set_epi16(24, 24, 24, 24, 24, 24, 24, 24, 16, 16, 16, 16, 16, 16, 16, 16, 8, 8,
                                               8, 8, 8, 8, 8, 8, 0, 0, 0, 0, 0, 0, 0, 0);
  const __m512i odd_groups = _mm512_add_epi16(even_groups, _mm512_set1_epi16(4));
  const __m512i one = _mm512_set1_epi16(1);
  _mm512_store_si512(chunk.places[k], _mm512_add_epi16(_mm512_add_epi16(_mm512_unpacklo_epi8(before, zero),
                                                                        _mm512_permutexvar_epi16(even_groups, base)),
                                                       one));
  _mm512_store_si512(chunk.places[k] + 32, _mm512_add_epi16(_mm512_add_epi16(_mm512_unpackhi_epi8(before, zero),
                                                                             _mm512_permutexvar_epi16(odd_groups, base)),
                                                            one));

  const std::size_t count = (size + kWindow - 1) / kWindow;
  std::uint16_t* list = chunk.vectors + vectors;
  for (std::size_t m = 0; m < 4; ++m) list[m] = static_cast<std::uint16_t>(k << 8 | m);
  if (count > 4) [[unlikely]] {
    for (std::size_t m = 4; m < count; ++m) list[m] = static_cast<std::uint16_t>(k << 8 | m);
  }
  vectors += count;
  return size;
}

// Output bytes 64m to 64m + 63 of window k.
[[TOLVERN_AVX512]] inline void make_vector(const Chunk& chunk, std::size_t k, std::size_t m, std::uint8_t* out) {
  const __m512i start = _mm512_set1_epi16(static_cast<short>(kWindow * m));
  // P + 1 - 64m, clamped to 0..255: bytes whose output comes before the vector are 0.
  const __m512i place = _mm512_packus_epi16(_mm512_subs_epu16(_mm512_load_si512(chunk.places[k]), start),
                                            _mm512_subs_epu16(_mm512_load_si512(chunk.places[k] + 32), start));
  const __m512i position = _mm512_set_epi8(64, 63, 62, 61, 60, 59, 58, 57, 56, 55, 54, 53, 52, 51, 50, 49, 48, 47, 46,
                                           45, 44, 43, 42, 41, 40, 39, 38, 37, 36, 35, 34, 33, 32, 31, 30, 29, 28, 27,
                                           26, 25, 24, 23, 22, 21, 20, 19, 18, 17, 16, 15, 14, 13, 12, 11, 10, 9, 8, 7,
                                           6, 5, 4, 3, 2, 1);  // o + 1
  __m512i from = _mm512_setzero_si512();
  for (int step = 32; step >= 1; step /= 2) {
    const __m512i further = _mm512_or_si512(from, _mm512_set1_epi8(static_cast<char>(step)));
    const __mmask64 within = _mm512_cmple_epu8_mask(_mm512_permutexvar_epi8(further, place), position);
    from = _mm512_mask_mov_epi8(from, within, further);
  }
  const __mmask64 first = _mm512_cmpeq_epi8_mask(_mm512_permutexvar_epi8(from, place), position);
  _mm512_storeu_si512(out, _mm512_maskz_permutexvar_epi8(first, from, _mm512_load_si512(chunk.firsts[k])));
}

// Where to resume after the last window when its last token has data bytes
// past it: at that token, before what its leader and in-window data made.
Progress resume_at_last_token(const WindowTokens& t, std::size_t window_end, std::size_t out) {
  const std::uint64_t top = std::uint64_t{1} << 63;
  if (t.framed_pairs & top) return {window_end - 1, out - 3};
  if (t.framed_pairs & top >> 1) return {window_end - 2, out - 7};  // the FF's 3 and its first data byte's 4
  if (t.nibble_pairs & top) return {window_end - 1, out - 1};
  return {window_end - 1, out};  // an F0, which makes nothing of its own
}

}  // namespace

[[TOLVERN_AVX512, gnu::flatten]] Progress decode_windows_avx512(ByteSpan input, OutputBuffer& out) {
  const std::uint8_t* in = input.data();
  const std::size_t n = input.size();
  std::size_t i = 0, size = 0;
  std::size_t carry = 0;
  std::uint64_t carried_nibble = 0, carried_framed = 0;
  Chunk chunk;
  // A window reads one byte past itself (an F1's data byte).
  while (n - i > kWindow) {
    const std::size_t windows = std::min(kChunkWindows, (n - i - 1) / kWindow);
    if (const std::size_t most = size + windows * kWindow * kMostPerByte + kWindow; most > out.capacity)
      out.grow(size, most);
    std::uint64_t makes_zeros = 0;
    for (std::size_t k = 0; k < windows; ++k) {
      const WindowTokens& t = chunk.tokens[k] =
          window_tokens(in + i + k * kWindow, carry, carried_nibble, carried_framed);
      makes_zeros |= t.zero_runs | t.framed_pairs | t.framed_data;
    }
    if (makes_zeros == 0) {
      for (std::size_t k = 0; k < windows; ++k) {
        const WindowTokens& t = chunk.tokens[k];
        _mm512_storeu_si512(out.data + size, _mm512_maskz_compress_epi8(~t.escapes, first_bytes(in + i + k * kWindow, t)));
        size += kWindow - static_cast<std::size_t>(std::popcount(t.escapes));
      }
    } else {
      std::size_t vectors = 0;
      for (std::size_t k = 0; k < windows; ++k) {
        chunk.window_out[k] = size;
        size += place_window(in + i + k * kWindow, k, chunk, vectors);
      }
      // One loop over the chunk's vectors: no branch on how many a window makes.
      for (std::size_t v = 0; v < vectors; ++v) {
        const std::size_t k = chunk.vectors[v] >> 8, m = chunk.vectors[v] & 0xFF;
        make_vector(chunk, k, m, out.data + chunk.window_out[k] + kWindow * m);
      }
    }
    i += windows * kWindow;
    if (n - i <= kWindow && carry != 0) return resume_at_last_token(chunk.tokens[windows - 1], i, size);
  }
  return {i, size};
}

#else

bool avx512_kernel_available() noexcept { return false; }
Progress decode_windows_avx512(ByteSpan input, OutputBuffer& out) { return decode_windows_portable(input, out); }

#endif

}  // namespace tolvern::core::wildcard
