// The wildcard decoder's kernel for processors with AVX2 (and BMI, BMI2,
// POPCNT): windows of 64 input bytes are classified by 32-byte compares into
// the same masks as the portable kernel's, then one loop over a chunk's
// tokens copies the literal runs 32 bytes at a time (16 at first, in chunks
// dense with tokens) and writes each token with one 16-byte store, its bytes
// placed by a shuffle. After a chunk dense with tokens, the next is written
// one store per input byte instead (see "per byte" below).
//
// An F1 x makes as many bytes as it takes: each chunk's bytes are staged
// with every such pair's two output bytes in place, so that the pairs are
// copied as literals and the loop only meets F0, the zero runs and FF.
//
// A chunk whose tokens are F0s alone only drops their leaders. After such a
// chunk (streams of floats and IDs are mostly escapes) the next is written as
// it is classified, each window's kept bytes packed by shuffles, without a
// list of its tokens; should it hold another token, it is written anew by
// the loop over its tokens.
//
// A window without control bytes is copied whole, its tokens not looked
// for: in every window of such chunks, and in the windows of chunks that
// follow one with fewer tokens than windows (text, long runs of literals).
// Such a chunk that starts at a token is decoded one token at a time.
#include "core/wildcard_windows.hpp"

#if defined(__x86_64__)
#include <immintrin.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#endif

