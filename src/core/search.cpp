#include "core/search.hpp"

#include <array>
#include <bit>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__) && defined(__SSE2__)
#include <immintrin.h>

#include "core/cpu_features.hpp"
#endif

namespace tolvern::core {
namespace {

// A rough frequency of each byte value in the binary records searched here:
// zero, small integers and 0xFF dominate, then ASCII text and the exponent
// bytes of common floats; other high bytes are the rarest.
constexpr std::uint8_t estimated_frequency(unsigned b) {
  if (b == 0x00) return 255;
  if (b == 0xFF) return 240;
  if (b <= 0x10) return static_cast<std::uint8_t>(230 - b);
  if (b == ' ') return 200;
  if (b == 0x3F || b == 0x40 || b == 0x80 || b == 0xBF || b == 0xC0) return 190;
  if (b >= 'a' && b <= 'z') return 180;
  if (b >= '0' && b <= '9') return 170;
  if (b >= 'A' && b <= 'Z') return 160;
  if (b < 0x80) return 120;
  return 60;
}

constexpr auto kFrequency = [] {
  std::array<std::uint8_t, 256> table{};
  for (unsigned b = 0; b < 256; ++b) table[b] = estimated_frequency(b);
  return table;
}();

}  // namespace


// Each loop covers candidate offsets [p, end), end = N - M + 1. A block of W
// offsets at q loads W bytes from q + first_at_ and q + second_at_, which stay
// inside the haystack exactly when q + W <= end. What is left after the full
// blocks is covered by one block ending at `end` (overlapping offsets already
// seen are masked off), so only haystacks under M + W - 1 bytes go byte by byte.
struct Finder::Kernels {
  // The full comparison at p (p + M <= n): the first 16 bytes in one vector
  // compare when they are readable, memcmp for the rest.
  static bool matches_at(const Finder& f, const std::uint8_t* h, [[maybe_unused]] std::size_t n,
                         std::size_t p) noexcept {
#if defined(__SSE2__)
    if (p + 16 <= n) {
      const __m128i got = _mm_loadu_si128(reinterpret_cast<const __m128i*>(h + p));
      const __m128i want = _mm_loadu_si128(reinterpret_cast<const __m128i*>(f.head_));
      const auto equal = static_cast<std::uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(got, want)));
      if ((equal & f.head_mask_) != f.head_mask_) return false;
      return f.size_ <= 16 || std::memcmp(h + p + 16, f.pattern_ + 16, f.size_ - 16) == 0;
    }
#endif
    return std::memcmp(h + p, f.pattern_, f.size_) == 0;
  }

  // Verifies the candidates `mask` marks (bit i: offset base + i); true when hit stopped at `stop`.
  template <class Mask, class Hit>
  static bool drain(const Finder& f, const std::uint8_t* h, std::size_t n, std::size_t base, Mask mask, Hit& hit,
                    std::size_t& stop) {
    for (; mask != 0; mask &= mask - 1) {
      const std::size_t p = base + static_cast<std::size_t>(std::countr_zero(mask));
      if (matches_at(f, h, n, p) && !hit(p)) {
        stop = p;
        return true;
      }
    }
    return false;
  }

  template <class Hit>
  static std::size_t bytewise(const Finder& f, const std::uint8_t* h, std::size_t n, std::size_t p, std::size_t end,
                              Hit& hit) {
    for (; p < end; ++p) {
      if (h[p + f.first_at_] == f.first_ && h[p + f.second_at_] == f.second_ && matches_at(f, h, n, p) && !hit(p))
        return p;
    }
    return npos;
  }

  template <class Hit>
  static std::size_t one_byte(const std::uint8_t* h, std::size_t n, std::size_t p, std::uint8_t byte, Hit& hit) {
    while (p < n) {
      const void* found = std::memchr(h + p, byte, n - p);
      if (found == nullptr) return npos;
      p = static_cast<std::size_t>(static_cast<const std::uint8_t*>(found) - h);
      if (!hit(p)) return p;
      ++p;
    }
    return npos;
  }

