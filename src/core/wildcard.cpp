#include "core/wildcard.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <limits>
#include <new>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace tolvern::core {

ByteBuffer::ByteBuffer(std::size_t reserve)
    : data_(std::make_unique_for_overwrite<std::uint8_t[]>(reserve)), capacity_(reserve) {}

void ByteBuffer::reserve_extra(std::size_t extra) {
  constexpr std::size_t kMax = std::numeric_limits<std::size_t>::max();
  if (extra > kMax - size_) throw std::bad_alloc();
  const std::size_t needed = size_ + extra;
  if (needed <= capacity_) return;
  const std::size_t doubled = capacity_ > kMax / 2 ? kMax : capacity_ * 2;
  const std::size_t capacity = std::max(needed, doubled);
  auto grown = std::make_unique_for_overwrite<std::uint8_t[]>(capacity);
  if (size_ != 0) std::memcpy(grown.get(), data_.get(), size_);
  data_ = std::move(grown);
  capacity_ = capacity;
}

namespace {

constexpr std::uint8_t kFirstControl = 0xF0;

// The input is walked in windows of 64 bytes at fixed offsets, two at a
// time. The output of a pair (at most 128 tokens of 14 bytes) plus the
// overshoot of whole-block stores fits in kSlack bytes, so room is checked
// once per pair.
constexpr std::size_t kWindow = 64;
constexpr std::size_t kPair = 2 * kWindow;
constexpr std::size_t kSlack = 2048;
// A pair is walked while this much input remains: a literal copy starts at
// most 130 bytes in (after a token that reaches past the pair) and reads 64.
constexpr std::size_t kPairInput = kPair + kWindow + 16;

constexpr std::uint64_t kEvenBits = 0x5555555555555555;

inline std::uint64_t load_le64(const std::uint8_t* p) {
  std::uint64_t v;
  std::memcpy(&v, p, 8);
  if constexpr (std::endian::native == std::endian::big) v = std::byteswap(v);
  return v;
}

inline void copy64(const std::uint8_t* from, std::uint8_t* to) {
#if defined(__SSE2__)
  for (int k = 0; k < 4; ++k)
    _mm_storeu_si128(reinterpret_cast<__m128i*>(to + 16 * k),
                     _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + 16 * k)));
#else
  std::memcpy(to, from, 64);
#endif
}

inline void copy16(const std::uint8_t* from, std::uint8_t* to) {
#if defined(__SSE2__)
  _mm_storeu_si128(reinterpret_cast<__m128i*>(to), _mm_loadu_si128(reinterpret_cast<const __m128i*>(from)));
#else
  std::memcpy(to, from, 16);
#endif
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

// Bit i of each mask is about in[i]: a byte that takes data bytes (F0, F1,
// FF), an FF.
struct WindowMasks {
  std::uint64_t consuming, framed;
};

inline std::uint64_t control_mask(const std::uint8_t* in) {
#if defined(__SSE2__)
  // Adding 0x0F with saturation reaches FF exactly from the control bytes.
  const __m128i bias = _mm_set1_epi8(0x0F);
  const __m128i all = _mm_set1_epi8(-1);
  std::uint64_t mask = 0;
  for (int k = 0; k < 4; ++k) {
    const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 16 * k));
    mask |= std::uint64_t(static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(_mm_adds_epu8(x, bias), all))))
            << (16 * k);
  }
  return mask;
#else
  std::uint64_t mask = 0;
  for (std::size_t k = 0; k < kWindow; ++k) mask |= std::uint64_t(in[k] >= kFirstControl) << k;
  return mask;
#endif
}

inline WindowMasks window_masks(const std::uint8_t* in) {
  WindowMasks m{0, 0};
#if defined(__SSE2__)
  const __m128i low_bit_off = _mm_set1_epi8(static_cast<char>(0xFE));
  const __m128i pair = _mm_set1_epi8(static_cast<char>(0xF0));
  const __m128i all = _mm_set1_epi8(-1);
  for (int k = 0; k < 4; ++k) {
    const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 16 * k));
    const __m128i f = _mm_cmpeq_epi8(x, all);
    const __m128i c = _mm_or_si128(_mm_cmpeq_epi8(_mm_and_si128(x, low_bit_off), pair), f);
    m.consuming |= std::uint64_t(static_cast<unsigned>(_mm_movemask_epi8(c))) << (16 * k);
    m.framed |= std::uint64_t(static_cast<unsigned>(_mm_movemask_epi8(f))) << (16 * k);
  }
#else
  for (std::size_t k = 0; k < kWindow; ++k) {
    m.consuming |= std::uint64_t((in[k] & 0xFE) == 0xF0 || in[k] == 0xFF) << k;
    m.framed |= std::uint64_t(in[k] == 0xFF) << k;
  }
#endif
  return m;
}

