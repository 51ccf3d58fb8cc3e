// Throughput of search and wildcard decompression next to memchr (of a byte
// that never occurs) and memcpy over the same sizes, all measured in this run.
// A search's ratio is its time over the memchr pass's, timed side by side
// (1.00x is memchr's speed); a decompression's is the reference's time over
// ours, each the best of several repetitions (0.50x is half as fast).
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <string_view>
#include <vector>
#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include "core/search.hpp"
#include "core/wildcard.hpp"

namespace {

using tolvern::core::ByteSpan;
using tolvern::core::Finder;
using tolvern::core::PatternSet;
using tolvern::core::SearchKernel;
using Vec = std::vector<std::uint8_t>;

volatile std::size_t sink;

template <class F>
double best_seconds(F&& work, int repeats = 15) {
  double best = 1e30;
  for (int r = 0; r < repeats; ++r) {
    const auto t0 = std::chrono::steady_clock::now();
    work();
    const std::chrono::duration<double> t = std::chrono::steady_clock::now() - t0;
    if (t.count() < best) best = t.count();
  }
  return best;
}

double gbps(std::size_t bytes, double seconds) { return static_cast<double>(bytes) / seconds / 1e9; }

// memchr of a byte absent from `data`: the scan speed the searches are held to.
double memchr_seconds(const Vec& data, std::uint8_t absent) {
  return best_seconds([&] { sink = std::memchr(data.data(), absent, data.size()) == nullptr; });
}

void row(const char* name, std::size_t bytes, double seconds, double reference, const char* against) {
  std::printf("  %-54s %7.2f GB/s   %5.2fx %s\n", name, gbps(bytes, seconds), reference / seconds, against);
}

Vec random_bytes(std::mt19937_64& rng, std::size_t n, unsigned below = 256, std::uint8_t avoid = 0xFF) {
  Vec v(n);
  for (auto& x : v) {
    do x = static_cast<std::uint8_t>(rng() % below);
    while (x == avoid);
  }
  return v;
}

// The time of `work` over that of `floor`, timed side by side: per repetition
// each runs five times in turn and keeps its best; the median ratio over the
// repetitions, with its range.
struct Ratio {
  double median, low, high, seconds;
};

template <class Work, class Floor>
Ratio side_by_side(Work&& work, Floor&& floor, int repeats = 9) {
  std::vector<double> ratios;
  double best_work = 1e30;
  for (int r = 0; r < repeats; ++r) {
    double w = 1e30, f = 1e30;
    for (int turn = 0; turn < 5; ++turn) {
      w = std::min(w, best_seconds(work, 1));
      f = std::min(f, best_seconds(floor, 1));
    }
    ratios.push_back(w / f);
    best_work = std::min(best_work, w);
  }
  std::ranges::sort(ratios);
  return {ratios[ratios.size() / 2], ratios.front(), ratios.back(), best_work};
}

void ratio_row(const std::string& name, std::size_t bytes, const Ratio& r, const char* floor) {
  std::printf("  %-58s %7.2f GB/s  %5.2fx (%.2f-%.2f) %s\n", name.c_str(), gbps(bytes, r.seconds), r.median, r.low,
              r.high, floor);
}

std::vector<SearchKernel> runnable_kernels() {
  std::vector<SearchKernel> kernels;
  for (auto kernel : tolvern::core::kSearchKernels)
    if (tolvern::core::search_kernel_available(kernel)) kernels.push_back(kernel);
  return kernels;
}

const char* kernel_name(SearchKernel kernel) {
  constexpr const char* names[] = {"portable", "sse2", "avx2", "avx512", "avx512vbmi"};
  return names[static_cast<int>(kernel)];
}

// Every search kernel this processor runs, each as a ratio to a memchr pass
// (of a byte that never occurs) over the same haystack, timed side by side.
void search(std::mt19937_64& rng) {
  constexpr std::size_t kSize = 16 << 20;
  constexpr std::uint8_t kAbsent = 0xFF;  // kept out of the haystacks
  const Vec base = random_bytes(rng, kSize);
  std::printf("search over 16 MiB of random bytes, against a memchr pass over it (median ratio, range)\n");

  struct Needle { const char* name; std::size_t length, every; };
  const Needle needles[] = {
      {"4-byte needle, 1 per 64 KiB", 4, 64 << 10},
      {"16-byte needle, 1 per 64 KiB", 16, 64 << 10},
      {"4-byte needle, 1 per 64 B (dense)", 4, 64},
      {"16-byte needle, 1 per 64 B (dense)", 16, 64},
  };
  for (const Needle& n : needles) {
    const Vec pattern = random_bytes(rng, n.length);
    Vec h = base;
    for (std::size_t at = 0; at + n.length <= kSize; at += n.every) std::memcpy(h.data() + at, pattern.data(), n.length);
    for (auto kernel : runnable_kernels()) {
      const Finder finder(pattern, kernel);
      const Ratio r = side_by_side(
          [&] {
            // As the module takes them: 256 offsets at a time.
            std::size_t hits = 0, found[256], count;
            for (std::size_t start = 0; (count = finder.find(h, start, found)) == 256; start = found[255] + 1) hits += count;
            sink = hits + count;
          },
          [&] { sink = std::memchr(h.data(), kAbsent, h.size()) == nullptr; });
      ratio_row(std::string("find ") + n.name + " [" + kernel_name(kernel) + "]", kSize, r, "memchr");
    }
  }

  // Absent patterns, all in one pass of a pattern set, or each in its own.
  for (std::size_t count : {std::size_t{3}, std::size_t{8}, std::size_t{16}, std::size_t{32}}) {
    std::vector<Vec> patterns;
    for (std::size_t i = 0; i < count; ++i) patterns.push_back(random_bytes(rng, i % 3 == 0 ? 4 : i % 3 == 1 ? 16 : 18));
    for (Vec& p : patterns) p.back() = kAbsent;
    const std::vector<ByteSpan> views(patterns.begin(), patterns.end());
    for (auto kernel : runnable_kernels()) {
      const PatternSet set(views, kernel);
      const Ratio r = side_by_side([&] { sink = set.occurs_in(base); },
                                   [&] { sink = std::memchr(base.data(), kAbsent, base.size()) == nullptr; });
      ratio_row(std::to_string(count) + " absent patterns of 4, 16, 18 bytes, one set [" + kernel_name(kernel) + "]",
                kSize, r, "memchr");
    }
    std::vector<Finder> finders(views.begin(), views.end());
    const Ratio r = side_by_side(
        [&] {
          bool any = false;
          for (const Finder& f : finders) any = any || f.find(base) != Finder::npos;
          sink = any;
        },
        [&] { sink = std::memchr(base.data(), kAbsent, base.size()) == nullptr; });
    ratio_row(std::to_string(count) + " absent patterns, a pass each [fastest]", kSize, r, "memchr");
  }

  // filter_objects: 10,000 objects of 50..2000 bytes, three patterns that are absent
  // except in every 100th object.
  std::vector<Vec> objects(10000);
  std::size_t total = 0;
  const Vec p1 = {0xFE, 0x01, 0x02, 0x03}, p2 = {0xFE, 0x10, 0x20, 0x30, 0x40, 0x50}, p3 = {0xFE, 0xAA, 0xBB, 0xCC};
  for (std::size_t i = 0; i < objects.size(); ++i) {
    objects[i] = random_bytes(rng, 50 + rng() % 1951);
    if (i % 100 == 0) std::memcpy(objects[i].data() + 10, p3.data(), p3.size());
    total += objects[i].size();
  }
  std::vector<ByteSpan> views(objects.begin(), objects.end());
  const std::vector<ByteSpan> patterns = {p1, p2, p3};
  std::printf("filter_objects: 10,000 objects of 50..2000 bytes (%.1f MiB), 3 patterns\n", double(total) / (1 << 20));
  const Ratio r = side_by_side(
      [&] {
        std::vector<std::uint64_t> hits;
        tolvern::core::filter_objects(views, patterns, hits);
        sink = hits.size();
      },
      [&] {
        std::size_t found = 0;
        for (ByteSpan v : views) found += std::memchr(v.data(), kAbsent, v.size()) != nullptr;
        sink = found;
      });
  ratio_row("filter_objects [fastest]", total, r, "memchr per object");
}

// A greedy encoder of the token table, as a compressor might write it.
Vec compress(const Vec& raw) {
  Vec out;
  const std::size_t n = raw.size();
  auto zeros = [&](std::size_t at, std::size_t count) {
    for (std::size_t k = 0; k < count; ++k)
      if (raw[at + k] != 0) return false;
    return true;
  };
  for (std::size_t i = 0; i < n;) {
    std::size_t run = 0;
    while (run < 14 && i + run < n && raw[i + run] == 0) ++run;
    if (i + 11 <= n && zeros(i, 3) && zeros(i + 4, 3) && zeros(i + 8, 3)) {
      out.insert(out.end(), {0xFF, raw[i + 3], raw[i + 7]});
      i += 11;
    } else if (run >= 2) {
      out.push_back(static_cast<std::uint8_t>(0xF0 | run));
      i += run;
    } else if (raw[i] < 0xF0) {
      out.push_back(raw[i++]);
    } else if (i + 1 < n && raw[i + 1] >= 0xF0) {
      out.insert(out.end(), {0xF1, static_cast<std::uint8_t>(raw[i] << 4 | (raw[i + 1] & 0x0F))});
      i += 2;
    } else {
      out.insert(out.end(), {0xF0, raw[i++]});
    }
  }
  return out;
}

void wildcard(std::mt19937_64& rng) {
  struct Stream { const char* name; Vec input; };
  std::vector<Stream> streams;
  {  // literal-heavy: text-like bytes below F0, a token every ~1 KiB
    Vec in = random_bytes(rng, 16 << 20, 0xF0);
    for (std::size_t at = 500; at < in.size(); at += 700 + rng() % 600) in[at] = 0xF4;
    streams.push_back({"literal-heavy (a token per ~1 KiB)", std::move(in)});
  }
  {  // token-dense: little-endian 32-bit integers, mostly small, as a compressor writes them
    Vec raw;
    for (std::size_t k = 0; k < (4 << 20); ++k) {
      const unsigned roll = static_cast<unsigned>(rng() % 100);
      const std::uint32_t v = static_cast<std::uint32_t>(roll < 85 ? rng() % 240 : roll < 95 ? 240 + rng() % 16 : rng() % 65536);
      for (int b = 0; b < 4; ++b) raw.push_back(static_cast<std::uint8_t>(v >> (8 * b)));
    }
    streams.push_back({"token-dense (small LE int32 array)", compress(raw)});
  }
  {  // random tokens: no pattern for the branch predictor
    Vec in;
    while (in.size() < (8 << 20)) {
      switch (rng() % 4) {
        case 0: in.insert(in.end(), {0xFF, std::uint8_t(rng()), std::uint8_t(rng())}); break;
        case 1: in.push_back(std::uint8_t(rng() % 0xF0)); break;
        case 2: in.push_back(std::uint8_t(0xF2 + rng() % 13)); break;
        default: in.insert(in.end(), {std::uint8_t(0xF0 + rng() % 2), std::uint8_t(rng())}); break;
      }
    }
    streams.push_back({"random tokens", std::move(in)});
  }
  for (const Stream& s : streams) {
    std::size_t out_size = 0;
    const double t = best_seconds([&] {
      tolvern::core::ByteBuffer out(tolvern::core::wildcard_reserve(s.input));
      out_size = *tolvern::core::wildcard_decompress(s.input, out);
      sink = out.data[out_size / 2];
    });
    Vec copy_from(out_size, 1), copy_to(out_size);
    const double copy = best_seconds([&] {
      std::memcpy(copy_to.data(), copy_from.data(), out_size);
      sink = copy_to[out_size / 3];
    });
    // The decoder's output is a new allocation of 2N and more each call; this
    // copy's is one as large from the heap, so both meet the same page faults,
    // if any, but where the decoder maps its buffer with huge pages (32 MiB
    // and more), which spares it most of them.
    const double fresh_copy = best_seconds([&] {
      auto to = std::make_unique_for_overwrite<std::uint8_t[]>(std::max(out_size, 2 * s.input.size() + 1024));
      std::memcpy(to.get(), copy_from.data(), out_size);
      sink = to[out_size / 3];
    });
    const double scan = memchr_seconds(Vec(s.input.size(), 0), 1);
    std::printf("wildcard_decompress %s: %.1f MiB -> %.1f MiB\n", s.name, double(s.input.size()) / (1 << 20),
                double(out_size) / (1 << 20));
    row("output rate (vs memcpy into a used buffer)", out_size, t, copy + scan, "memcpy+memchr");
    row("output rate (vs memcpy into a new 2N buffer)", out_size, t, fresh_copy + scan, "new buffer+memcpy+memchr");
    std::printf("  %-54s %7.2f GB/s\n", "input rate", gbps(s.input.size(), t));
  }
}

}  // namespace