namespace tolvern::core::wildcard {

#if defined(__x86_64__)

namespace {

#define TOLVERN_AVX2 gnu::target("avx2,bmi,bmi2,popcnt")

// Input read past a chunk: a token's 16-byte load from its last byte (the
// literals are read from the staged copy).
constexpr std::size_t kAvx2Lookahead = 16;
// Output written past what is decoded: 64-byte literal copies, 16-byte token
// and byte stores (up to 20 past a chunk written per byte: its stores, then
// those of an FF's data bytes past it).
constexpr std::size_t kAvx2Overshoot = kWindow;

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

// The control bytes (F0 to FF) of the window's bytes `x`.
[[TOLVERN_AVX2]] inline std::uint64_t control_bytes(const __m256i* x) {
  return mask64(_mm256_cmpeq_epi8(_mm256_max_epu8(x[0], bytes(0xF0)), x[0]),
                _mm256_cmpeq_epi8(_mm256_max_epu8(x[1], bytes(0xF0)), x[1]));
}

[[TOLVERN_AVX2]] inline WindowMasks classify(const __m256i* x, std::uint64_t control) {
  __m256i consuming[2], framed[2], nibble[2];
  for (int h = 0; h < 2; ++h) {
    framed[h] = _mm256_cmpeq_epi8(x[h], bytes(0xFF));
    nibble[h] = _mm256_cmpeq_epi8(x[h], bytes(0xF1));
    consuming[h] = _mm256_or_si256(_mm256_cmpeq_epi8(_mm256_and_si256(x[h], bytes(0xFE)), bytes(0xF0)), framed[h]);
  }
  return {{control, mask64(consuming[0], consuming[1]), mask64(framed[0], framed[1])}, mask64(nibble[0], nibble[1])};
}

// Bit k of `bits` as byte k of the result: FF where set, 00 where not.
[[TOLVERN_AVX2]] inline __m256i byte_mask(std::uint32_t bits) {
  const __m256i spread = _mm256_shuffle_epi8(
      _mm256_set1_epi32(static_cast<int>(bits)),
      _mm256_setr_epi8(0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 1, 1, 1, 1, 2, 2, 2, 2, 2, 2, 2, 2, 3, 3, 3, 3, 3, 3, 3, 3));
  const __m256i bit = _mm256_set1_epi64x(static_cast<long long>(0x8040201008040201));
  return _mm256_cmpeq_epi8(_mm256_and_si256(spread, bit), bit);
}

// The byte mask of half `h` (0 or 1) of a window's bits.
[[TOLVERN_AVX2]] inline __m256i half_mask(std::uint64_t bits, std::size_t h) {
  return byte_mask(static_cast<std::uint32_t>(bits >> 32 * h));
}

// The window's bytes `x` (at `w`) with each F1 leader of `pairs` made
// F0 | x >> 4 and each F1 data byte of `data` made F0 | x & 0F.
struct Halves {
  __m256i h[2];
};

[[TOLVERN_AVX2]] inline Halves staged(const std::uint8_t* w, const __m256i* x, std::uint64_t pairs, std::uint64_t data) {
  if ((pairs | data) == 0) return {{x[0], x[1]}};  // most windows have no pairs
  Halves s;
  for (std::size_t h = 0; h < 2; ++h) {
    const __m256i high = _mm256_or_si256(_mm256_and_si256(_mm256_srli_epi16(load32(w + 32 * h + 1), 4), bytes(0x0F)), bytes(0xF0));
    const __m256i low = _mm256_or_si256(_mm256_and_si256(x[h], bytes(0x0F)), bytes(0xF0));
    const __m256i leaders = _mm256_blendv_epi8(x[h], high, half_mask(pairs, h));
    s.h[h] = _mm256_blendv_epi8(leaders, low, half_mask(data, h));
  }
  return s;
}

// The shuffles that drop the bytes of an 8-bit mask from 8 bytes, packing the
// rest at the front: row m holds them for bytes 0 to 7 (first 8) and 8 to 15.
struct DropTable {
  alignas(16) std::uint8_t shuffle[256][16];
  std::uint8_t kept[256];  // the bytes each mask keeps
};

constexpr DropTable kDrops = [] {
  DropTable t{};
  for (unsigned m = 0; m < 256; ++m) {
    unsigned kept = 0;
    for (unsigned b = 0; b < 8; ++b) {
      if ((m >> b & 1) == 0) {
        t.shuffle[m][kept] = static_cast<std::uint8_t>(b);
        t.shuffle[m][8 + kept] = static_cast<std::uint8_t>(8 + b);
        ++kept;
      }
    }
    t.kept[m] = static_cast<std::uint8_t>(kept);
  }
  return t;
}();

// Writes the 16 bytes `v` at `out` without those of the masks `low` (of its
// first 8 bytes) and `high`, 8 bytes at a time (so up to 8 past the end);
// returns how many it kept.
[[TOLVERN_AVX2]] inline std::size_t write_kept(__m128i v, unsigned low, unsigned high, std::uint8_t* out) {
  __m128i shuffle = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(kDrops.shuffle[low]));
  shuffle = _mm_castpd_si128(_mm_loadh_pd(_mm_castsi128_pd(shuffle), reinterpret_cast<const double*>(kDrops.shuffle[high] + 8)));
  const __m128i kept = _mm_shuffle_epi8(v, shuffle);
  _mm_storel_epi64(reinterpret_cast<__m128i*>(out), kept);
  // The high half as a 64-bit store of unaligned type (GCC's _mm_storeh_pd is a store of a double).
  _mm_storel_epi64(reinterpret_cast<__m128i*>(out + kDrops.kept[low]), _mm_unpackhi_epi64(kept, kept));
  return std::size_t{kDrops.kept[low]} + kDrops.kept[high];
}

// Writes the 64 bytes of `s` at `out` without those of `drop`; returns how many it kept.
[[TOLVERN_AVX2]] inline std::size_t write_kept(const Halves& s, std::uint64_t drop, std::uint8_t* out) {
  std::uint8_t masks[8];  // drop's bytes, each a mask of 8 bytes of the window
  std::memcpy(masks, &drop, sizeof masks);
  std::size_t at = write_kept(_mm256_castsi256_si128(s.h[0]), masks[0], masks[1], out);
  at += write_kept(_mm256_extracti128_si256(s.h[0], 1), masks[2], masks[3], out + at);
  at += write_kept(_mm256_castsi256_si128(s.h[1]), masks[4], masks[5], out + at);
  return at + write_kept(_mm256_extracti128_si256(s.h[1], 1), masks[6], masks[7], out + at);
}

// What a token makes, by its leader's low nibble: the shuffle of its 16 input
// bytes from the leader on that gives its output (then zeros), what it makes
// beyond what it takes (modulo 2^64) and the bytes it takes. One row per
// nibble, so that one scaled index reaches all three. F1 never comes here
// (its pairs are staged as literals), nor could a shuffle make its bytes.
struct alignas(32) TokenKind {
  std::uint8_t shuffle[16];
  std::size_t growth, taken;
};

constexpr std::array<TokenKind, 16> kTokenKinds = [] {
  std::array<TokenKind, 16> t{};
  for (std::size_t k = 0; k < 16; ++k) {
    const TokenMeaning& meaning = kTokens[k];
    for (std::size_t j = 0; j < 16; ++j) {
      const Made made = j < meaning.makes ? meaning.bytes[j] : Made::zero;
      t[k].shuffle[j] = made == Made::a ? 1 : made == Made::b ? 2 : 0x80;  // pshufb makes 00 of 0x80
    }
    t[k].growth = static_cast<std::size_t>(meaning.growth()), t[k].taken = meaning.takes;
  }
  return t;
}();
static_assert(kTokens[1].takes == kTokens[1].makes, "an F1 pair is staged in place of its own bytes");

// The bytes of a literal run past its first `from`, 32 at a time. Out of
// line, so that the token loops keep their registers.
[[TOLVERN_AVX2, gnu::noinline]] void copy_long_run(const std::uint8_t* literals, std::uint8_t* out, std::size_t length,
                                                   std::size_t from) {
  for (std::size_t j = from; j < length; j += 32) store32(out + j, load32(literals + j));
}

// Copies `length` bytes of a literal run from `literals` to `out`: `kRun`
// bytes (16 or 64, so up to 63 beyond), then the rest 32 at a time. Most runs
// are shorter than 64; in chunks dense with tokens, most are shorter than 16,
// and there the smaller copy is faster.
template <std::size_t kRun = kWindow>
[[TOLVERN_AVX2]] inline void copy_run(const std::uint8_t* literals, std::uint8_t* out, std::size_t length) {
  static_assert(kRun == 16 || kRun == kWindow);
  if constexpr (kRun == kWindow) {
    store32(out, load32(literals));
    store32(out + 32, load32(literals + 32));
  } else {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm_loadu_si128(reinterpret_cast<const __m128i*>(literals)));
  }
  if (length > kRun) [[unlikely]]
    copy_long_run(literals, out, length, kRun);
}