// Were every consuming byte followed by one data byte, the leaders among
// them would be every other byte of each run of them, from its start (a run
// starts at a leader): the even bits of runs starting at an even bit, the odd
// ones of the others. Adding a run's start bit clears the run.
inline std::uint64_t alternate_in_runs(std::uint64_t consuming) {
  const std::uint64_t starts = consuming & ~(consuming << 1);
  const std::uint64_t odd_runs = consuming & ~(consuming + (starts & ~kEvenBits));
  return consuming & (kEvenBits ^ odd_runs);
}

// The leaders among the consuming bytes of a window that starts at a leader
// (the data bytes of the token before are already cleared from the masks).
inline std::uint64_t consuming_leaders(std::uint64_t consuming, std::uint64_t framed) {
  std::uint64_t guess = alternate_in_runs(consuming);
  // An FF takes a second data byte, which breaks the guess when that byte
  // is a consuming one. A guess that agrees with the data bytes it implies
  // is right, as the leaders follow one from the other from the window's
  // start. Otherwise the second data bytes of the guessed FF leaders are
  // taken out and the runs redone, which mends chains of such FFs one at a
  // time; past a few, the consuming bytes are walked one token at a time.
  for (int round = 0; round < 4; ++round) {
    const std::uint64_t seconds = (guess & framed) << 2;
    if ((consuming & ~(guess << 1 | seconds)) == guess) return guess;
    guess = alternate_in_runs(consuming & ~seconds);
  }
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

// A token led by a control byte, written without branching on its kind: the
// leader and its data bytes, v = in[0] | in[1] << 8 | in[2] << 16, give the
// first 8 output bytes as ((v >> 8 & operand) * mul >> shift & mask | fill);
// the next 8 are zero.
struct alignas(64) Leader {
  std::uint64_t operand, mul, mask, fill;
  std::uint64_t shift;
  std::size_t taken;
  std::size_t growth;  // made - taken, modulo 2^64
};

constexpr std::array<Leader, 16> kLeaders = [] {
  std::array<Leader, 16> table{};
  table[0] = {0xFF, 1, 0xFF, 0, 0, 2, std::size_t(1) - 2};
  // x * 0x1001 >> 4 puts the high nibble of x in byte 0 and the low one in byte 1.
  table[1] = {0xFF, 0x1001, 0x0F0F, 0xF0F0, 4, 2, 0};
  for (unsigned c = 0xF2; c < 0xFF; ++c) table[c - 0xF0] = {0, 0, 0, 0, 0, 1, std::size_t(c & 0x0F) - 1};
  table[15] = {0xFFFF, (std::uint64_t{1} << 24) | (std::uint64_t{1} << 48), 0xFF000000FF000000, 0, 0, 3, 8};
  return table;
}();

inline std::uint64_t token_word(std::uint64_t v, const Leader& t) {
  return ((((v >> 8) & t.operand) * t.mul) >> t.shift & t.mask) | t.fill;
}

// The tokens led by control bytes in a window, and how many data bytes its
// last token has past the window.
struct WindowTokens {
  std::uint64_t tokens;
  std::size_t spill;
};

// The window at `w`, whose first `carry` bytes are data of the token before.
inline WindowTokens window_tokens(const std::uint8_t* w, std::size_t carry) {
  const std::uint64_t carried = (std::uint64_t{1} << carry) - 1;
  const std::uint64_t control = control_mask(w) & ~carried;
  if (control == 0) return {0, 0};
  WindowMasks m = window_masks(w);
  m.consuming &= ~carried;
  m.framed &= ~carried;
  const std::uint64_t lead = consuming_leaders(m.consuming, m.framed);
  const std::uint64_t lead_framed = lead & m.framed;
  return {control & ~(lead << 1 | lead_framed << 2),
          static_cast<std::size_t>((lead >> 63 | (lead_framed >> 62 & 1)) + (lead_framed >> 63))};
}

// With this many tokens in a pair the literal runs between them are mostly
// under 16 bytes: one 16-byte copy each, more for the few longer.
constexpr unsigned kManyTokens = 24;

// Writes the literal runs and tokens of a pair of windows at `w`, from their
// token bits and the end of the token before; output index of w[j] is at + j.
// One loop over both windows: its exit is the branch hard to predict.
template <bool kShortRuns>
inline void write_tokens(const std::uint8_t* w, std::uint64_t first, std::uint64_t second, std::size_t& end,
                         std::size_t& at, std::uint8_t* base) {
  while ((first | second) != 0) {
    const auto p = first != 0 ? static_cast<std::size_t>(std::countr_zero(first))
                              : kWindow + static_cast<std::size_t>(std::countr_zero(second));
    second = first != 0 ? second : second & (second - 1);
    first &= first - 1;
    if constexpr (kShortRuns) {
      copy16(w + end, base + (at + end));
      if (p - end > 16) [[unlikely]] {
        copy64(w + end, base + (at + end));
        if (p - end > kWindow) copy64(w + end + kWindow, base + (at + end + kWindow));
      }
    } else {
      copy64(w + end, base + (at + end));
      if (p - end > kWindow) [[unlikely]]
        copy64(w + end + kWindow, base + (at + end + kWindow));
    }
    const std::uint64_t v = load_le64(w + p);
    const Leader& t = kLeaders[v & 0x0F];
    store_word16(base + (at + p), token_word(v, t));
    at += t.growth;
    end = p + t.taken;
  }
}

// Keeps at least kSlack writable bytes past output index `at`; `base` and
// `capacity` are the buffer's, kept in locals as the output stores could alias them.
inline void make_room(ByteBuffer& buffer, std::size_t at, std::uint8_t*& base, std::size_t& capacity) {
  if (capacity - at >= kSlack) [[likely]]
    return;
  buffer.set_size(at);
  buffer.reserve_extra(kSlack);
  base = buffer.data();
  capacity = buffer.capacity();
}

// Copies the windows from w[kPair] on while they have no control byte, up
// to w[most]; the output index of w[j] is at + j. Returns where it stopped.
// Out of line, as inlined it costs the walk over tokens its registers.
[[gnu::noinline]] std::size_t literal_windows(const std::uint8_t* w, std::uint8_t* base, std::size_t at,
                                              std::size_t most) {
  std::size_t done = kPair;
  while (done + kWindow <= most && control_mask(w + done) == 0) {
    copy64(w + done, base + (at + done));
    done += kWindow;
  }
  return done;
}

}  // namespace

