// The wildcard decoder's kernel for processors with AVX2 (and BMI, BMI2,
// POPCNT): windows of 64 input bytes are classified by 32-byte compares into
// the same masks as the portable kernel's, then one loop over a chunk's
// tokens copies the literal runs 32 bytes at a time and writes each token
// with one 16-byte store, its bytes placed by a shuffle.
//
// An F1 x makes as many bytes as it takes: each chunk's bytes are staged
// with every such pair's two output bytes in place, so that the pairs are
// copied as literals and the loop only meets F0, the zero runs and FF (and a
// chunk of F0s alone only drops their leaders).
#include "core/wildcard_windows.hpp"

#if defined(__x86_64__)
#include <immintrin.h>

#include <algorithm>
#include <bit>
#endif

namespace tolvern::core::wildcard {

#if defined(__x86_64__)

namespace {

#define TOLVERN_AVX2 gnu::target("avx2,bmi,bmi2,popcnt")

// Input read past a chunk: a token's 16-byte load from its last byte (the
// literals are read from the staged copy).
constexpr std::size_t kLookahead = 16;
// Output written past what is decoded: 64-byte literal copies, 16-byte token stores.
constexpr std::size_t kOvershoot = kWindow;

[[TOLVERN_AVX2]] inline __m256i load32(const std::uint8_t* p) {
  return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
}
[[TOLVERN_AVX2]] inline void store32(std::uint8_t* p, __m256i v) {
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), v);
}
[[TOLVERN_AVX2]] inline __m256i bytes(std::uint8_t b) { return _mm256_set1_epi8(static_cast<char>(b)); }

// The 64-bit mask of two 32-byte halves' byte masks.
[[TOLVERN_AVX2]] inline std::uint64_t mask64(__m256i low, __m256i high) {
  return static_cast<std::uint32_t>(_mm256_movemask_epi8(low)) |
         std::uint64_t{static_cast<std::uint32_t>(_mm256_movemask_epi8(high))} << 32;
}

// The window's classes, and its F1 bytes.
struct WindowMasks {
  WindowClasses classes;
  std::uint64_t nibble;
};

[[TOLVERN_AVX2]] inline WindowMasks classify(const __m256i* x) {
  __m256i control[2], consuming[2], framed[2], nibble[2];
  for (int h = 0; h < 2; ++h) {
    control[h] = _mm256_cmpeq_epi8(_mm256_max_epu8(x[h], bytes(0xF0)), x[h]);
    framed[h] = _mm256_cmpeq_epi8(x[h], bytes(0xFF));
    nibble[h] = _mm256_cmpeq_epi8(x[h], bytes(0xF1));
    consuming[h] = _mm256_or_si256(_mm256_cmpeq_epi8(_mm256_and_si256(x[h], bytes(0xFE)), bytes(0xF0)), framed[h]);
  }
  return {{mask64(control[0], control[1]), mask64(consuming[0], consuming[1]), mask64(framed[0], framed[1])},
          mask64(nibble[0], nibble[1])};
}

// Bit k of `bits` as byte k of the result: FF where set, 00 where not.
[[TOLVERN_AVX2]] inline __m256i byte_mask(std::uint32_t bits) {
  const __m256i spread = _mm256_shuffle_epi8(
      _mm256_set1_epi32(static_cast<int>(bits)),
      _mm256_setr_epi8(0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 1, 1, 1, 1, 2, 2, 2, 2, 2, 2, 2, 2, 3, 3, 3, 3, 3, 3, 3, 3));
  const __m256i bit = _mm256_set1_epi64x(static_cast<long long>(0x8040201008040201));
  return _mm256_cmpeq_epi8(_mm256_and_si256(spread, bit), bit);
}

// The window's bytes `x` (at `w`) into `staged`, each F1 leader of `pairs`
// made F0 | x >> 4 and each F1 data byte of `data` made F0 | x & 0F.
[[TOLVERN_AVX2]] inline void stage_window(const std::uint8_t* w, const __m256i* x, std::uint64_t pairs,
                                          std::uint64_t data, std::uint8_t* staged) {
  for (std::size_t h = 0; h < 2; ++h) {
    if ((pairs | data) == 0) {  // most windows have no pairs
      store32(staged + 32 * h, x[h]);
      continue;
    }
    const __m256i high = _mm256_or_si256(_mm256_and_si256(_mm256_srli_epi16(load32(w + 32 * h + 1), 4), bytes(0x0F)), bytes(0xF0));
    const __m256i low = _mm256_or_si256(_mm256_and_si256(x[h], bytes(0x0F)), bytes(0xF0));
    const __m256i leaders = _mm256_blendv_epi8(x[h], high, byte_mask(static_cast<std::uint32_t>(pairs >> 32 * h)));
    store32(staged + 32 * h, _mm256_blendv_epi8(leaders, low, byte_mask(static_cast<std::uint32_t>(data >> 32 * h))));
  }
}

// What a token makes, by its leader's low nibble: the shuffle of its 16 input
// bytes from the leader on that gives its output (then zeros), the bytes it
// takes and what it makes beyond them (modulo 2^64). F1 never comes here.
struct TokenTable {
  alignas(16) std::uint8_t shuffle[16][16];
  std::size_t taken[16], growth[16];
};

constexpr TokenTable kTokens = [] {
  TokenTable t{};
  for (unsigned k = 0; k < 16; ++k) {
    for (auto& b : t.shuffle[k]) b = 0x80;  // a zero byte
    t.taken[k] = 1, t.growth[k] = k - 1;    // F2 to FE: k zero bytes
  }
  t.shuffle[0][0] = 1, t.taken[0] = 2, t.growth[0] = std::size_t(0) - 1;  // F0 x: x
  t.shuffle[15][3] = 1, t.shuffle[15][7] = 2, t.taken[15] = 3, t.growth[15] = 8;  // FF a b: 00 00 00 a 00 00 00 b 00 00 00
  return t;
}();