#if defined(__SSE2__)
  static std::uint32_t block16(const Finder& f, const std::uint8_t* at, __m128i first, __m128i second) noexcept {
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at + f.first_at_));
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at + f.second_at_));
    const __m128i both = _mm_and_si128(_mm_cmpeq_epi8(a, first), _mm_cmpeq_epi8(b, second));
    return static_cast<std::uint32_t>(_mm_movemask_epi8(both));
  }

  template <class Hit>
  static std::size_t sse2(const Finder& f, const std::uint8_t* h, std::size_t n, std::size_t p, std::size_t end,
                          Hit& hit) {
    const __m128i first = _mm_set1_epi8(static_cast<char>(f.first_));
    const __m128i second = _mm_set1_epi8(static_cast<char>(f.second_));
    std::size_t stop;
    for (; p + 32 <= end; p += 32) {
      const std::uint32_t mask = block16(f, h + p, first, second) | block16(f, h + p + 16, first, second) << 16;
      if (mask != 0 && drain(f, h, n, p, mask, hit, stop)) return stop;
    }
    if (p + 16 <= end) {
      if (drain(f, h, n, p, block16(f, h + p, first, second), hit, stop)) return stop;
      p += 16;
    }
    if (p == end) return npos;
    if (end < 16) return bytewise(f, h, n, p, end, hit);
    const std::size_t base = end - 16;
    const std::uint32_t mask = block16(f, h + base, first, second) & (0xFFFFu << (p - base));
    return drain(f, h, n, base, mask, hit, stop) ? stop : npos;
  }
#else
  // Without vectors: memchr finds the first filter byte, the second one rejects most.
  template <class Hit>
  static std::size_t portable(const Finder& f, const std::uint8_t* h, std::size_t n, std::size_t p, std::size_t end,
                              Hit& hit) {
    while (p < end) {
      const void* found = std::memchr(h + p + f.first_at_, f.first_, end - p);
      if (found == nullptr) return npos;
      p = static_cast<std::size_t>(static_cast<const std::uint8_t*>(found) - h) - f.first_at_;
      if (h[p + f.second_at_] == f.second_ && matches_at(f, h, n, p) && !hit(p)) return p;
      ++p;
    }
    return npos;
  }
#endif

#if defined(__x86_64__) && defined(__SSE2__)
  [[gnu::target("avx2")]] static __m256i block32(const Finder& f, const std::uint8_t* at, __m256i first,
                                                 __m256i second) noexcept {
    const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(at + f.first_at_));
    const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(at + f.second_at_));
    return _mm256_and_si256(_mm256_cmpeq_epi8(a, first), _mm256_cmpeq_epi8(b, second));
  }

  [[gnu::target("avx2")]] static std::uint32_t bits(__m256i v) noexcept {
    return static_cast<std::uint32_t>(_mm256_movemask_epi8(v));
  }

  // The first step of 64 offsets from p on with a candidate in it, or the offset after
  // the last full step. Two blocks per step, tested together: in sparse searches almost
  // every step ends at the test. A loop of its own, without the calls of the
  // verification, keeps every compiler's loop in registers.
  [[gnu::target("avx2")]] static std::size_t next_step(const Finder& f, const std::uint8_t* h, std::size_t p,
                                                       std::size_t end, __m256i first, __m256i second) noexcept {
    for (; p + 64 <= end; p += 64) {
      const __m256i any = _mm256_or_si256(block32(f, h + p, first, second), block32(f, h + p + 32, first, second));
      if (!_mm256_testz_si256(any, any)) break;
    }
    return p;
  }

  template <class Hit>
  [[gnu::target("avx2")]] static std::size_t avx2(const Finder& f, const std::uint8_t* h, std::size_t n,
                                                  std::size_t p, std::size_t end, Hit& hit) {
    if (end < 32) return sse2(f, h, n, p, end, hit);
    const __m256i first = _mm256_set1_epi8(static_cast<char>(f.first_));
    const __m256i second = _mm256_set1_epi8(static_cast<char>(f.second_));
    std::size_t stop;
    for (; (p = next_step(f, h, p, end, first, second)) + 64 <= end; p += 64) {
      const std::uint64_t mask =
          bits(block32(f, h + p, first, second)) | std::uint64_t{bits(block32(f, h + p + 32, first, second))} << 32;
      if (drain(f, h, n, p, mask, hit, stop)) return stop;
    }
    if (p + 32 <= end) {
      if (drain(f, h, n, p, bits(block32(f, h + p, first, second)), hit, stop)) return stop;
      p += 32;
    }
    if (p == end) return npos;
    const std::size_t base = end - 32;
    const std::uint32_t mask = bits(block32(f, h + base, first, second)) & (~0u << (p - base));
    return drain(f, h, n, base, mask, hit, stop) ? stop : npos;
  }
