#include "bulk/wildcard.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <limits>
#include <new>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace tolvern::bulk {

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

// The decoder walks the input in windows of 64 bytes. All the output of one
// window (at most 64 tokens of 14 bytes, or 64 literals, plus whole-vector
// overshoot) fits in kSlack bytes, so room is checked once per window.
constexpr std::size_t kWindow = 64;
constexpr std::size_t kSlack = 1024;
// A window is walked while this much input remains: literal copies read up to
// 15 bytes past it and a token at its end reads two data bytes.
constexpr std::size_t kWindowInput = kWindow + 16;

// Keeps at least kSlack writable bytes at `out`; `limit` is the end of capacity.
inline void make_room(ByteBuffer& buffer, std::uint8_t*& out, std::uint8_t*& limit) {
  if (static_cast<std::size_t>(limit - out) >= kSlack) [[likely]]
    return;
  buffer.set_size(static_cast<std::size_t>(out - buffer.data()));
  buffer.reserve_extra(kSlack);
  out = buffer.data() + buffer.size();
  limit = buffer.data() + buffer.capacity();
}

// Per byte of a window (bit i for in[i]): a control byte (>= F0), a two-byte
// leader (F0, F1), a three-byte leader (FF). Data bytes are marked too; the
// walk steps over them.
struct WindowMasks {
  std::uint64_t control, pair, framed;
};

inline std::uint64_t control_mask(const std::uint8_t* in) {
#if defined(__SSE2__)
  const __m128i first = _mm_set1_epi8(static_cast<char>(kFirstControl));
  std::uint64_t mask = 0;
  for (int k = 0; k < 4; ++k) {
    const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 16 * k));
    mask |= std::uint64_t(static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(_mm_max_epu8(x, first), x))))
            << (16 * k);
  }
  return mask;
#else
  std::uint64_t mask = 0;
  for (std::size_t k = 0; k < kWindow; ++k) mask |= std::uint64_t(in[k] >= kFirstControl) << k;
  return mask;
#endif
}

inline WindowMasks leader_masks(const std::uint8_t* in, std::uint64_t control) {
  WindowMasks m{control, 0, 0};
#if defined(__SSE2__)
  const __m128i low_bit_off = _mm_set1_epi8(static_cast<char>(0xFE));
  const __m128i pair = _mm_set1_epi8(static_cast<char>(0xF0));
  const __m128i framed = _mm_set1_epi8(static_cast<char>(0xFF));
  for (int k = 0; k < 4; ++k) {
    const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 16 * k));
    const auto p = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(_mm_and_si128(x, low_bit_off), pair)));
    const auto f = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(x, framed)));
    m.pair |= std::uint64_t(p) << (16 * k);
    m.framed |= std::uint64_t(f) << (16 * k);
  }
#else
  for (std::size_t k = 0; k < kWindow; ++k) {
    m.pair |= std::uint64_t((in[k] & 0xFE) == 0xF0) << k;
    m.framed |= std::uint64_t(in[k] == 0xFF) << k;
  }
#endif
  return m;
}

inline void copy16(const std::uint8_t* from, std::uint8_t* to) {
#if defined(__SSE2__)
  _mm_storeu_si128(reinterpret_cast<__m128i*>(to), _mm_loadu_si128(reinterpret_cast<const __m128i*>(from)));
#else
  std::memcpy(to, from, 16);
#endif
}

// A token led by a control byte, done without branching on its kind: the
// first 8 output bytes are chosen from candidate words by masks, the next 8
// are zero, and `made` of the 16 are kept.
struct Leader {
  std::uint8_t taken, made;
  std::uint64_t escape, nibbles, framed;
};

constexpr std::array<Leader, 16> kLeaders = [] {
  std::array<Leader, 16> table{};
  table[0] = {2, 1, 0xFF, 0, 0};
  table[1] = {2, 2, 0, 0xFFFF, 0};
  for (unsigned c = 0xF2; c < 0xFF; ++c) table[c - 0xF0] = {1, static_cast<std::uint8_t>(c & 0x0F), 0, 0, 0};
  table[15] = {3, 11, 0, 0, ~std::uint64_t{0}};
  return table;
}();

