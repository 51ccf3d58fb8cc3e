// The wildcard decoder: a kernel decodes whole windows of the input (a
// vector kernel where the processor has AVX-512 or AVX2, else the portable
// one), then the last bytes are decoded one token at a time, where a token
// may be cut short.
#include "core/wildcard.hpp"

#include <algorithm>
#include <bit>
#include <cstring>
#include <limits>
#include <new>
#include <utility>

#include "core/wildcard_windows.hpp"

#if defined(__SSE2__)
#include <emmintrin.h>
#elif defined(__ARM_NEON) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
#include <arm_neon.h>
#define TOLVERN_NEON 1
#endif

namespace tolvern::core {

ByteBuffer::ByteBuffer(std::size_t reserve) : storage_(reserve) {
  data = storage_.data();
  capacity = reserve;
}

void ByteBuffer::grow(std::size_t used, std::size_t needed) {
  if (needed <= capacity) return;
  constexpr std::size_t kMax = std::numeric_limits<std::size_t>::max();
  const std::size_t size = std::max(needed, capacity > kMax / 2 ? kMax : 2 * capacity);
  MemoryBlock grown(size);
  if (used != 0) std::memcpy(grown.data(), data, used);
  storage_ = std::move(grown);
  data = storage_.data();
  capacity = size;
}

namespace wildcard {
namespace {

constexpr std::uint8_t kFirstControl = 0xF0;

inline void copy16(const std::uint8_t* from, std::uint8_t* to) {
#if defined(__SSE2__)
  _mm_storeu_si128(reinterpret_cast<__m128i*>(to), _mm_loadu_si128(reinterpret_cast<const __m128i*>(from)));
#else
  std::memcpy(to, from, 16);
#endif
}

inline void copy64(const std::uint8_t* from, std::uint8_t* to) {
  for (int k = 0; k < 4; ++k) copy16(from + 16 * k, to + 16 * k);
}

inline unsigned popcount64(std::uint64_t x) {
#if defined(__POPCNT__)
  return static_cast<unsigned>(std::popcount(x));
#else
  // Without the instruction std::popcount is a library call.
  x -= (x >> 1) & 0x5555555555555555;
  x = (x & 0x3333333333333333) + ((x >> 2) & 0x3333333333333333);
  x = (x + (x >> 4)) & 0x0F0F0F0F0F0F0F0F;
  return static_cast<unsigned>((x * 0x0101010101010101) >> 56);
#endif
}

// ---------------------------------------------------------------- the portable kernel
//
// The input is walked in chunks of up to 16 windows. The token starts of a
// chunk are listed first; then one loop over the list writes the literal
// runs and the tokens, so that its exit, the branch hard to predict, comes
// once a chunk. A window's bytes are classified with SSE2 or NEON where the
// processor has them: one byte at a time, the kernel runs at a half (the
// bench's small ints) to a sixth (its texts) of its speed (x86-64, the SSE2
// path left out, AMD Zen 5).

// Input read past a chunk: a literal copy starting at most 2 bytes into the
// next chunk reads 64 bytes.
constexpr std::size_t kPortableLookahead = kWindow + 2;
// Output written past what is decoded: 64-byte literal copies, 16-byte token stores.
constexpr std::size_t kPortableOvershoot = kWindow + 16;

#if defined(TOLVERN_NEON)
// Bit i: whether byte i of the four vectors (each all ones or zero) is set.
// Each byte is weighted by its bit within its group of eight, and three
// rounds of pairwise adds sum the groups into the bytes of the mask.
std::uint64_t neon_mask(uint8x16_t a, uint8x16_t b, uint8x16_t c, uint8x16_t d) {
  static constexpr std::uint8_t kWeights[16] = {1, 2, 4, 8, 16, 32, 64, 128, 1, 2, 4, 8, 16, 32, 64, 128};
  const uint8x16_t weights = vld1q_u8(kWeights);
  const uint8x16_t ab = vpaddq_u8(vandq_u8(a, weights), vandq_u8(b, weights));
  const uint8x16_t cd = vpaddq_u8(vandq_u8(c, weights), vandq_u8(d, weights));
  const uint8x16_t abcd = vpaddq_u8(ab, cd);
  return vgetq_lane_u64(vreinterpretq_u64_u8(vpaddq_u8(abcd, abcd)), 0);
}
#endif

WindowClasses classify(const std::uint8_t* w) {
  WindowClasses m{0, 0, 0};
#if defined(__SSE2__)
  const __m128i bias = _mm_set1_epi8(0x0F);
  const __m128i low_bit_off = _mm_set1_epi8(static_cast<char>(0xFE));
  const __m128i pair = _mm_set1_epi8(static_cast<char>(0xF0));
  const __m128i all = _mm_set1_epi8(-1);
  for (int k = 0; k < 4; ++k) {
    const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(w + 16 * k));
    // Adding 0x0F with saturation reaches FF exactly from the control bytes.
    const __m128i c = _mm_cmpeq_epi8(_mm_adds_epu8(x, bias), all);
    const __m128i f = _mm_cmpeq_epi8(x, all);
    const __m128i k1 = _mm_cmpeq_epi8(_mm_and_si128(x, low_bit_off), pair);
    m.control |= std::uint64_t(static_cast<unsigned>(_mm_movemask_epi8(c))) << (16 * k);
    m.consuming |= std::uint64_t(static_cast<unsigned>(_mm_movemask_epi8(_mm_or_si128(k1, f)))) << (16 * k);
    m.framed |= std::uint64_t(static_cast<unsigned>(_mm_movemask_epi8(f))) << (16 * k);
  }
#elif defined(TOLVERN_NEON)
  uint8x16_t control[4], consuming[4], framed[4];
  for (int k = 0; k < 4; ++k) {
    const uint8x16_t x = vld1q_u8(w + 16 * k);
    control[k] = vcgeq_u8(x, vdupq_n_u8(kFirstControl));
    framed[k] = vceqq_u8(x, vdupq_n_u8(0xFF));
    consuming[k] = vorrq_u8(vceqq_u8(vandq_u8(x, vdupq_n_u8(0xFE)), vdupq_n_u8(0xF0)), framed[k]);
  }
  m.control = neon_mask(control[0], control[1], control[2], control[3]);
  m.consuming = neon_mask(consuming[0], consuming[1], consuming[2], consuming[3]);
  m.framed = neon_mask(framed[0], framed[1], framed[2], framed[3]);
#else
  for (std::size_t k = 0; k < kWindow; ++k) {
    m.control |= std::uint64_t(w[k] >= kFirstControl) << k;
    m.consuming |= std::uint64_t((w[k] & 0xFE) == 0xF0 || w[k] == 0xFF) << k;
    m.framed |= std::uint64_t(w[k] == 0xFF) << k;
  }
#endif
  return m;
}

// Lists the token starts of the chunk's `windows` windows.
void find_tokens(const std::uint8_t* chunk, std::size_t windows, std::size_t& carry, TokenList& tokens) {
  std::size_t count = 0;
  for (std::size_t k = 0; k < windows; ++k) {
    const WindowClasses m = classify(chunk + k * kWindow);
    if (m.control == 0) {  // no token starts here; data bytes carried in are literals too
      carry = 0;
      continue;
    }
    const std::uint64_t starts = window_starts(m, carry);
    const std::size_t found = popcount64(starts);
    list_bits(starts, found, static_cast<std::uint32_t>(k * kWindow), tokens.at + count);
    count += found;
  }
  tokens.count = count;
}

// Writes the literal runs before and the tokens at `tokens` (offsets from
// in + base). Literal in[j] goes to out[shift + j]; `end` is where the
// literal run before the first token starts.
void write_tokens(const std::uint8_t* in, std::uint8_t* out, std::size_t base, const TokenList& tokens,
                  std::size_t& shift, std::size_t& end) {
  std::size_t s = shift, e = end;
  for (std::size_t k = 0; k < tokens.count; ++k) {
    const std::size_t p = base + tokens.at[k];
    // The literal run in[e, p), in 64-byte blocks (so up to 63 bytes beyond).
    copy64(in + e, out + (s + e));
    if (p - e > kWindow) [[unlikely]] {
      for (std::size_t j = e + kWindow; j < p; j += kWindow) copy64(in + j, out + (s + j));
    }
    const std::uint64_t v = load_le64(in + p);
    const auto kind = static_cast<unsigned>(v & 0x0F);
    store_word16(out + (s + p), token_word(v, kind));
    s += kLeaders.growth[kind];
    e = p + kLeaders.taken[kind];
  }
  shift = s;
  end = e;
}

// Decodes the last bytes (at most a window and its lookahead) from `at`.
Result<std::size_t> decode_tail(ByteSpan input, Progress at, OutputBuffer& out) {
  const std::uint8_t* in = input.data();
  const std::size_t n = input.size();
  std::size_t i = at.in;
  if (const std::size_t most = at.out + kMostPerByte * (n - i) + 16; most > out.capacity) out.grow(at.out, most);
  std::uint8_t* o = out.data + at.out;
  while (i < n) {
    const std::uint8_t c = in[i];
    if (c < kFirstControl) {
      *o++ = c;
      i += 1;
    } else if (c == 0xFF && n - i < 3) {
      return fail(Error::Cause::truncated_ff_token);
    } else if (c <= 0xF1 && n - i < 2) {  // a trailing F0 or F1 without its data byte is dropped
      break;
    } else {
      std::uint8_t padded[8] = {c, n - i > 1 ? in[i + 1] : std::uint8_t{0}, n - i > 2 ? in[i + 2] : std::uint8_t{0}};
      const std::uint8_t* token = padded;
      write_token(token, o);
      i += static_cast<std::size_t>(token - padded);
    }
  }
  return static_cast<std::size_t>(o - out.data);
}

// What the control bytes of `bytes` add to the output, each counted as a
// token: F0 takes 2 bytes for 1, F2 to FE make their low nibble's count of
// zeros from 1, FF 11 from 3.
std::int64_t added_by_controls(ByteSpan bytes) {
  const std::uint8_t* p = bytes.data();
  const std::size_t n = bytes.size();
  std::int64_t added = 0;
  std::size_t i = 0;
#if defined(__SSE2__)
  // Per byte (c & 0F) - 1 for F2 to FE and 8 for FF, summed by psadbw; the F0s counted apart.
  static_assert(kTokens[0].growth() == -1 && kTokens[1].growth() == 0 && kTokens[15].growth() == 8 && [] {
    for (std::size_t k = 2; k < 15; ++k)
      if (kTokens[k].growth() != static_cast<std::ptrdiff_t>(k) - 1) return false;
    return true;
  }());
  const __m128i zero = _mm_setzero_si128(), all = _mm_set1_epi8(-1), nibble = _mm_set1_epi8(0x0F);
  const __m128i one = _mm_set1_epi8(1), eight = _mm_set1_epi8(8), escape = _mm_set1_epi8(static_cast<char>(0xF0));
  __m128i made = zero, escapes = zero;
  for (; n - i >= 16; i += 16) {
    const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
    const __m128i framed = _mm_cmpeq_epi8(x, all);
    // Adding 0x0D with saturation reaches FF exactly from F2 to FF.
    const __m128i run = _mm_andnot_si128(framed, _mm_cmpeq_epi8(_mm_adds_epu8(x, _mm_set1_epi8(0x0D)), all));
    const __m128i value = _mm_or_si128(_mm_and_si128(run, _mm_sub_epi8(_mm_and_si128(x, nibble), one)),
                                       _mm_and_si128(framed, eight));
    made = _mm_add_epi64(made, _mm_sad_epu8(value, zero));
    escapes = _mm_add_epi64(escapes, _mm_sad_epu8(_mm_and_si128(_mm_cmpeq_epi8(x, escape), one), zero));
  }
  const __m128i net = _mm_sub_epi64(made, escapes);
  added = _mm_cvtsi128_si64(net) + _mm_cvtsi128_si64(_mm_unpackhi_epi64(net, net));
#endif
  for (; i < n; ++i) {
    if (p[i] >= kFirstControl) added += kTokens[p[i] & 0x0F].growth();
  }
  return added;
}

}  // namespace

Progress decode_windows_portable(ByteSpan input, OutputBuffer& out) {
  const std::uint8_t* in = input.data();
  const std::size_t n = input.size();
  std::size_t i = 0;      // the chunk's start
  std::size_t end = 0;    // where the literal run after the last token written starts
  std::size_t shift = 0;  // output index of literal in[j] minus j, modulo 2^64
  std::size_t carry = 0;  // data bytes at the chunk's start, of the token before
  TokenList tokens;
  while (n - i >= kWindow + kPortableLookahead) {
    const std::size_t windows = std::min(kChunkWindows, (n - i - kPortableLookahead) / kWindow);
    find_tokens(in + i, windows, carry, tokens);
    const std::size_t chunk_end = i + windows * kWindow;
    make_room(out, shift + end, shift + chunk_end, tokens.count, kPortableOvershoot);
    write_tokens(in, out.data, i, tokens, shift, end);
    i = chunk_end;
  }
  // The literals up to here.
  for (std::size_t j = end; j < i; j += kWindow) copy64(in + j, out.data + (shift + j));
  i = std::max(i, end);
  return {i, shift + i};
}

}  // namespace wildcard

std::size_t wildcard_reserve(ByteSpan input) {
  constexpr std::size_t kSlack = wildcard::kChunk + wildcard::kPortableOvershoot;
  constexpr std::size_t kSample = 16 << 10;
  const std::size_t n = input.size();
  if (n > (std::numeric_limits<std::size_t>::max() - kSlack) / 4) throw std::bad_alloc();
  // What the sample's control bytes add to the output, each counted as a
  // token (few data bytes are control bytes).
  const std::size_t sample = std::min(n, kSample);
  const std::int64_t added = wildcard::added_by_controls(input.first(sample));
  const double expected = sample == 0 ? 0.0 : static_cast<double>(n) * (1.0 + 1.05 * static_cast<double>(added) / static_cast<double>(sample));
  const double capacity = std::clamp(expected, 2.0 * static_cast<double>(n), 4.0 * static_cast<double>(n));
  return static_cast<std::size_t>(capacity) + kSlack;
}

Result<std::size_t> wildcard_decompress(ByteSpan input, OutputBuffer& out, WildcardPath path) {
  return wildcard::decode_tail(input, wildcard::decode_windows(path, input, out), out);
}

}  // namespace tolvern::core