// Decodes from `in`, which starts a token or a literal, one token at a time
// (token_step) until `stop` is reached. Returns the count of tokens.
[[TOLVERN_AVX2]] inline std::size_t decode_tokens(const std::uint8_t*& in, const std::uint8_t* stop,
                                                  std::uint8_t*& out) {
  std::size_t tokens = 0;
  while (in < stop) {
    const __m256i x[2] = {load32(in), load32(in + 32)};
    store32(out, x[0]);
    store32(out + 32, x[1]);
    tokens += token_step(control_bytes(x), in, out);
  }
  return tokens;
}

// A chunk with more tokens than an eighth of its bytes has runs short enough
// for the 16-byte copy, and the chunk after it is likely to be written
// faster per byte.
constexpr bool dense(std::size_t tokens, std::size_t windows) { return tokens * 8 > windows * kWindow; }

// Where a chunk's output goes, offsets counted from the chunk's first byte:
// literal j is read at literals[j] and goes to out[at + j] (`at` modulo
// 2^64), and `end` is where the literal run after the last token written
// starts (0 to 2 at the chunk's start, as data bytes may be carried into it).
struct ChunkOutput {
  std::size_t at, end;
};

// Writes the literal runs and the tokens of the chunk at `in`, each run with
// copy_run<kRun>.
template <std::size_t kRun>
[[TOLVERN_AVX2]] inline void write_tokens(const std::uint8_t* in, const std::uint8_t* literals, std::uint8_t* out,
                                          const TokenList& tokens, ChunkOutput& o) {
  std::size_t at = o.at, e = o.end;
  // Kept in registers: left to themselves, the compilers form both anew for each token.
  const TokenKind* kinds = kTokenKinds.data();
  TOLVERN_HIDE_FROM_GCC_CLANG(kinds);
  TOLVERN_HIDE_FROM_GCC_CLANG(in);
  for (std::size_t k = 0; k < tokens.count; ++k) {
    const std::size_t p = tokens.at[k];
    copy_run<kRun>(literals + e, out + (at + e), p - e);
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + p));
    const TokenKind& kind = kinds[in[p] & 0x0F];
    const __m128i shuffle = _mm_load_si128(reinterpret_cast<const __m128i*>(kind.shuffle));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + (at + p)), _mm_shuffle_epi8(v, shuffle));
    at += kind.growth;
    e = p + kind.taken;
  }
  o = {at, e};
}