// Writes the token at in[0] (its data bytes in[1], in[2] readable) and returns its Leader.
inline const Leader& control_token(const std::uint8_t* in, std::uint8_t*& out) {
  const Leader& t = kLeaders[in[0] - kFirstControl];
  const std::uint64_t x = in[1], y = in[2];
  const std::uint64_t word = (x & t.escape) | ((0xF0F0u | x >> 4 | (x & 0x0F) << 8) & t.nibbles) |
                             ((x << 24 | y << 56) & t.framed);
  const std::uint64_t zero = 0;
  if constexpr (std::endian::native == std::endian::little) {
    std::memcpy(out, &word, 8);
  } else {
    for (int b = 0; b < 8; ++b) out[b] = static_cast<std::uint8_t>(word >> (8 * b));
  }
  std::memcpy(out + 8, &zero, 8);
  out += t.made;
  return t;
}

// Copies the literals in[from..to) (to - from <= 64) to out.
inline void copy_literals(const std::uint8_t* in, std::size_t from, std::size_t to, std::uint8_t*& out) {
  std::size_t k = 0;
  do copy16(in + from + k, out + k);
  while ((k += 16) < to - from);
  out += to - from;
}

// One window at in[0..64), which starts at a token: literal runs and the
// tokens that start in it. Returns the input consumed (64..66: the last token
// may reach past the window).
inline std::size_t decode_window(const std::uint8_t* in, std::uint8_t*& out) {
  const std::uint64_t control = control_mask(in);
  if (control == 0) {
    for (std::size_t k = 0; k < kWindow; k += 16) copy16(in + k, out + k);
    out += kWindow;
    return kWindow;
  }
  const WindowMasks m = leader_masks(in, control);
  const std::uint64_t maybe_data = (m.pair | m.framed) << 1 | m.framed << 2;
  std::size_t end = 0;  // where the last token done ended
  if ((control & maybe_data) == 0) {
    // No control byte can be a data byte, so each one leads a token: the
    // tokens are the set bits, and finding the next costs no more than a bit clear.
    for (std::uint64_t starts = control; starts != 0; starts &= starts - 1) {
      const auto next = static_cast<std::size_t>(std::countr_zero(starts));
      copy_literals(in, end, next, out);
      end = next + control_token(in + next, out).taken;
    }
  } else {
    // Some control bytes may be data: step from token to token. The step
    // comes from the masks, not from a load of the leader.
    while (end < kWindow) {
      const auto next = static_cast<std::size_t>(std::countr_zero(control & (~std::uint64_t{0} << end)));
      if (next == kWindow) break;
      copy_literals(in, end, next, out);
      control_token(in + next, out);
      end = next + 1 + ((m.pair >> next) & 1) + 2 * ((m.framed >> next) & 1);
    }
  }
  if (end < kWindow) {
    copy_literals(in, end, kWindow, out);
    end = kWindow;
  }
  return end;
}

}  // namespace

Result<ByteBuffer> wildcard_decompress(Bytes input) {
  const std::uint8_t* in = input.data();
  const std::size_t n = input.size();
  if (n > (std::numeric_limits<std::size_t>::max() - kSlack) / 2) throw std::bad_alloc();
  ByteBuffer buffer(2 * n + kSlack);
  std::uint8_t* out = buffer.data();
  std::uint8_t* limit = out + buffer.capacity();
  std::size_t i = 0;
  while (n - i >= kWindowInput) {
    make_room(buffer, out, limit);
    i += decode_window(in + i, out);
  }
  // The last bytes, one token at a time, where a token may be cut short.
  while (i < n) {
    make_room(buffer, out, limit);
    const std::uint8_t c = in[i];
    if (c < kFirstControl) {
      *out++ = c;
      i += 1;
    } else if (c == 0xFF && n - i < 3) {
      return fail(ErrorKind::value, "Unexpected end of stream after 0xFF");
    } else if (c <= 0xF1 && n - i < 2) {  // a trailing F0 or F1 without its data byte is dropped
      break;
    } else {
      const std::uint8_t padded[3] = {c, n - i > 1 ? in[i + 1] : std::uint8_t{0}, n - i > 2 ? in[i + 2] : std::uint8_t{0}};
      i += control_token(padded, out).taken;
    }
  }
  buffer.set_size(static_cast<std::size_t>(out - buffer.data()));
  return buffer;
}

}  // namespace tolvern::bulk
