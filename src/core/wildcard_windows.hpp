// The wildcard decoder's kernels and what they share: the tokens' meaning,
// and the windows of 64 input bytes in which they read the input, whose
// token starts are found from bit masks (bit i of a mask is about byte i of
// the window).
#pragma once

#include <algorithm>
#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "core/byte_span.hpp"
#include "core/compiler_hints.hpp"
#include "core/cpu_features.hpp"
#include "core/wildcard.hpp"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace tolvern::core::wildcard {

constexpr std::size_t kWindow = 64;

// ---------------------------------------------------------------- the tokens
//
// What each token takes and makes, by its leader's low nibble (the leaders
// are F0 to FF), written once: every kernel's tables are made from it or
// checked against it when they are compiled.
//
//   F0 x         x, whatever its value: the escape of a byte F0 to FF
//   F1 x         F0 | x >> 4, then F0 | x & 0F
//   F2 to FE     a run of the nibble's count of zero bytes
//   FF a b       00 00 00 a 00 00 00 b 00 00 00

// What one output byte of a token is, from the token's data bytes a and b.
enum class Made : std::uint8_t { zero, a, b, high_nibble_of_a, low_nibble_of_a };

constexpr std::size_t kMostMade = 14;  // the most output of one token (FE: 14 zero bytes)

struct TokenMeaning {
  std::size_t takes = 1;  // the leader and its data bytes
  std::size_t makes = 0;  // output bytes, each one of:
  Made bytes[kMostMade] = {};

  // What the token adds to the output's length beyond its input's (F0: -1).
  constexpr std::ptrdiff_t growth() const { return static_cast<std::ptrdiff_t>(makes) - static_cast<std::ptrdiff_t>(takes); }
};

// Indexed by the leader's low nibble.
constexpr std::array<TokenMeaning, 16> kTokens = [] {
  std::array<TokenMeaning, 16> t{};
  t[0] = {2, 1, {Made::a}};
  t[1] = {2, 2, {Made::high_nibble_of_a, Made::low_nibble_of_a}};
  for (std::size_t k = 2; k < 15; ++k) t[k].makes = k;
  t[15] = {3, 11, {Made::zero, Made::zero, Made::zero, Made::a, Made::zero, Made::zero, Made::zero, Made::b}};
  return t;
}();

// The output byte `m` of a token whose data bytes are a and b.
constexpr std::uint8_t made_byte(Made m, std::uint8_t a, std::uint8_t b) {
  switch (m) {
    case Made::zero: return 0;
    case Made::a: return a;
    case Made::b: return b;
    case Made::high_nibble_of_a: return static_cast<std::uint8_t>(0xF0 | a >> 4);
    case Made::low_nibble_of_a: return static_cast<std::uint8_t>(0xF0 | (a & 0x0F));
  }
  return 0;
}

// A token led by a control byte, written without branching on its kind: the
// leader and its data bytes, v = in[0] | in[1] << 8 | in[2] << 16, give the
// first 8 output bytes as ((v >> 8 & operand) * mul >> shift & mask | fill);
// the next 8 are zero. Indexed by the leader's low nibble, each field in its
// own array, so that the index scaled by 8 addresses it.
struct LeaderTable {
  std::uint64_t operand[16], mul[16], mask[16], fill[16], shift[16];
  std::size_t taken[16];
  std::size_t growth[16];  // made - taken, modulo 2^64
};

constexpr LeaderTable kLeaders = [] {
  LeaderTable t{};
  auto set = [&t](unsigned k, std::uint64_t operand, std::uint64_t mul, std::uint64_t mask, std::uint64_t fill,
                  std::uint64_t shift) {
    t.operand[k] = operand, t.mul[k] = mul, t.mask[k] = mask, t.fill[k] = fill, t.shift[k] = shift;
    t.taken[k] = kTokens[k].takes, t.growth[k] = static_cast<std::size_t>(kTokens[k].growth());
  };
  set(0, 0xFF, 1, 0xFF, 0, 0);  // F0 x: x
  // F1 x: x * 0x1001 >> 4 puts the high nibble of x in byte 0 and the low one in byte 1.
  set(1, 0xFF, 0x1001, 0x0F0F, 0xF0F0, 4);
  for (unsigned k = 2; k < 15; ++k) set(k, 0, 0, 0, 0, 0);  // F2 to FE: zero bytes
  // FF a b: (a | b << 8) * (2^24 + 2^48) has a in byte 3 and b in byte 7.
  set(15, 0xFFFF, (std::uint64_t{1} << 24) | (std::uint64_t{1} << 48), 0xFF000000FF000000, 0, 0);
  return t;
}();