// The same for a chunk whose tokens are all F0s: each leaves out its leader,
// and its data byte is copied with the literal run after it.
[[TOLVERN_AVX2]] inline void write_escapes(const std::uint8_t* literals, std::uint8_t* out, const TokenList& tokens,
                                           ChunkOutput& o) {
  std::size_t at = o.at, e = o.end;
  for (std::size_t k = 0; k < tokens.count; ++k) {
    const std::size_t p = tokens.at[k];
    copy_run(literals + e, out + (at + e), p - e);
    at -= 1;
    e = p + 1;
  }
  o = {at, e};
}

// A window as both loops read it: its bytes and control bytes; then, unless
// it is literals alone, the leaders of its F1 pairs, the starts of its other
// tokens and its events, the starts of zero runs and FFs.
struct Window {
  __m256i x[2];
  std::uint64_t control, pairs = 0, tokens = 0, events = 0, framed_tokens = 0;

  // A window without control bytes (text, long runs of literals) is its own
  // output, unless its first byte is an F1's data byte (`carried_pair`): the
  // data bytes of an F0 or an FF carried into it are literals like the rest,
  // or already written by their token.
  [[TOLVERN_AVX2]] bool literal(std::uint64_t carried_pair) const { return (control | carried_pair) == 0; }

  // Copies a window of literals to `to`; it ends the carry.
  [[TOLVERN_AVX2]] void copy_literal(std::uint8_t* to, std::size_t& carry) const {
    store32(to, x[0]);
    store32(to + 32, x[1]);
    carry = 0;
  }

  // Finds the tokens; moves the carry past the window.
  [[TOLVERN_AVX2]] void find_tokens(std::size_t& carry) {
    const WindowMasks m = classify(x, control);
    const std::uint64_t starts = window_starts(m.classes, carry);
    pairs = starts & m.nibble;
    tokens = starts & ~m.nibble;
    events = starts & (~m.classes.consuming | m.classes.framed);
    framed_tokens = starts & m.classes.framed;
  }

  // The bytes with the pairs' output in place; moves `carried_pair` (whether
  // the first byte is an F1's data byte) past the window.
  [[TOLVERN_AVX2]] Halves staged_bytes(const std::uint8_t* w, std::uint64_t& carried_pair) const {
    const Halves bytes = staged(w, x, pairs, pairs << 1 | carried_pair);
    carried_pair = pairs >> 63;
    return bytes;
  }
};

[[TOLVERN_AVX2]] inline Window load_window(const std::uint8_t* w) {
  Window window{{load32(w), load32(w + 32)}, 0};
  window.control = control_bytes(window.x);
  return window;
}

struct Chunk {
  TokenList tokens;
  std::uint8_t staged[kChunk + kWindow];  // the chunk's bytes, its pairs' output in place
  alignas(32) std::uint8_t made[kChunk];  // written per byte: the output bytes each input byte makes
};

// ---------------------------------------------------------------- per byte
//
// In chunks dense with tokens (arrays of small integers), the loop over
// tokens spends its time on short runs and their bookkeeping. There each
// input byte is written with one 16-byte store of its value (then zeros)
// instead, and the output moves on by what that byte makes: a literal 1, an
// F0 leader 0 and its data byte 1 (the pairs are literals), a zero run its
// count (its value made 0), an FF leader 3 and each of its data bytes 4.
// The values and lengths are staged for the whole chunk first, so that the
// output's room is made once, for exactly what the chunk makes, then read
// back 8 bytes at a time into general registers, a shift apart per byte.