#endif

  template <class Hit>
  static std::size_t scan(const Finder& f, ByteSpan haystack, std::size_t start, Hit&& hit) {
    const std::uint8_t* h = haystack.data();
    const std::size_t n = haystack.size();
    const std::size_t m = f.size_;
    if (m == 0) {
      for (std::size_t p = start; p <= n; ++p)
        if (!hit(p)) return p;
      return npos;
    }
    if (m > n || start > n - m) return npos;
    if (m == 1) return one_byte(h, n, start, f.first_, hit);
    const std::size_t end = n - m + 1;
#if defined(__x86_64__) && defined(__SSE2__)
    if (f.avx2_) return avx2(f, h, n, start, end, hit);
#endif
#if defined(__SSE2__)
    return sse2(f, h, n, start, end, hit);
#else
    return portable(f, h, n, start, end, hit);
#endif
  }
};

Finder::Finder(ByteSpan pattern) noexcept : Finder(pattern, true) {}

Finder::Finder(ByteSpan pattern, [[maybe_unused]] bool wide) noexcept : pattern_(pattern.data()), size_(pattern.size()) {
  const std::uint8_t* p = pattern_;
  if (size_ == 0) return;
  // The rarest byte, then the rarest other one, preferring a different value
  // so that the two compares reject independently. A single byte is searched
  // with memchr and needs no second.
  std::size_t a = 0;
  for (std::size_t i = 1; i < size_; ++i)
    if (kFrequency[p[i]] < kFrequency[p[a]]) a = i;
  std::size_t b = a;
  auto better_second = [&](std::size_t i) {
    if (b == a) return true;
    const bool i_same = p[i] == p[a], b_same = p[b] == p[a];
    return i_same != b_same ? b_same : kFrequency[p[i]] < kFrequency[p[b]];
  };
  for (std::size_t i = 0; i < size_; ++i)
    if (i != a && better_second(i)) b = i;
  first_at_ = a;
  second_at_ = b;
  first_ = p[first_at_];
  second_ = p[second_at_];
  const std::size_t head = size_ < 16 ? size_ : 16;
  std::memcpy(head_, p, head);
  head_mask_ = head == 16 ? 0xFFFFu : (1u << head) - 1;
#if defined(__x86_64__) && defined(__SSE2__)
  avx2_ = wide && cpu_has_avx2();
#endif
}

std::size_t Finder::find(ByteSpan haystack, std::size_t start) const noexcept {
  return Kernels::scan(*this, haystack, start, [](std::size_t) { return false; });
}

void Finder::find_all(ByteSpan haystack, std::vector<std::uint64_t>& out, std::size_t start) const {
  Kernels::scan(*this, haystack, start, [&out](std::size_t p) {
    out.push_back(p);
    return true;
  });
}

void find_all(ByteSpan data, ByteSpan pattern, std::vector<std::uint64_t>& out) { Finder(pattern).find_all(data, out); }

bool contains_any(ByteSpan data, std::span<const ByteSpan> patterns) {
  for (ByteSpan pattern : patterns)
    if (Finder(pattern).find(data) != Finder::npos) return true;
  return false;
}

void filter_objects(std::span<const ByteSpan> objects, std::span<const ByteSpan> patterns, std::vector<std::uint64_t>& out) {
  if (objects.empty() || patterns.empty()) return;
  std::vector<Finder> finders;
  finders.reserve(patterns.size());
  for (ByteSpan pattern : patterns) finders.emplace_back(pattern);
  for (std::size_t i = 0; i < objects.size(); ++i) {
    for (const Finder& finder : finders) {
      if (finder.find(objects[i]) != Finder::npos) {
        out.push_back(i);
        break;
      }
    }
  }
}

}  // namespace tolvern::core