// The work buffer as the heap alone would give it (new[] at every size).
class HeapBuffer final : public tolvern::core::OutputBuffer {
 public:
  explicit HeapBuffer(std::size_t reserve) : storage_(std::make_unique_for_overwrite<std::uint8_t[]>(reserve)) {
    data = storage_.get();
    capacity = reserve;
  }
  void grow(std::size_t used, std::size_t needed) override {
    if (needed <= capacity) return;
    const std::size_t size = std::max(needed, 2 * capacity);
    auto grown = std::make_unique_for_overwrite<std::uint8_t[]>(size);
    std::memcpy(grown.get(), data, used);
    storage_ = std::move(grown);
    data = storage_.get();
    capacity = size;
  }

 private:
  std::unique_ptr<std::uint8_t[]> storage_;
};

// Outputs whose work buffer is mapped (a reservation of 32 MiB or more),
// each call's output copied into a new block as the module's result is.
void wildcard_large_outputs(std::mt19937_64& rng) {
  for (const std::size_t mib : {30uz, 64uz}) {
    Vec in = random_bytes(rng, (mib << 20) * 7 / 8, 0xF0);
    for (std::size_t at = 0; at + 4 < in.size(); at += 8 + rng() % 24) in[at] = static_cast<std::uint8_t>(0xF2 + rng() % 4);
    std::size_t out_size = 0;
    auto decode_into = [&]<class Buffer>() {
      Buffer out(tolvern::core::wildcard_reserve(in));
      out_size = *tolvern::core::wildcard_decompress(in, out);
      const std::unique_ptr<std::uint8_t[]> result = std::make_unique_for_overwrite<std::uint8_t[]>(out_size);
      std::memcpy(result.get(), out.data, out_size);
      sink = result[out_size / 2];
    };
    const Ratio r = side_by_side([&] { decode_into.operator()<tolvern::core::ByteBuffer>(); },
                                 [&] { decode_into.operator()<HeapBuffer>(); });
    std::printf("wildcard_decompress, %.1f MiB -> %.1f MiB, the work buffer as the decoder maps it:\n",
                double(in.size()) / (1 << 20), double(out_size) / (1 << 20));
    ratio_row("output rate (vs the same on the heap)", out_size, r, "work buffer from new[]");
  }
}

int main(int argc, char** argv) {
#if defined(__GLIBC__)
  // --warm-heap: freed blocks stay in the heap, so repeated outputs reuse pages
  // already mapped; without it each large output is fresh memory from the kernel.
  if (argc > 1 && std::strcmp(argv[1], "--warm-heap") == 0) {
    mallopt(M_MMAP_THRESHOLD, 32 << 20);
    mallopt(M_TRIM_THRESHOLD, 1 << 30);
    mallopt(M_MMAP_MAX, 0);
    std::puts("(--warm-heap: output buffers reuse mapped pages)");
  }
#endif
  std::mt19937_64 rng(7);
  // A last argument of "search" or "wildcard" runs that part alone.
  const std::string_view only = argc > 1 ? argv[argc - 1] : "";
  if (only != "wildcard") search(rng);
  if (only != "search") {
    wildcard(rng);
    wildcard_large_outputs(rng);
  }
}