// What a token's leader makes, by its low nibble: its token's output but
// for what its data bytes make (F1 never starts a token here).
struct LeaderMakes {
  alignas(32) std::uint8_t bytes[32];
};
constexpr LeaderMakes kLeaderMakes = [] {
  LeaderMakes t{};
  for (std::size_t k = 0; k < 32; ++k) t.bytes[k] = static_cast<std::uint8_t>(kTokens[k % 16].makes);
  t.bytes[0] = t.bytes[16] = 0;   // F0 x: x
  t.bytes[15] = t.bytes[31] = 3;  // FF a b: 00 00 00, then a and b, each with 00 00 00 after it
  return t;
}();
static_assert(kTokens[0].makes == 1 && kTokens[0].bytes[0] == Made::a);
static_assert(kTokens[15].makes == 11 && kTokens[15].bytes[2] == Made::zero && kTokens[15].bytes[3] == Made::a &&
              kTokens[15].bytes[6] == Made::zero && kTokens[15].bytes[7] == Made::b && kTokens[15].bytes[10] == Made::zero);

// The per-byte carry between windows: the data bytes of an FF at the end of
// the window before (bits of the next window's first bytes), and the bytes
// already written at the chunk's start (by a token of the chunk before).
struct ByteCarry {
  std::uint64_t framed_data, written;
};

// What a chunk staged per byte makes, and its tokens and events.
struct StagedBytes {
  std::size_t made, tokens;
  std::uint64_t any_events;
};

// Stages the chunk's `windows` windows at `start` for writing per byte: each
// byte's value in chunk.staged and what it makes in chunk.made. Moves the
// carries past them.
[[TOLVERN_AVX2]] inline StagedBytes stage_per_byte(const std::uint8_t* start, std::size_t windows, std::size_t& carry,
                                                   std::uint64_t& carried_pair, ByteCarry& byte_carry, Chunk& chunk) {
  const __m256i leader_makes = _mm256_load_si256(reinterpret_cast<const __m256i*>(kLeaderMakes.bytes));
  StagedBytes staged{};
  __m256i sums = _mm256_setzero_si256();
  for (std::size_t k = 0; k < windows; ++k) {
    const std::uint8_t* w = start + k * kWindow;
    Window window = load_window(w);
    window.find_tokens(carry);
    const Halves values = window.staged_bytes(w, carried_pair);
    const std::uint64_t ff = window.framed_tokens;
    const std::uint64_t framed_data = ff << 1 | ff << 2 | byte_carry.framed_data;
    byte_carry.framed_data = (ff >> 63) * 3 | (ff >> 62 & 1);
    staged.tokens += static_cast<std::size_t>(std::popcount(window.tokens));
    staged.any_events |= window.events;
    for (std::size_t h = 0; h < 2; ++h) {
      const __m256i leaders = half_mask(window.tokens, h);
      __m256i makes = _mm256_blendv_epi8(bytes(1), _mm256_shuffle_epi8(leader_makes, _mm256_and_si256(window.x[h], bytes(0x0F))), leaders);
      makes = _mm256_blendv_epi8(makes, bytes(4), half_mask(framed_data, h));
      makes = _mm256_andnot_si256(half_mask(byte_carry.written, h), makes);
      store32(chunk.made + k * kWindow + 32 * h, makes);
      store32(chunk.staged + k * kWindow + 32 * h, _mm256_andnot_si256(leaders, values.h[h]));
      sums = _mm256_add_epi64(sums, _mm256_sad_epu8(makes, _mm256_setzero_si256()));
    }
    byte_carry.written = 0;
  }
  const __m128i sum = _mm_add_epi64(_mm256_castsi256_si128(sums), _mm256_extracti128_si256(sums, 1));
  staged.made = static_cast<std::size_t>(_mm_cvtsi128_si64(sum) + _mm_extract_epi64(sum, 1));
  return staged;
}