constexpr std::uint64_t token_word(std::uint64_t v, unsigned k) {
  return ((((v >> 8) & kLeaders.operand[k]) * kLeaders.mul[k]) >> kLeaders.shift[k] & kLeaders.mask[k]) |
         kLeaders.fill[k];
}

// The words and the zeros after them make what the tokens make, for data
// bytes of every kind (the bytes past the data are never looked at).
static_assert([] {
  constexpr std::uint8_t kData[] = {0x00, 0x01, 0x0F, 0x10, 0x5A, 0xA5, 0xF0, 0xFF};
  for (unsigned k = 0; k < 16; ++k) {
    for (std::uint8_t a : kData) {
      for (std::uint8_t b : kData) {
        const std::uint64_t v = 0xEEEEEEEEEE000000 | std::uint64_t{b} << 16 | std::uint64_t{a} << 8 | (0xF0 | k);
        const std::uint64_t word = token_word(v, k);
        for (std::size_t j = 0; j < kTokens[k].makes; ++j) {
          const auto made = static_cast<std::uint8_t>(j < 8 ? word >> 8 * j : 0);
          if (made != made_byte(kTokens[k].bytes[j], a, b)) return false;
        }
      }
    }
  }
  return true;
}());

inline std::uint64_t load_le64(const std::uint8_t* p) {
  std::uint64_t v;
  std::memcpy(&v, p, 8);
  if constexpr (std::endian::native == std::endian::big) v = std::byteswap(v);
  return v;
}

// Stores the 8 bytes of `word` (little-endian) and 8 zero bytes.
inline void store_word16(std::uint8_t* to, std::uint64_t word) {
#if defined(__SSE2__)
  _mm_storeu_si128(reinterpret_cast<__m128i*>(to), _mm_cvtsi64_si128(static_cast<long long>(word)));
#else
  if constexpr (std::endian::native == std::endian::big) word = std::byteswap(word);
  const std::uint64_t zero = 0;
  std::memcpy(to, &word, 8);
  std::memcpy(to + 8, &zero, 8);
#endif
}

// What a token takes from the input and makes in the output.
struct TokenSize {
  std::size_t taken, made;
};

// Writes the token whose leader is at `from` (8 bytes are read from there)
// at `to`, its output and zeros in 16 bytes.
inline TokenSize put_token(const std::uint8_t* from, std::uint8_t* to) {
  const std::uint64_t v = load_le64(from);
  const auto kind = static_cast<unsigned>(v & 0x0F);
  store_word16(to, token_word(v, kind));
  return {kLeaders.taken[kind], kLeaders.taken[kind] + kLeaders.growth[kind]};
}

// The same, moving both past it.
inline void write_token(const std::uint8_t*& from, std::uint8_t*& to) {
  const TokenSize size = put_token(from, to);
  from += size.taken, to += size.made;
}

// Decoding one token at a time, with token_step, from a chunk's start until
// its end is passed reads up to 70 bytes past that end (the last window
// starts before it, and a token on its last byte has 8 bytes loaded), and
// writes up to 65 bytes past the most the chunk's bytes make (the last
// step's window of 63 literals, then a token's 16-byte store).
constexpr std::size_t kTokenStepLookahead = kWindow + 8;
constexpr std::size_t kTokenStepOvershoot = kWindow + 16;