// Copies `length` bytes of a literal run from `literals` to `out`, 32 bytes
// at a time, 64 at least (so up to 63 bytes beyond): most runs are shorter.
[[TOLVERN_AVX2]] inline void copy_run(const std::uint8_t* literals, std::uint8_t* out, std::size_t length) {
  store32(out, load32(literals));
  store32(out + 32, load32(literals + 32));
  if (length > kWindow) [[unlikely]] {
    for (std::size_t j = kWindow; j < length; j += 32) store32(out + j, load32(literals + j));
  }
}

// Writes the literal runs before and the tokens of the chunk at in[i, ...):
// literal j is read at literals[j - i] and goes to out[shift + j]; `end` is
// where the literal run before the first token starts (at least i), and
// becomes where the one after the last starts.
[[TOLVERN_AVX2]] inline void write_tokens(const std::uint8_t* in, const std::uint8_t* literals, std::uint8_t* out,
                                          std::size_t i, const TokenList& tokens, std::size_t& shift,
                                          std::size_t& end) {
  std::size_t s = shift, e = end;
  for (std::size_t k = 0; k < tokens.count; ++k) {
    const std::size_t p = i + tokens.at[k];
    copy_run(literals + (e - i), out + (s + e), p - e);
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + p));
    const auto kind = static_cast<unsigned>(in[p] & 0x0F);
    const __m128i shuffle = _mm_load_si128(reinterpret_cast<const __m128i*>(kTokens.shuffle[kind]));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + (s + p)), _mm_shuffle_epi8(v, shuffle));
    s += kTokens.growth[kind];
    e = p + kTokens.taken[kind];
  }
  shift = s;
  end = e;
}

// The same for a chunk whose tokens are all F0s: each leaves out its leader,
// and its data byte is copied with the literal run after it.
[[TOLVERN_AVX2]] inline void write_escapes(const std::uint8_t* literals, std::uint8_t* out, std::size_t i,
                                           const TokenList& tokens, std::size_t& shift, std::size_t& end) {
  std::size_t s = shift, e = end;
  for (std::size_t k = 0; k < tokens.count; ++k) {
    const std::size_t p = i + tokens.at[k];
    copy_run(literals + (e - i), out + (s + e), p - e);
    s -= 1;
    e = p + 1;
  }
  shift = s;
  end = e;
}

struct Chunk {
  TokenList tokens;
  std::uint8_t staged[kChunk + kWindow];  // the chunk's bytes, its pairs' output in place
};

}  // namespace

[[TOLVERN_AVX2]] Progress decode_windows_avx2(ByteSpan input, OutputBuffer& out) {
  const std::uint8_t* in = input.data();
  const std::size_t n = input.size();
  // The chunk's start, the end of the last token written, the output index
  // of literal in[j] minus j and the carry, as in decode_windows_portable.
  std::size_t i = 0, end = 0, shift = 0, carry = 0;
  std::uint64_t carried_pair = 0;  // whether the chunk's first byte is an F1's data byte
  Chunk chunk;
  while (n - i >= kWindow + kLookahead) {
    const std::size_t windows = std::min(kChunkWindows, (n - i - kLookahead) / kWindow);
    std::size_t count = 0;
    std::uint64_t any_events = 0;
    for (std::size_t k = 0; k < windows; ++k) {
      const std::uint8_t* w = in + i + k * kWindow;
      const __m256i x[2] = {load32(w), load32(w + 32)};
      const WindowMasks m = classify(x);
      const WindowStarts s = window_starts(m.classes, carry);
      const std::uint64_t pairs = s.starts & m.nibble;
      stage_window(w, x, pairs, pairs << 1 | carried_pair, chunk.staged + k * kWindow);
      carried_pair = pairs >> 63;
      any_events |= s.starts & (~m.classes.consuming | m.classes.framed);
      const std::uint64_t tokens = s.starts & ~m.nibble;
      const auto found = static_cast<std::size_t>(std::popcount(tokens));
      list_bits(tokens, found, static_cast<std::uint32_t>(k * kWindow), chunk.tokens.at + count);
      count += found;
    }
    chunk.tokens.count = count;
    const std::size_t chunk_end = i + windows * kWindow;
    // Everything before out[shift + end] is decoded; the chunk makes at most this much.
    const std::size_t most = shift + chunk_end + (kMostPerByte - 1) * count + kOvershoot;
    if (most > out.capacity) [[unlikely]]
      out.grow(shift + end, most);
    if (any_events != 0)
      write_tokens(in, chunk.staged, out.data, i, chunk.tokens, shift, end);
    else
      write_escapes(chunk.staged, out.data, i, chunk.tokens, shift, end);
    // The literals up to the chunk's end, so that the next chunk's runs start in it.
    if (end < chunk_end) {
      copy_run(chunk.staged + (end - i), out.data + (shift + end), chunk_end - end);
      end = chunk_end;
    }
    i = chunk_end;
  }
  // The last token's data byte, past the last chunk, was left to the next
  // literal run (that of an F1, made into literals, or of an F0 among
  // escapes only): the tail decodes that token again, over the byte an F1 made.
  if (end < i + carry) return {i - 1, shift + i - (in[i - 1] == 0xF1 ? 1 : 0)};
  i = std::max(i, end);
  return {i, shift + i};
}

#else

Progress decode_windows_avx2(ByteSpan input, OutputBuffer& out) { return decode_windows_portable(input, out); }

#endif

}  // namespace tolvern::core::wildcard