// Writes the `size` staged bytes of a chunk at `out`, each with one 16-byte
// store; returns the end of their output.
[[TOLVERN_AVX2]] inline std::uint8_t* write_per_byte(const Chunk& chunk, std::size_t size, std::uint8_t* out) {
  for (std::size_t g = 0; g < size; g += 8) {
    std::uint64_t values, makes;
    std::memcpy(&values, chunk.staged + g, 8);
    std::memcpy(&makes, chunk.made + g, 8);
    for (int j = 0; j < 8; ++j) {
      _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm_cvtsi32_si128(static_cast<int>(values & 0xFF)));
      out += makes & 0xFF;
      values >>= 8;
      makes >>= 8;
    }
  }
  return out;
}

// Stages the bytes of the chunk's `windows` windows at `start` and lists
// their tokens; moves the carries past them and returns their events.
// Windows of literals alone are looked for only in chunks where they are
// likely (`kSparse`), which costs streams dense with tokens nothing.
template <bool kSparse>
[[TOLVERN_AVX2]] inline std::uint64_t list_tokens(const std::uint8_t* start, std::size_t windows, std::size_t& carry,
                                                  std::uint64_t& carried_pair, Chunk& chunk) {
  std::size_t count = 0;
  std::uint64_t any_events = 0;
  for (std::size_t k = 0; k < windows; ++k) {
    const std::uint8_t* w = start + k * kWindow;
    Window window = load_window(w);
    if (kSparse && window.literal(carried_pair)) {
      window.copy_literal(chunk.staged + k * kWindow, carry);
      continue;
    }
    window.find_tokens(carry);
    const Halves bytes = window.staged_bytes(w, carried_pair);
    store32(chunk.staged + k * kWindow, bytes.h[0]);
    store32(chunk.staged + k * kWindow + 32, bytes.h[1]);
    any_events |= window.events;
    const auto found = static_cast<std::size_t>(std::popcount(window.tokens));
    list_bits(window.tokens, found, static_cast<std::uint32_t>(k * kWindow), chunk.tokens.at + count);
    count += found;
  }
  chunk.tokens.count = count;
  return any_events;
}

// Decodes a chunk whose tokens are all F0s (and F1s, staged as literals)
// window by window as it classifies them: each window's bytes but its F0
// leaders are written at `o`, the output of in[start]. Stops, changing
// nothing but the output past `o`, at a window with any other token; else
// moves the carries past the chunk and returns the end of its output.
[[TOLVERN_AVX2]] inline std::uint8_t* write_escape_chunk(const std::uint8_t* start, std::size_t windows, std::uint8_t* o,
                                                     std::size_t& carry, std::uint64_t& carried_pair) {
  std::size_t window_carry = carry;
  std::uint64_t pair_carry = carried_pair;
  for (std::size_t k = 0; k < windows; ++k) {
    const std::uint8_t* w = start + k * kWindow;
    Window window = load_window(w);
    if (window.literal(pair_carry)) [[unlikely]] {
      window.copy_literal(o, window_carry);
      o += kWindow;
      continue;
    }
    window.find_tokens(window_carry);
    if (window.events != 0) return nullptr;
    o += write_kept(window.staged_bytes(w, pair_carry), window.tokens, o);
  }
  carry = window_carry;
  carried_pair = pair_carry;
  return o;
}

}  // namespace