// One step of decoding one token at a time, once the window at `from`, whose
// control bytes are `control`, is copied to `to`: past the window if it
// has none, else past its literals and the token they end at. Returns
// whether it wrote a token.
//
// Each pointer moves once, by what the branch chose: moved in each branch,
// Clang kept both in memory across the kernels' loops, and literal-heavy
// streams decoded at two thirds of the speed (AVX-512 and AVX2 kernels,
// Clang 21 and the release wheels' Zig 0.17; GCC 16 the same either way).
inline bool token_step(std::uint64_t control, const std::uint8_t*& from, std::uint8_t*& to) {
  std::size_t taken = kWindow, made = kWindow;
  if (control != 0) {
    const auto literals = static_cast<std::size_t>(std::countr_zero(control));
    const TokenSize size = put_token(from + literals, to + literals);
    taken = literals + size.taken, made = literals + size.made;
  }
  from += taken, to += made;
  return control != 0;
}

// The most output one input byte makes, and the most by which a token's
// output outgrows its input: what the kernels size their room by.
constexpr std::size_t kMostPerByte = [] {
  std::size_t most = 0;
  for (const TokenMeaning& t : kTokens) most = std::max(most, (t.makes + t.takes - 1) / t.takes);
  return most;
}();
constexpr std::size_t kMostGrowth = [] {
  std::ptrdiff_t most = 0;
  for (const TokenMeaning& t : kTokens) most = std::max(most, t.growth());
  return static_cast<std::size_t>(most);
}();

// Where a kernel stopped: `in` is the input index of the next token (a
// kernel stops between tokens), `out` the output bytes written before it.
struct Progress {
  std::size_t in = 0, out = 0;
};

// Makes room for a chunk whose literals would end at output index
// `literal_end`, with `tokens` tokens in it and `overshoot` bytes that its
// kernel writes past its output; the first `kept` bytes are kept.
inline void make_room(OutputBuffer& out, std::size_t kept, std::size_t literal_end, std::size_t tokens,
                      std::size_t overshoot) {
  if (const std::size_t most = literal_end + kMostGrowth * tokens + overshoot; most > out.capacity) [[unlikely]]
    out.grow(kept, most);
}

// Decode from the start of the input as far as whole windows go (the rest is
// left to a byte-at-a-time tail), growing `out` as needed. The vector
// kernels run only where the processor has their features.
Progress decode_windows_portable(ByteSpan input, OutputBuffer& out);
Progress decode_windows_avx2(ByteSpan input, OutputBuffer& out);
Progress decode_windows_avx512(ByteSpan input, OutputBuffer& out);

// The kernel that decodes for a path on a processor with `cpu`'s features,
// and whether that is the path's own (a vector kernel's path needs its features).
enum class Kernel { portable, avx2, avx512 };
Kernel kernel_for(WildcardPath path, const CpuFeatures& cpu) noexcept;
bool path_runs(WildcardPath path, const CpuFeatures& cpu) noexcept;

// Decodes whole windows with the path's kernel on this processor.
Progress decode_windows(WildcardPath path, ByteSpan input, OutputBuffer& out);

// Kernels that list token starts work in chunks of this many windows.
constexpr std::size_t kChunkWindows = 16;
constexpr std::size_t kChunk = kChunkWindows * kWindow;

// The token starts of a chunk, as offsets from its start.
struct TokenList {
  std::uint32_t at[kChunk + 16];
  std::size_t count;
};

// Lists the positions of the `count` set bits of `bits`, each plus `base`,
// at `out`. Eight are written whether there are or not, and eight more when
// there are more.
inline void list_bits(std::uint64_t bits, std::size_t count, std::uint32_t base, std::uint32_t* out) {
  auto list = [&](std::size_t from, std::size_t to) {
    for (std::size_t k = from; k < to; ++k) {
      out[k] = base + static_cast<std::uint32_t>(std::countr_zero(bits));
      bits &= bits - 1;
      TOLVERN_HIDE_FROM_GCC_CLANG(bits);  // else the loop branches on its running empty
    }
  };
  list(0, 8);
  if (count > 8) [[unlikely]] {
    list(8, 16);
    for (std::size_t k = 16; k < count; ++k) {
      out[k] = base + static_cast<std::uint32_t>(std::countr_zero(bits));
      bits &= bits - 1;
    }
  }
}

// The classes of a window's bytes: control bytes (F0 to FF), the ones that
// take data bytes (F0, F1, FF), the FFs.
struct WindowClasses {
  std::uint64_t control, consuming, framed;
};

constexpr std::uint64_t kEvenBits = 0x5555555555555555;

