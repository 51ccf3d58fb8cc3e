#include "core/search.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>

#include "core/search_kernels.hpp"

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

// Where a pattern's fingerprint starts: its rarest pair of adjacent bytes
// (0 for a single byte, whose second fingerprint byte admits anything).
std::size_t fingerprint_at(ByteSpan pattern) {
  std::size_t best = 0;
  unsigned best_weight = ~0u;
  for (std::size_t i = 0; i + 1 < pattern.size(); ++i) {
    const unsigned weight = kFrequency[pattern[i]] + kFrequency[pattern[i + 1]];
    if (weight < best_weight) best = i, best_weight = weight;
  }
  return best;
}

SearchKernel runnable(SearchKernel kernel) noexcept {
  return std::min(kernel, fastest_search_kernel(cpu_features()));
}

}  // namespace

SearchKernel fastest_search_kernel([[maybe_unused]] const CpuFeatures& cpu) noexcept {
#if defined(__x86_64__)
  if (cpu.avx2 && cpu.avx512vbmi) return SearchKernel::avx512vbmi;
  if (cpu.avx2 && cpu.avx512bw) return SearchKernel::avx512;
  if (cpu.avx2) return SearchKernel::avx2;
  return SearchKernel::sse2;
#else
  return SearchKernel::portable;
#endif
}

bool search_kernel_available(SearchKernel kernel) noexcept { return runnable(kernel) == kernel; }

// ---------------------------------------------------------------- one pattern

// Without vectors: memchr finds the first filter byte, the second one rejects most.
void Finder::Kernels::portable(const Finder& f, const std::uint8_t* h, std::size_t n, std::size_t p,
                               std::size_t end, Found& found) noexcept {
  while (p < end) {
    const void* at = std::memchr(h + p + f.first_at_, f.first_, end - p);
    if (at == nullptr) return;
    p = static_cast<std::size_t>(static_cast<const std::uint8_t*>(at) - h) - f.first_at_;
    if (h[p + f.second_at_] == f.second_ && collect(f, h, n, p, 1u, found)) return;
    ++p;
  }
}

#if defined(__x86_64__)
namespace {
std::uint32_t block16(const std::uint8_t* at, std::size_t first_at, std::size_t second_at, __m128i first,
                      __m128i second) noexcept {
  const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at + first_at));
  const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at + second_at));
  return static_cast<std::uint32_t>(_mm_movemask_epi8(_mm_and_si128(_mm_cmpeq_epi8(a, first), _mm_cmpeq_epi8(b, second))));
}
}  // namespace

void Finder::Kernels::sse2(const Finder& f, const std::uint8_t* h, std::size_t n, std::size_t p, std::size_t end,
                           Found& found) noexcept {
  if (end - p < 16) return portable(f, h, n, p, end, found);
  const __m128i first = _mm_set1_epi8(static_cast<char>(f.first_));
  const __m128i second = _mm_set1_epi8(static_cast<char>(f.second_));
  auto block = [&](std::size_t q) { return block16(h + q, f.first_at_, f.second_at_, first, second); };
  for (; p + 32 <= end; p += 32) {
    const std::uint32_t mask = block(p) | block(p + 16) << 16;
    if (mask != 0 && collect(f, h, n, p, mask, found)) return;
  }
  if (p + 16 <= end) {
    if (collect(f, h, n, p, block(p), found)) return;
    p += 16;
  }
  if (p == end) return;
  const std::size_t base = end - 16;
  collect(f, h, n, base, block(base) & (0xFFFFu << (p - base)), found);
}
#endif

Finder::Finder(ByteSpan pattern) noexcept : Finder(pattern, fastest_search_kernel(cpu_features())) {}

Finder::Finder(ByteSpan pattern, SearchKernel kernel) noexcept
    : pattern_(pattern.data()), size_(pattern.size()), kernel_(runnable(kernel)) {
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
}