[[TOLVERN_AVX2]] Progress decode_windows_avx2(ByteSpan input, OutputBuffer& out) {
  const std::uint8_t* in = input.data();
  const std::size_t n = input.size();
  // The chunk's start, the end of the last token written, the output index
  // of literal in[j] minus j and the carry, as in decode_windows_portable.
  std::size_t i = 0, end = 0, shift = 0, carry = 0;
  std::uint64_t carried_pair = 0;  // whether the chunk's first byte is an F1's data byte
  // Whether the chunk before had no tokens but F0s and F1s, and so this one
  // is likely to have none either: such a chunk is written as it is read.
  bool escapes_only = false;
  // Whether the chunk before had fewer tokens than windows, and so this one
  // is likely to have windows of literals alone.
  bool sparse = false;
  // Whether the chunk before was dense with tokens, other than escapes
  // alone, and so this one is written per byte.
  bool by_byte = false;
  Chunk chunk;
  while (n - i >= kWindow + kAvx2Lookahead) {
    if (sparse && carry == 0 && n - i >= kChunk + kTokenStepLookahead) {
      // A chunk that starts at a token (no data bytes carried into it, so the
      // output of the chunk before ends at its end), after one with few
      // tokens: decoded one token at a time.
      make_room(out, shift + i, shift + i + kChunk * kMostPerByte, 0, kTokenStepOvershoot);
      const std::uint8_t* from = in + i;
      std::uint8_t* o = out.data + (shift + i);
      sparse = decode_tokens(from, in + i + kChunk, o) < kChunkWindows;
      escapes_only = false;
      i = end = static_cast<std::size_t>(from - in);
      shift = static_cast<std::size_t>(o - out.data) - i;
      continue;
    }
    const std::size_t windows = std::min(kChunkWindows, (n - i - kAvx2Lookahead) / kWindow);
    const std::size_t chunk_end = i + windows * kWindow;
    if (escapes_only) {
      // The chunk before ended its output at its end (end == i), and this one
      // makes no more output than input.
      make_room(out, shift + i, shift + chunk_end, 0, kAvx2Overshoot);
      if (std::uint8_t* o = write_escape_chunk(in + i, windows, out.data + (shift + i), carry, carried_pair)) {
        shift = static_cast<std::size_t>(o - out.data) - chunk_end;
        i = end = chunk_end;
        continue;
      }
      escapes_only = false;
    }
    // The chunk's tokens and events, for the next chunk's choice of loop;
    // until counted, as for a chunk of few tokens with events, the choice
    // that asks least of the chunk before.
    std::size_t count = 0;
    std::uint64_t any_events = ~std::uint64_t{0};
    if (by_byte) {
      // The chunk's first end - i bytes are data already written by the token before.
      ByteCarry byte_carry{0, (std::uint64_t{1} << (end - i)) - 1};
      const StagedBytes staged = stage_per_byte(in + i, windows, carry, carried_pair, byte_carry, chunk);
      // An FF's data bytes past the chunk are written with it, as a token of
      // the loop over tokens would be: their 8 bytes at most, and the stores'
      // 16, stay within the room past what the chunk makes.
      const std::size_t framed_past = static_cast<std::size_t>(std::popcount(byte_carry.framed_data));
      make_room(out, shift + end, shift + end + staged.made, 0, kAvx2Overshoot);
      std::uint8_t* o = write_per_byte(chunk, chunk_end - i, out.data + (shift + end));
      for (std::size_t j = 0; j < framed_past; ++j) {
        _mm_storeu_si128(reinterpret_cast<__m128i*>(o), _mm_cvtsi32_si128(in[chunk_end + j]));
        o += 4;
      }
      end = chunk_end + framed_past;
      shift = static_cast<std::size_t>(o - out.data) - end;
      count = staged.tokens;
      any_events = staged.any_events;
    } else {
      any_events = sparse ? list_tokens<true>(in + i, windows, carry, carried_pair, chunk)
                          : list_tokens<false>(in + i, windows, carry, carried_pair, chunk);
      count = chunk.tokens.count;
      make_room(out, shift + end, shift + chunk_end, count, kAvx2Overshoot);
      ChunkOutput o{shift + i, end - i};
      if (any_events == 0)
        write_escapes(chunk.staged, out.data, chunk.tokens, o);
      else if (dense(count, windows))
        write_tokens<16>(in + i, chunk.staged, out.data, chunk.tokens, o);
      else
        write_tokens<kWindow>(in + i, chunk.staged, out.data, chunk.tokens, o);
      // The literals up to the chunk's end, so that the next chunk's runs start in it.
      const std::size_t size = chunk_end - i;
      if (o.end < size) {
        copy_run(chunk.staged + o.end, out.data + (o.at + o.end), size - o.end);
        o.end = size;
      }
      shift = o.at - i;
      end = i + o.end;
    }
    i = chunk_end;
    escapes_only = any_events == 0;
    sparse = count < windows;
    by_byte = dense(count, windows) && !escapes_only;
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