// Were every consuming byte followed by one data byte, the leaders among
// them would be every other byte of each run of adjacent consuming bytes,
// from the run's first (which no data byte precedes): the even bits of runs
// starting at an even bit, the odd bits of the others. Adding a run's start
// bit to the mask carries through the run and clears it, so the consuming
// bits that adding the odd starts clears are the runs starting at odd bits.
// For F0 F1 F0 at bits 3, 4, 5: starts = bit 3, odd, so the run is odd and
// its leaders are bits 3 and 5 (bit 4 is the data byte of bit 3).
inline std::uint64_t alternate_in_runs(std::uint64_t consuming) {
  const std::uint64_t starts = consuming & ~(consuming << 1);
  const std::uint64_t odd_runs = consuming & ~(consuming + (starts & ~kEvenBits));
  return consuming & (kEvenBits ^ odd_runs);
}

// A guess of the leaders is right when it agrees with the data bytes it
// implies: the consuming bytes that are not data of a guessed leader (the
// next byte of each, and the one after that of an FF) are exactly the guess.
// Leaders follow one from the other from the window's start, so only the
// true set agrees with itself.
inline bool consistent(std::uint64_t guess, std::uint64_t consuming, std::uint64_t framed) {
  return (consuming & ~(guess << 1 | (guess & framed) << 2)) == guess;
}

// Out of line: few windows of most streams need it, though a third of those
// of arrays of small integers (FFs among control bytes) do; the vector
// kernel does the first two rounds itself.
[[gnu::noinline]] inline std::uint64_t mended_leaders(std::uint64_t guess, std::uint64_t consuming,
                                                      std::uint64_t framed) {
  // An FF takes a second data byte, which breaks the guess when that byte is
  // a consuming one. Taking the second data bytes of the guessed FF leaders
  // out and redoing the runs mends chains of such FFs one at a time.
  for (int round = 0; round < 4; ++round) {
    guess = alternate_in_runs(consuming & ~((guess & framed) << 2));
    if (consistent(guess, consuming, framed)) return guess;
  }
  // Past a few, the consuming bytes are walked one token at a time.
  std::uint64_t found = 0;
  for (std::uint64_t rest = consuming; rest != 0;) {
    const auto q = static_cast<unsigned>(std::countr_zero(rest));
    found |= std::uint64_t{1} << q;
    const unsigned next = q + 2 + static_cast<unsigned>((framed >> q) & 1);
    if (next >= kWindow) break;
    rest = consuming & (~std::uint64_t{0} << next);
  }
  return found;
}

// The leaders among the consuming bytes of a window that starts at a leader.
inline std::uint64_t consuming_leaders(std::uint64_t consuming, std::uint64_t framed) {
  const std::uint64_t guess = alternate_in_runs(consuming);
  if (consistent(guess, consuming, framed)) [[likely]]
    return guess;
  return mended_leaders(guess, consuming, framed);
}

// The number of data bytes that the last token of a window, whose consuming
// leaders are `lead`, has past the window's end.
inline std::size_t carry_out(std::uint64_t lead, std::uint64_t framed) {
  const std::uint64_t lead_framed = lead & framed;
  return static_cast<std::size_t>((lead >> 63 | (lead_framed >> 62 & 1)) + (lead_framed >> 63));
}

// The bytes of a window that start tokens: control bytes that are no
// token's data. `carry` is the number of the window's first bytes that are
// data of the token before; it becomes the number of data bytes the window's
// last token has past it.
inline std::uint64_t window_starts(const WindowClasses& m, std::size_t& carry) {
  const std::uint64_t carried = (std::uint64_t{1} << carry) - 1;
  // The leaders as if the window started at one, which it does unless a data
  // byte of the token before is a consuming byte: so that the windows do not
  // wait for one another.
  std::uint64_t lead = consuming_leaders(m.consuming, m.framed);
  if ((m.consuming & carried) != 0) [[unlikely]]
    lead = consuming_leaders(m.consuming & ~carried, m.framed & ~carried);
  carry = carry_out(lead, m.framed);
  return m.control & ~(carried | lead << 1 | (lead & m.framed) << 2);
}

}  // namespace tolvern::core::wildcard