std::size_t Finder::find(ByteSpan haystack, std::size_t start, std::span<std::size_t> out) const noexcept {
  const std::uint8_t* h = haystack.data();
  const std::size_t n = haystack.size();
  if (out.empty()) return 0;
  if (size_ == 0) {
    std::size_t count = 0;
    for (std::size_t p = start; p <= n && count < out.size(); ++p) out[count++] = p;
    return count;
  }
  if (size_ > n || start > n - size_) return 0;
  Kernels::Found found{out};
  const std::size_t end = n - size_ + 1;
  if (size_ == 1) {
    // memchr alone, for the one byte.
    for (std::size_t p = start; p < end && found.count < out.size(); ++p) {
      const void* at = std::memchr(h + p, first_, n - p);
      if (at == nullptr) break;
      p = static_cast<std::size_t>(static_cast<const std::uint8_t*>(at) - h);
      out[found.count++] = p;
    }
    return found.count;
  }
  switch (kernel_) {
#if defined(__x86_64__)
    case SearchKernel::avx512vbmi: Kernels::avx512vbmi(*this, h, n, start, end, found); break;
    case SearchKernel::avx512: Kernels::avx512(*this, h, n, start, end, found); break;
    case SearchKernel::avx2: Kernels::avx2(*this, h, n, start, end, found); break;
    case SearchKernel::sse2: Kernels::sse2(*this, h, n, start, end, found); break;
#endif
    default: Kernels::portable(*this, h, n, start, end, found);
  }
  return found.count;
}

// ---------------------------------------------------------------- several patterns

PatternSet::PatternSet(std::span<const ByteSpan> patterns)
    : PatternSet(patterns, fastest_search_kernel(cpu_features())) {}

PatternSet::PatternSet(std::span<const ByteSpan> patterns, SearchKernel kernel) : kernel_(runnable(kernel)) {
  // A pattern given twice is looked for once.
  std::vector<ByteSpan> distinct(patterns.begin(), patterns.end());
  std::ranges::sort(distinct, std::ranges::lexicographical_compare);
  distinct.erase(std::ranges::unique(distinct, std::ranges::equal).begin(), distinct.end());
  if (!distinct.empty() && distinct.front().empty()) {
    everywhere_ = true;
    return;
  }
  if (kernel_ < SearchKernel::avx2) {  // the filter needs a vector shuffle
    for (ByteSpan pattern : distinct) passes_.emplace_back(pattern, kernel_);
    return;
  }
  // Two buckets of one pattern each cost less than one of both: a bucket
  // admits every combination of its patterns' nibbles, and the candidates
  // it lets through cost more than a second filter's pass.
  for (std::size_t from = 0; from < distinct.size(); from += kBuckets) {
    const std::size_t count = std::min(kBuckets, distinct.size() - from);
    if (count == 1) {
      passes_.emplace_back(distinct[from], kernel_);
      break;
    }
    Filter& filter = filters_.emplace_back();
    for (std::size_t b = 0; b < count; ++b) {
      const ByteSpan pattern = distinct[from + b];
      const std::size_t at = fingerprint_at(pattern);
      filter.members.push_back({pattern, at});
      const auto bit = static_cast<std::uint8_t>(1u << b);
      for (std::size_t k = 0; k < 2; ++k) {
        for (unsigned nibble = 0; nibble < 16; ++nibble) {
          // A single byte's second fingerprint byte is any byte at all.
          const bool any = at + k == pattern.size();
          if (any || nibble == (pattern[at + k] & 0x0Fu)) filter.low[k][nibble] |= bit;
          if (any || nibble == pattern[at + k] >> 4) filter.high[k][nibble] |= bit;
        }
      }
    }
  }
}

bool PatternSet::occurs_in(ByteSpan haystack) const noexcept {
  if (everywhere_) return true;
  for (const Finder& pass : passes_)
    if (pass.find(haystack) != Finder::npos) return true;
#if defined(__x86_64__)
  const auto scan = kernel_ == SearchKernel::avx512vbmi ? Kernels::avx512vbmi
                    : kernel_ == SearchKernel::avx512   ? Kernels::avx512
                                                        : Kernels::avx2;
  for (const Filter& filter : filters_)
    if (scan(filter, haystack.data(), haystack.size())) return true;
#endif
  return false;
}

bool contains_any(ByteSpan data, std::span<const ByteSpan> patterns) { return PatternSet(patterns).occurs_in(data); }

void filter_objects(std::span<const ByteSpan> objects, std::span<const ByteSpan> patterns, std::vector<std::uint64_t>& out) {
  if (objects.empty() || patterns.empty()) return;
  const PatternSet set(patterns);
  for (std::size_t i = 0; i < objects.size(); ++i)
    if (set.occurs_in(objects[i])) out.push_back(i);
}

}  // namespace tolvern::core