Result<ByteBuffer> wildcard_decompress(ByteSpan input) {
  const std::uint8_t* in = input.data();
  const std::size_t n = input.size();
  if (n > (std::numeric_limits<std::size_t>::max() - kSlack) / 2) throw std::bad_alloc();
  ByteBuffer buffer(2 * n + kSlack);
  std::uint8_t* base = buffer.data();
  std::size_t capacity = buffer.capacity();
  std::size_t i = 0;      // the pair's start
  std::size_t carry = 0;  // data bytes at the pair's start, of the token before
  std::size_t at = 0;     // output index of in[i] (mod 2^64; in[i] may be a data byte)
  while (n - i >= kPairInput) {
    make_room(buffer, at + carry, base, capacity);
    const std::uint8_t* w = in + i;
    const WindowTokens first = window_tokens(w, carry);
    const WindowTokens second = window_tokens(w + kWindow, first.spill);
    if ((first.tokens | second.tokens) == 0) {
      // Literals only: copy on while the windows after have no control byte
      // either, as far as the room checked and the input allow.
      copy64(w + carry, base + (at + carry));
      copy64(w + carry + kWindow, base + (at + carry + kWindow));
      const std::size_t done = literal_windows(w, base, at, std::min(n - i - kPairInput, kSlack - 2 * kPair));
      at += done;
      i += done;
      carry = 0;
      continue;
    }
    // Output index of w[j] is at + j until the next token; the literals up
    // to a token are copied whole blocks at a time and the token overwrites the rest.
    std::size_t end = carry;
    if (popcount64(first.tokens) + popcount64(second.tokens) >= kManyTokens)
      write_tokens<true>(w, first.tokens, second.tokens, end, at, base);
    else
      write_tokens<false>(w, first.tokens, second.tokens, end, at, base);
    copy64(w + end, base + (at + end));
    if (end < kWindow) copy64(w + end + kWindow, base + (at + end + kWindow));
    at += kPair;
    i += kPair;
    carry = second.spill;
  }
  // The last bytes, one token at a time, where a token may be cut short.
  i += carry;
  at += carry;
  std::uint8_t* out = base + at;
  std::uint8_t* limit = base + buffer.capacity();
  while (i < n) {
    if (static_cast<std::size_t>(limit - out) < kSlack) {
      buffer.set_size(static_cast<std::size_t>(out - buffer.data()));
      buffer.reserve_extra(kSlack);
      out = buffer.data() + buffer.size();
      limit = buffer.data() + buffer.capacity();
    }
    const std::uint8_t c = in[i];
    if (c < kFirstControl) {
      *out++ = c;
      i += 1;
    } else if (c == 0xFF && n - i < 3) {
      return fail(ErrorKind::value, "Unexpected end of stream after 0xFF");
    } else if (c <= 0xF1 && n - i < 2) {  // a trailing F0 or F1 without its data byte is dropped
      break;
    } else {
      std::uint8_t padded[8] = {c, n - i > 1 ? in[i + 1] : std::uint8_t{0}, n - i > 2 ? in[i + 2] : std::uint8_t{0}};
      const std::uint64_t v = load_le64(padded);
      const Leader& t = kLeaders[v & 0x0F];
      store_word16(out, token_word(v, t));
      out += t.taken + t.growth;
      i += t.taken;
    }
  }
  buffer.set_size(static_cast<std::size_t>(out - buffer.data()));
  return buffer;
}

}  // namespace tolvern::core
