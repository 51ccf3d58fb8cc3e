// The cursor's loads, search and wildcard decompression: table cases, then randomized comparison
// with the plain references of oracles.hpp. Inputs are copied into allocations of
// exactly their size, so the sanitizer catches any read past the end.
#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#if defined(__linux__)
#include <fcntl.h>
#include <unistd.h>
#endif

#include "core/cpu_features.hpp"
#if defined(__x86_64__)
#include <cpuid.h>
#endif
#include "core/cursor.hpp"
#include "core/memory_block.hpp"
#include "core/search.hpp"
#include "core/text.hpp"
#include "core/wildcard.hpp"
#include "core/wildcard_windows.hpp"
#include "check.hpp"
#include "kernels.hpp"
#include "oracles.hpp"

namespace {

using tolvern::core::ByteSpan;
using tolvern::core::ErrorKind;
using tolvern::core::Finder;
using tolvern::core::PatternSet;
namespace oracles = tolvern::oracles;
using Vec = std::vector<std::uint8_t>;
using Offsets = std::vector<std::uint64_t>;

using tolvern::testing::check;

// A heap copy of exactly v.size() bytes (the sanitizer's red zone follows it).
struct Exact {
  explicit Exact(const Vec& v) : bytes(new std::uint8_t[v.size()]), size(v.size()) {
    if (size != 0) std::memcpy(bytes.get(), v.data(), size);
  }
  ByteSpan span() const { return {bytes.get(), size}; }
  std::unique_ptr<std::uint8_t[]> bytes;
  std::size_t size;
};

Vec text(std::string_view s) { return Vec(s.begin(), s.end()); }

Vec hex(std::string_view s) {
  Vec out;
  for (std::size_t i = 0; i < s.size();) {
    if (s[i] == ' ') { ++i; continue; }
    out.push_back(static_cast<std::uint8_t>(std::stoi(std::string(s.substr(i, 2)), nullptr, 16)));
    i += 2;
  }
  return out;
}

std::string show(const Vec& v) {
  std::string s;
  char b[4];
  for (std::uint8_t x : v) std::snprintf(b, sizeof b, "%02X ", x), s += b;
  return s.substr(0, 120);
}

// ---------------------------------------------------------------- cursor

// Every fixed-width load at every offset of a buffer of distinct bytes: the
// little-endian value whatever the host's byte order, and the position moved
// only by a read that fits.
template <class T>
void cursor_loads(const Vec& buffer) {
  using Bits = std::conditional_t<sizeof(T) == 1, std::uint8_t,
               std::conditional_t<sizeof(T) == 2, std::uint16_t,
               std::conditional_t<sizeof(T) == 4, std::uint32_t, std::uint64_t>>>;
  Exact e(buffer);
  for (std::size_t at = 0; at <= buffer.size() + 1; ++at) {
    tolvern::core::Cursor cursor(e.span());
    cursor.set_position(at);
    auto value = cursor.read<T>();
    const bool fits = at + sizeof(T) <= buffer.size();
    check(value.has_value() == fits, "cursor read fits, width " + std::to_string(sizeof(T)));
    check(cursor.position() == (fits ? at + sizeof(T) : at), "cursor position after read");
    if (fits) {
      check(std::bit_cast<Bits>(*value) == oracles::little_endian(buffer.data() + at, sizeof(T)),
            "cursor little-endian value, width " + std::to_string(sizeof(T)) + " at " + std::to_string(at));
    } else {
      check(value.error().kind() == ErrorKind::index, "cursor underflow kind");
    }
  }
}

void cursor_table() {
  Vec buffer(19);
  for (std::size_t i = 0; i < buffer.size(); ++i) buffer[i] = static_cast<std::uint8_t>(0x81 + 7 * i);
  cursor_loads<std::uint8_t>(buffer);
  cursor_loads<std::int16_t>(buffer);
  cursor_loads<std::uint16_t>(buffer);
  cursor_loads<std::int32_t>(buffer);
  cursor_loads<std::uint32_t>(buffer);
  cursor_loads<std::int64_t>(buffer);
  cursor_loads<std::uint64_t>(buffer);
  cursor_loads<float>(buffer);
  cursor_loads<double>(buffer);
  // Values that tell sign extension from its absence, and the widened float.
  Exact e(hex("FF FF FF FF 00 00 80 3F"));
  tolvern::core::Cursor cursor(e.span());
  check(cursor.peek<std::int16_t>() == std::int16_t{-1} && cursor.peek<std::uint16_t>() == 0xFFFF, "16-bit sign");
  check(cursor.peek<std::int32_t>() == -1 && cursor.peek<std::uint32_t>() == 0xFFFFFFFFu, "32-bit sign");
  cursor.set_position(4);
  check(cursor.read<float>() == 1.0f, "binary32 1.0");
  auto past = cursor.read<std::uint8_t>();
  check(!past && past.error().message() == "Buffer underflow: need 1 bytes at position 8, but only 0 available",
        "underflow message");
}

// ---------------------------------------------------------------- search

using tolvern::testing::SearchKernel;

// Every offset from `start` on, found `batch` at a time.
Offsets find_all_with(const SearchKernel& kernel, const Vec& h, const Vec& p, std::size_t start = 0,
                      std::size_t batch = 5) {
  Exact eh(h), ep(p);
  return tolvern::testing::find_all(kernel, eh.span(), ep.span(), start, batch);
}

// Whether a PatternSet of `patterns` (each in an allocation of its own size)
// finds one of them in `haystack`, through `kernel`.
bool set_occurs(const SearchKernel& kernel, const Vec& haystack, const std::vector<Vec>& patterns) {
  std::vector<Exact> exact(patterns.begin(), patterns.end());
  std::vector<ByteSpan> views;
  for (const Exact& e : exact) views.push_back(e.span());
  return PatternSet(views, kernel.kernel).occurs_in(Exact(haystack).span());
}

bool naive_occurs(const Vec& haystack, const std::vector<Vec>& patterns) {
  for (const Vec& p : patterns)
    if (oracles::occurs(haystack, p)) return true;
  return false;
}

void search_table() {
  struct Case { Vec haystack, pattern; Offsets expected; };
  const Case cases[] = {
      {text("aaaa"), text("aa"), {0, 1, 2}},
      {text("abcabc"), text("abc"), {0, 3}},
      {text("abab"), text("ab"), {0, 2}},
      {text("abc"), text("abc"), {0}},
      {text("abc"), text("abcd"), {}},
      {text(""), text("a"), {}},
      {text("abc"), text(""), {0, 1, 2, 3}},
      {text(""), text(""), {0}},
      {hex("00 FF 00 FF"), hex("FF"), {1, 3}},
      {Vec(40, 'a'), Vec(17, 'a'), oracles::find_all(Vec(40, 'a'), Vec(17, 'a'))},
      {text("xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxneedle"), text("needle"), {40}},
      {text("needlexxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxneedl"), text("needle"), {0}},
  };
  for (const Case& c : cases)
    for (const auto& kernel : tolvern::testing::search_kernels())
      for (std::size_t batch : {std::size_t{1}, std::size_t{2}, std::size_t{64}})
        check(find_all_with(kernel, c.haystack, c.pattern, 0, batch) == c.expected,
              std::string("find_all table, ") + kernel.name + ": " + show(c.haystack) + "/ " + show(c.pattern));
}

void find_start_table() {
  struct Case { std::string_view haystack, pattern; std::size_t start, expected; };
  const Case cases[] = {
      {"abcabc", "abc", 0, 0},  {"abcabc", "abc", 1, 3},        {"abcabc", "abc", 4, Finder::npos},
      {"abc", "", 3, 3},        {"abc", "", 4, Finder::npos},    {"abc", "c", 3, Finder::npos},
      {"abc", "c", 99, Finder::npos}, {"", "", 0, 0},            {"abc", "bc", 1, 1},
  };
  for (const Case& c : cases) {
    Vec h = text(c.haystack), p = text(c.pattern);
    Exact eh(h), ep(p);
    for (const auto& kernel : tolvern::testing::search_kernels()) {
      const Finder finder(ep.span(), kernel.kernel);
      const std::string what = std::string(c.haystack) + " / " + std::string(c.pattern) + ", " + kernel.name;
      check(finder.find(eh.span(), c.start) == c.expected, "find start, " + what);
      check(finder.find(eh.span(), c.start, {}) == 0, "find into no room, " + what);
    }
  }
}

void contains_and_filter_table() {
  const Vec xyz = text("xyz"), empty, q = text("q"), yz = text("yz"), xyzz = text("xyzz");
  struct Case { Vec data; std::vector<Vec> patterns; bool expected; };
  const Case cases[] = {
      {xyz, {}, false},          {empty, {text("a")}, false}, {xyz, {q, yz}, true},
      {xyz, {xyzz, q}, false},   {empty, {empty}, true},      {text("abc"), {q, empty}, true},
      {xyz, {q, q, text("z")}, true},   {xyz, {q, q}, false},  {xyz, {text("x"), text("xy"), text("xyz")}, true},
      {text("zy"), {xyz, yz, text("y"), text("zyx")}, true},  {empty, {xyz, q}, false},
  };
  // Eight patterns with one fingerprint (the rare pair A0 A1): a window that
  // every bucket admits, with a match in the last bucket or in none.
  std::vector<Vec> same_print;
  for (char last = 'a'; last <= 'h'; ++last) same_print.push_back({0xA0, 0xA1, static_cast<std::uint8_t>(last)});
  auto around = [](const Vec& middle) {
    Vec v(40, 'x');
    v.insert(v.end(), middle.begin(), middle.end());
    v.insert(v.end(), 40, 'x');
    return v;
  };
  const Case shared[] = {{around(hex("A0 A1 68")), same_print, true}, {around(hex("A0 A1 7A")), same_print, false}};
  std::vector<Case> all(std::begin(cases), std::end(cases));
  all.insert(all.end(), std::begin(shared), std::end(shared));
  for (const Case& c : all) {
    std::vector<ByteSpan> views(c.patterns.begin(), c.patterns.end());
    check(tolvern::core::contains_any(c.data, views) == c.expected, "contains_any: " + show(c.data));
    for (const auto& kernel : tolvern::testing::search_kernels())
      check(set_occurs(kernel, c.data, c.patterns) == c.expected, std::string("pattern set, ") + kernel.name + ": " + show(c.data));
  }

  const std::vector<Vec> objects = {text("hello world"), empty, text("xyz"), text("worldly"), text("low")};
  std::vector<ByteSpan> object_views(objects.begin(), objects.end());
  struct Filter { std::vector<Vec> patterns; Offsets expected; };
  const Filter filters[] = {
      {{text("world")}, {0, 3}},
      {{text("o"), text("wor")}, {0, 3, 4}},      // object 0 matches both, reported once
      {{}, {}},
      {{empty}, {0, 1, 2, 3, 4}},
      {{text("zzz"), text("yz")}, {2}},
  };
  for (const Filter& f : filters) {
    std::vector<ByteSpan> views(f.patterns.begin(), f.patterns.end());
    Offsets got;
    tolvern::core::filter_objects(object_views, views, got);
    check(got == f.expected, "filter_objects table");
  }
  Offsets none;
  tolvern::core::filter_objects({}, std::vector<ByteSpan>{ByteSpan(xyz)}, none);
  check(none.empty(), "filter_objects without objects");
}

// Random haystacks over small alphabets (many partial matches), with the
// pattern sometimes planted, against the naive search; every kernel.
void search_random(std::mt19937_64& rng) {
  const std::vector<Vec> alphabets = {text("a"), text("ab"), hex("00 01 02"), hex("00 FF F0 61")};
  for (int round = 0; round < 6000; ++round) {
    Vec alphabet = alphabets[rng() % alphabets.size()];
    if (round % 7 == 0) {
      alphabet.clear();
      for (int b = 0; b < 256; ++b) alphabet.push_back(static_cast<std::uint8_t>(b));
    }
    auto letter = [&] { return alphabet[rng() % alphabet.size()]; };
    const std::size_t size = rng() % (round % 10 == 0 ? 3000 : 200);
    const std::size_t m = rng() % (round % 20 == 0 ? 150 : 41);  // some filter bytes more than a line apart
    Vec h(size), p(m);
    for (auto& x : h) x = letter();
    for (auto& x : p) x = letter();
    for (int plant = rng() % 4; plant > 0 && m <= size; --plant) {
      const std::size_t at = rng() % (size - m + 1);
      std::copy(p.begin(), p.end(), h.begin() + static_cast<std::ptrdiff_t>(at));
    }
    const std::size_t start = rng() % (size + 3);
    const Offsets expected = oracles::find_all(h, p), from_start = oracles::find_all(h, p, start);
    const std::size_t batch = 1 + rng() % 80;
    for (const auto& kernel : tolvern::testing::search_kernels()) {
      check(find_all_with(kernel, h, p, 0, batch) == expected, std::string("random find_all, ") + kernel.name + ", m=" + std::to_string(m));
      check(find_all_with(kernel, h, p, start, batch) == from_start, std::string("random find_all from a start, ") + kernel.name);
    }
  }
}

// Copies of the pattern each with one byte changed, and one exact copy: every
// near miss must be rejected by the full comparison, wherever the change is.
void search_near_misses(std::mt19937_64& rng) {
  for (std::size_t m = 2; m <= 40; ++m) {
    Vec p(m);
    for (auto& x : p) x = static_cast<std::uint8_t>(rng());
    Vec h;
    for (std::size_t j = 0; j < m; ++j) {
      Vec miss = p;
      miss[j] ^= static_cast<std::uint8_t>(1 + rng() % 255);
      h.insert(h.end(), miss.begin(), miss.end());
      h.push_back(0x5A);
    }
    h.insert(h.begin() + static_cast<std::ptrdiff_t>(rng() % h.size()), p.begin(), p.end());
    const Offsets expected = oracles::find_all(h, p);
    // The same near misses, several at a time (each of these other patterns changed at one byte).
    std::vector<Vec> misses;
    for (std::size_t j = 0; j < m && misses.size() < 16; j += 3) misses.push_back(p), misses.back()[j] ^= 0x80;
    const bool missed = naive_occurs(h, misses);
    for (const auto& kernel : tolvern::testing::search_kernels()) {
      check(find_all_with(kernel, h, p) == expected, std::string("near misses, ") + kernel.name + ", m=" + std::to_string(m));
      check(set_occurs(kernel, h, misses) == missed, std::string("near misses of a pattern set, ") + kernel.name);
    }
  }
}

void filter_random(std::mt19937_64& rng) {
  for (int round = 0; round < 300; ++round) {
    std::vector<Vec> objects(rng() % 40), patterns(rng() % 4);
    for (auto& o : objects) {
      o.resize(rng() % 120);
      for (auto& x : o) x = static_cast<std::uint8_t>('a' + rng() % 3);
    }
    for (auto& p : patterns) {
      p.resize(1 + rng() % 5);
      for (auto& x : p) x = static_cast<std::uint8_t>('a' + rng() % 3);
    }
    std::vector<Exact> exact_objects, exact_patterns;
    for (auto& o : objects) exact_objects.emplace_back(o);
    for (auto& p : patterns) exact_patterns.emplace_back(p);
    std::vector<ByteSpan> ov, pv;
    for (auto& e : exact_objects) ov.push_back(e.span());
    for (auto& e : exact_patterns) pv.push_back(e.span());
    Offsets expected;
    for (std::size_t i = 0; i < objects.size(); ++i) {
      bool any = false;
      for (auto& p : patterns) any = any || !oracles::find_all(objects[i], p).empty();
      if (any) expected.push_back(i);
    }
    Offsets got;
    tolvern::core::filter_objects(ov, pv, got);
    check(got == expected, "random filter_objects");
    if (!objects.empty()) {
      check(tolvern::core::contains_any(ov[0], pv) == (!expected.empty() && expected[0] == 0), "random contains_any");
    }
  }
}

// Sets of 2 to 16 patterns drawn so that they collide: prefixes and pieces of
// one word (prefixes of one another, overlapping), single bytes, repeats, now
// and then the empty pattern; haystacks over the word's few letters, with one
// pattern or a near miss of one sometimes planted. Against the naive search of
// each pattern, through every kernel, whole and cut into objects.
void pattern_sets(std::mt19937_64& rng) {
  for (int round = 0; round < 4000; ++round) {
    const std::size_t letters = round % 5 == 0 ? 256 : 2 + rng() % 3;
    auto letter = [&] { return static_cast<std::uint8_t>(letters == 256 ? rng() : 'a' + rng() % letters); };
    Vec word(24);
    for (auto& x : word) x = letter();
    std::vector<Vec> patterns(2 + rng() % 15);
    for (std::size_t i = 0; i < patterns.size(); ++i) {
      const std::size_t from = rng() % 8, length = 1 + rng() % 16;
      switch (rng() % 8) {
        case 0: patterns[i] = Vec(word.begin(), word.begin() + static_cast<std::ptrdiff_t>(length)); break;
        case 1: patterns[i] = {letter()}; break;
        case 2: patterns[i] = patterns[rng() % (i + 1)]; break;  // a repeat, or empty while still unset
        case 3: patterns[i].resize(length), std::generate(patterns[i].begin(), patterns[i].end(), letter); break;
        default: patterns[i] = Vec(word.begin() + static_cast<std::ptrdiff_t>(from),
                                   word.begin() + static_cast<std::ptrdiff_t>(from + length));
      }
    }
    if (round % 50 == 0) patterns[rng() % patterns.size()].clear();
    Vec h(rng() % (round % 10 == 0 ? 1500 : 150));
    for (auto& x : h) x = letter();
    if (rng() % 2) {
      Vec plant = patterns[rng() % patterns.size()];
      if (!plant.empty() && rng() % 2) plant[rng() % plant.size()] ^= 1;
      if (plant.size() <= h.size())
        std::ranges::copy(plant, h.begin() + static_cast<std::ptrdiff_t>(rng() % (h.size() - plant.size() + 1)));
    }
    const bool expected = naive_occurs(h, patterns);
    for (const auto& kernel : tolvern::testing::search_kernels())
      check(set_occurs(kernel, h, patterns) == expected, std::string("pattern set, ") + kernel.name + ", " +
                                                             std::to_string(patterns.size()) + " patterns in " +
                                                             std::to_string(h.size()) + " bytes");
    // The haystack cut into objects at every 'a'.
    std::vector<Vec> objects(1);
    for (std::uint8_t x : h) {
      if (x == 'a') objects.emplace_back();
      else objects.back().push_back(x);
    }
    std::vector<Exact> exact_objects(objects.begin(), objects.end());
    std::vector<ByteSpan> ov, pv(patterns.begin(), patterns.end());
    for (auto& e : exact_objects) ov.push_back(e.span());
    Offsets got, wanted;
    tolvern::core::filter_objects(ov, pv, got);
    for (std::size_t i = 0; i < objects.size(); ++i)
      if (naive_occurs(objects[i], patterns)) wanted.push_back(i);
    check(got == wanted, "filter_objects of a pattern set");
  }
}

// A pattern whose fingerprint, "xx", is at every window of the haystacks of
// 'x' below, though it never occurs in them.
Vec everywhere_but_never() {
  Vec v(9, 'x');
  v.back() = 0;
  return v;
}

// One occurrence alone, at every offset of a haystack longer than a few of
// the filters' steps: a step that looks at fewer windows than it skips lets
// an occurrence at one of the others through unseen. Also among candidates
// at every window, so that every step is confirmed window by window too.
void search_every_offset() {
  const Vec four = text("abcd"), long_one = text("efghijklmnopqrstuv"), two = text("wz");
  const std::vector<Vec> sets[] = {{four, long_one, two}, {four, long_one, two, everywhere_but_never()}};
  for (std::size_t at = 0; at + long_one.size() <= 600; ++at) {
    for (const Vec* planted : {&four, &long_one, &two}) {
      Vec h(600, 'x');
      std::copy(planted->begin(), planted->end(), h.begin() + static_cast<std::ptrdiff_t>(at));
      for (const auto& kernel : tolvern::testing::search_kernels()) {
        const std::string what = std::string(", ") + kernel.name + ", at " + std::to_string(at);
        for (const auto& set : sets) check(set_occurs(kernel, h, set), "pattern set, one occurrence" + what);
        check(find_all_with(kernel, h, *planted) == Offsets{at}, "find_all, one occurrence" + what);
      }
    }
  }
}

// A single byte as the last and as the first of haystacks of every length
// up to a few steps: the filters' last windows, from a copy past the end,
// must reach the very last byte whatever is left after the full steps, also
// when the last step has candidates.
void search_every_length() {
  const Vec q = text("q"), four = text("abcd");
  const std::vector<Vec> sets[] = {{q, four}, {q, four, everywhere_but_never()}};
  for (std::size_t n = 1; n <= 520; ++n) {
    for (const std::size_t at : {n - 1, std::size_t{0}}) {
      Vec h(n, 'x');
      h[at] = 'q';
      for (const auto& kernel : tolvern::testing::search_kernels()) {
        const std::string what = std::string(", ") + kernel.name + ", " + std::to_string(n) + " bytes, at " + std::to_string(at);
        for (const auto& set : sets) check(set_occurs(kernel, h, set), "pattern set, one byte" + what);
        check(find_all_with(kernel, h, q) == Offsets{at}, "find_all, one byte" + what);
      }
    }
  }
}

// Which kernel each processor runs: the fastest it has the instructions for.
void search_kernel_choice() {
  using tolvern::core::CpuFeatures;
  using Kernel = tolvern::core::SearchKernel;
  CpuFeatures none, avx2, avx2_avx512, avx2_vbmi;
  avx2.avx2 = avx2_avx512.avx2 = avx2_vbmi.avx2 = true;
  avx2_avx512.avx512bw = avx2_vbmi.avx512bw = avx2_vbmi.avx512vbmi = true;
#if defined(__x86_64__)
  check(tolvern::core::fastest_search_kernel(none) == Kernel::sse2, "search kernel without AVX2");
  check(tolvern::core::fastest_search_kernel(avx2) == Kernel::avx2, "search kernel with AVX2");
  check(tolvern::core::fastest_search_kernel(avx2_avx512) == Kernel::avx512, "search kernel with AVX-512 BW");
  check(tolvern::core::fastest_search_kernel(avx2_vbmi) == Kernel::avx512vbmi, "search kernel with AVX-512 VBMI");
#else
  check(tolvern::core::fastest_search_kernel(none) == Kernel::portable, "search kernel without x86");
  check(tolvern::core::fastest_search_kernel(avx2_avx512) == Kernel::portable, "search kernel without x86");
#endif
  check(tolvern::core::search_kernel_available(Kernel::portable), "the portable search kernel always runs");
}

// ---------------------------------------------------------------- wildcard

std::optional<Vec> decode_with(const Vec& in, tolvern::core::WildcardPath path) {
  Exact e(in);
  tolvern::core::ByteBuffer out(tolvern::core::wildcard_reserve(in));
  auto size = tolvern::core::wildcard_decompress(e.span(), out, path);
  if (!size) {
    check(size.error().kind() == ErrorKind::value && size.error().message() == "Unexpected end of stream after 0xFF",
          "wildcard error kind/message");
    return std::nullopt;
  }
  return Vec(out.data, out.data + *size);
}

// The portable kernel's output, which every other kernel this processor runs must equal.
std::optional<Vec> decode(const Vec& in) {
  auto portable = decode_with(in, tolvern::core::WildcardPath::portable);
  for (const auto& kernel : tolvern::testing::wildcard_kernels()) {
    if (kernel.path == tolvern::core::WildcardPath::portable) continue;
    check(portable == decode_with(in, kernel.path),
          std::string("wildcard kernels portable and ") + kernel.name + " differ: " + show(in));
  }
  return portable;
}

void wildcard_table() {
  struct Case { std::string_view in, out; };
  const Case cases[] = {
      {"41 42 43", "41 42 43"},
      {"01 F0 F3 02", "01 F3 02"},
      {"F0 F0", "F0"},
      {"F0 FF", "FF"},
      {"F1 2F", "F2 FF"},
      {"F1 00", "F0 F0"},
      {"F1 FF", "FF FF"},
      {"F4", "00 00 00 00"},
      {"F2 FE", "00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00"},
      {"FF 05 07", "00 00 00 05 00 00 00 07 00 00 00"},
      {"07 FF 05 07 01", "07 00 00 00 05 00 00 00 07 00 00 00 01"},
      {"FF F0 F1", "00 00 00 F0 00 00 00 F1 00 00 00"},
      {"10 F0", "10"},
      {"10 F1", "10"},
      {"", ""},
      // literal runs crossing the 16- and 64-byte steps, ending in a control byte
      {"00 01 02 03 04 05 06 07 08 09 0A 0B 0C 0D 0E 0F 10 F3 11",
       "00 01 02 03 04 05 06 07 08 09 0A 0B 0C 0D 0E 0F 10 00 00 00 11"},
  };
  for (const Case& c : cases) {
    auto got = decode(hex(c.in));
    check(got && *got == hex(c.out), "wildcard table: " + std::string(c.in));
  }
  for (std::string_view bad : {"FF", "FF 05", "20 FF", "41 F4 FF 00"})
    check(!decode(hex(bad)), "wildcard truncated: " + std::string(bad));
}

void wildcard_random(std::mt19937_64& rng) {
  for (int round = 0; round < 4000; ++round) {
    // Control bytes from never to almost always, so literal runs of every length occur.
    const unsigned control_percent = static_cast<unsigned>(rng() % 101);
    Vec in(rng() % (round % 20 == 0 ? 5000 : 300));
    for (auto& x : in) x = static_cast<std::uint8_t>(rng() % 100 < control_percent ? 0xF0 + rng() % 16 : rng() % 0xF0);
    const auto expected = oracles::wildcard_decode(in);
    const auto got = decode(in);
    check(got.has_value() == expected.has_value() && (!got || *got == *expected), "random wildcard: " + show(in));
  }
  // Zero runs only: 14 output bytes per input byte, the most there can be, at every length.
  for (std::size_t n = 0; n < 400; ++n) {
    const Vec in(n, 0xFE);
    const auto got = decode(in);
    check(got && *got == *oracles::wildcard_decode(in), "all zero runs, n=" + std::to_string(n));
  }
  // Output far beyond the 2x reservation: the buffer grows and keeps what it had.
  Vec runs(100000, 0xFE);
  runs[0] = 'a';
  runs.back() = 'z';
  auto got = decode(runs);
  check(got && *got == *oracles::wildcard_decode(runs), "wildcard growth to 14x");
}

// Outputs past the size from which the buffer is mapped: reserved so (a
// literal-heavy stream of half that), and grown so from the heap (zero runs).
void wildcard_mapped_outputs(std::mt19937_64& rng) {
  constexpr std::size_t kMapped = tolvern::core::MemoryBlock::kMappedFrom;
  Vec literals(kMapped / 2 + 4099);
  for (auto& x : literals) x = static_cast<std::uint8_t>(rng() % 64 == 0 ? 0xF0 + rng() % 16 : rng() % 0xF0);
  literals.back() = 'z';
  check(tolvern::core::wildcard_reserve(literals) >= kMapped, "a reservation to be mapped");
  Vec runs(kMapped / 12, 0xFE);
  runs[1] = 'a';
  check(tolvern::core::wildcard_reserve(runs) < kMapped, "a reservation on the heap");
  for (const Vec& in : {literals, runs}) {
    const auto got = decode(in);
    check(got && *got == *oracles::wildcard_decode(in), "mapped output of " + std::to_string(in.size()) + " bytes in");
  }
}

// Streams of whole tokens from a small alphabet rich in control bytes as data:
// chains of FF whose data bytes are F0, F1 or FF, F1 FF pairs, F0 F0, long
// literal runs, tokens across the 64- and 128-byte steps.
void wildcard_token_chains(std::mt19937_64& rng) {
  const std::uint8_t data_bytes[] = {0x00, 0x01, 0x7F, 0xEF, 0xF0, 0xF1, 0xF2, 0xFE, 0xFF};
  for (int round = 0; round < 3000; ++round) {
    Vec in;
    const std::size_t target = rng() % (round % 10 == 0 ? 4000 : 700);
    const unsigned literal_percent = static_cast<unsigned>(rng() % 60);
    while (in.size() < target) {
      const auto pick = [&] { return data_bytes[rng() % std::size(data_bytes)]; };
      if (rng() % 100 < literal_percent) {
        const std::size_t run = rng() % 4 == 0 ? rng() % 200 : 1 + rng() % 3;
        for (std::size_t k = 0; k < run; ++k) in.push_back(static_cast<std::uint8_t>(rng() % 0xF0));
        continue;
      }
      switch (rng() % 5) {
        case 0: in.insert(in.end(), {0xFF, pick(), pick()}); break;
        case 1: in.insert(in.end(), {0xF1, pick()}); break;
        case 2: in.insert(in.end(), {0xF0, pick()}); break;
        case 3: in.push_back(static_cast<std::uint8_t>(0xF2 + rng() % 13)); break;
        default: in.insert(in.end(), {0xFF, static_cast<std::uint8_t>(rng() % 4), 0xFF}); break;
      }
    }
    // Sometimes cut the last token short.
    if (!in.empty() && rng() % 4 == 0) in.pop_back();
    const auto expected = oracles::wildcard_decode(in);
    const auto got = decode(in);
    check(got.has_value() == expected.has_value() && (!got || *got == *expected), "wildcard token chains: " + show(in));
  }
}

// Literal-heavy streams, where a decoder may go one token at a time after a
// chunk with few tokens: tokens of every kind with control bytes as data,
// tokens back to back, literal runs from none to several windows, and dense
// stretches that send it back to whole chunks and out again, ending anywhere
// (a token cut short included).
void wildcard_sparse_tokens(std::mt19937_64& rng) {
  const Vec tokens[] = {{0xF0, 0xFF}, {0xF0, 'x'}, {0xF1, 0xF0}, {0xF1, 0x5A}, {0xFF, 0xF1, 0xFF},
                        {0xFF, 0x00, 0xF0}, {0xFE}, {0xF2}, {0xF7}};
  for (int round = 0; round < 600; ++round) {
    Vec in;
    const std::size_t target = 1024 * (1 + rng() % 6) + rng() % 300;
    while (in.size() < target) {
      const std::size_t burst = rng() % 10 == 0 ? 30 + rng() % 40 : 1;
      for (std::size_t k = 0; k < burst; ++k) {
        const Vec& token = tokens[rng() % std::size(tokens)];
        in.insert(in.end(), token.begin(), token.end());
      }
      const std::size_t run = rng() % 4 == 0 ? rng() % 3 : rng() % 400;
      for (std::size_t k = 0; k < run; ++k) in.push_back(static_cast<std::uint8_t>(rng() % 0xF0));
    }
    in.resize(target);
    const auto got = decode(in);
    const auto expected = oracles::wildcard_decode(in);
    check(got.has_value() == expected.has_value() && (!got || *got == *expected), "wildcard sparse tokens: " + show(in));
  }
}

// Tokens placed at every offset around the ends of the 64-byte windows and
// the 1024-byte chunks the decoders work in, with data bytes that are
// control values, in streams that end at and just past those ends; and
// chunks that switch between windows of literals, F0 and F1 only and windows
// with zero runs and FFs.
void wildcard_window_edges(std::mt19937_64& rng) {
  const Vec tokens[] = {{0xF0, 0xFF}, {0xF1, 0xFF}, {0xFF, 0xF1, 0xFF}, {0xFF, 0x00, 0xF0}, {0xFE}, {0xF0, 0xF1}};
  for (const Vec& token : tokens) {
    for (std::size_t at : {56u, 60u, 61u, 62u, 63u, 64u, 65u, 127u, 1020u, 1021u, 1022u, 1023u, 1024u}) {
      for (std::size_t tail : {0u, 1u, 2u, 3u, 64u, 65u, 66u, 200u}) {
        Vec in(at, 'a');
        in.insert(in.end(), token.begin(), token.end());
        in.insert(in.end(), tail, 'b');
        check(decode(in) == oracles::wildcard_decode(in), "window edge: token at " + std::to_string(at));
      }
    }
  }
  // A chunk with a zero run at every place of a window, so that its windows
  // have events at every bit, ending in a token whose data bytes lie in the
  // next chunk, which holds literals and escapes alone.
  for (const Vec& token : tokens) {
    for (std::size_t at : {1020u, 1021u, 1022u, 1023u}) {
      Vec in(at, 'a');
      std::fill(in.begin() + 64, in.begin() + 128, 0xF3);
      in.insert(in.end(), token.begin(), token.end());
      for (std::size_t k = 0; in.size() < 3000; ++k) in.push_back(k % 9 == 0 ? 0xF0 : 'b');
      check(decode(in) == oracles::wildcard_decode(in), "events at every bit, then a token at " + std::to_string(at));
    }
  }
  // A token whose data bytes are carried into a window of literals alone,
  // then a token at the first byte of the window after: the carry must end
  // with the literal window. At the first window's end, at a chunk's end,
  // and in a stream that has so far been escapes alone.
  const Vec carrying[] = {{0xF0, 'x'}, {0xF1, 'x'}, {0xFF, 'x', 'y'}};
  const Vec next_tokens[] = {{0xF3}, {0xF0, 0xF0}, {0xFF, 0x01, 0x02}};
  for (const Vec& token : carrying) {
    for (std::size_t window_end : {64u, 1024u, 2112u}) {
      for (std::size_t carried = 1; carried < token.size(); ++carried) {
        for (const Vec& next : next_tokens) {
          Vec in(window_end - (token.size() - carried), 'a');
          in.insert(in.end(), token.begin(), token.end());
          in.resize(window_end + 64, 'b');  // the window of literals
          in.insert(in.end(), next.begin(), next.end());
          in.resize(in.size() + 1200, 'c');  // long enough for a chunk decoded one token at a time
          check(decode(in) == oracles::wildcard_decode(in),
                "data carried into a window of literals, at " + std::to_string(window_end));
        }
      }
    }
  }
  for (int round = 0; round < 200; ++round) {
    Vec in;
    while (in.size() < 6000) {
      const bool expanding = rng() % 3 == 0;
      for (std::size_t k = 0; k < 1024; ++k) {
        const unsigned roll = static_cast<unsigned>(rng() % 100);
        if (roll < 80) in.push_back(static_cast<std::uint8_t>(rng() % 0xF0));
        else if (roll < 90 || !expanding) in.insert(in.end(), {static_cast<std::uint8_t>(0xF0 + rng() % 2), std::uint8_t(rng())});
        else if (roll < 95) in.push_back(static_cast<std::uint8_t>(0xF2 + rng() % 13));
        else in.insert(in.end(), {0xFF, std::uint8_t(rng()), std::uint8_t(rng())});
      }
    }
    in.resize(in.size() - rng() % 130);
    check(decode(in) == oracles::wildcard_decode(in), "chunks of both kinds: " + show(in));
  }
}

// Windows thick with zero runs and FFs: more than 32 events in one, and
// outputs on either side of 256 bytes (the vector kernel places a window's
// events in a byte each below that, in a word above).
void wildcard_dense_events(std::mt19937_64& rng) {
  for (int round = 0; round < 500; ++round) {
    const unsigned long_percent = static_cast<unsigned>(rng() % 40);
    const std::size_t target = 64 + rng() % 3000;
    Vec in;
    while (in.size() < target) {
      const unsigned roll = static_cast<unsigned>(rng() % 100);
      if (roll < long_percent) in.push_back(static_cast<std::uint8_t>(0xF6 + rng() % 9));
      else if (roll < 80) in.push_back(static_cast<std::uint8_t>(0xF2 + rng() % 3));
      else if (roll < 90) in.insert(in.end(), {0xFF, std::uint8_t(rng()), std::uint8_t(rng())});
      else in.push_back(static_cast<std::uint8_t>(rng() % 0xF0));
    }
    check(decode(in) == oracles::wildcard_decode(in), "dense events: " + show(in));
  }
}

// The leaders of a window's consuming bytes (F0, F1 and FF, which take one
// data byte, FF two) found by walking them: a consuming byte leads unless it
// is data of the leader before it.
std::uint64_t walked_leaders(std::uint64_t consuming, std::uint64_t framed) {
  std::uint64_t leaders = 0, data = 0;
  for (unsigned q = 0; q < 64; ++q) {
    const std::uint64_t bit = std::uint64_t{1} << q;
    if ((consuming & bit) == 0 || (data & bit) != 0) continue;
    leaders |= bit;
    data |= bit << 1 | ((framed & bit) != 0 ? bit << 2 : 0);  // past bit 63 the shifts drop out
  }
  return leaders;
}

// Every other consuming byte of each run of adjacent ones, from the run's first.
std::uint64_t walked_alternation(std::uint64_t consuming) {
  std::uint64_t chosen = 0;
  bool take = true;
  for (unsigned q = 0; q < 64; ++q) {
    const bool in_run = (consuming >> q & 1) != 0;
    if (!in_run) {
      take = true;
      continue;
    }
    if (take) chosen |= std::uint64_t{1} << q;
    take = !take;
  }
  return chosen;
}

// The mask arithmetic that finds token starts, against walks over the same
// masks: sparse, dense and all-consuming windows, FFs among them at random.
void wildcard_leader_masks(std::mt19937_64& rng) {
  namespace w = tolvern::core::wildcard;
  const std::uint64_t all = ~std::uint64_t{0};
  for (int i = 0; i < 200000; ++i) {
    std::uint64_t consuming = rng();
    switch (i % 4) {
      case 0: consuming &= rng(); break;            // sparse
      case 1: consuming |= rng(); break;            // dense
      case 2: consuming = all >> (rng() % 64); break;  // one run from bit 0
      default: break;
    }
    std::uint64_t framed = consuming & (i % 3 == 0 ? all : rng() | rng());
    const std::uint64_t truth = walked_leaders(consuming, framed);
    const std::string masks = std::to_string(consuming) + "/" + std::to_string(framed);
    check(w::alternate_in_runs(consuming) == walked_alternation(consuming), "alternate_in_runs " + masks);
    check(w::consuming_leaders(consuming, framed) == truth, "consuming_leaders " + masks);
    check(w::mended_leaders(rng(), consuming, framed) == truth, "mended_leaders from any guess " + masks);
    check(w::consistent(truth, consuming, framed), "the true leaders are consistent " + masks);
    const std::uint64_t wrong = truth ^ (std::uint64_t{1} << (rng() % 64));
    check(!w::consistent(wrong, consuming, framed), "a wrong guess is not consistent " + masks);
  }
}

// The features from the registers, each requirement taken away in turn; and
// this processor's answer against the compiler's runtime, which asks the same
// questions (this build's runtime fills in its CPU model).
void cpu_detection() {
#if defined(__x86_64__) && defined(__SSE2__)
  using tolvern::core::CpuidLeaves, tolvern::core::cpu_features_from;
  CpuidLeaves all;
  all.has_leaf1 = all.has_leaf7 = true;
  all.leaf1_ecx = bit_OSXSAVE | bit_AVX | bit_POPCNT;
  all.leaf7_ebx = bit_AVX2 | bit_AVX512F | bit_AVX512BW | bit_BMI | bit_BMI2;
  all.leaf7_ecx = bit_AVX512VBMI | bit_AVX512VBMI2;
  all.xcr0 = 0xE6;
  struct Row {
    const char* without;
    void (*take_away)(CpuidLeaves&);
    bool avx2, avx2_kernel, avx512_kernel, avx512vbmi;
  };
  const Row rows[] = {
      {"nothing", [](CpuidLeaves&) {}, true, true, true, true},
      {"nothing, every other bit set", [](CpuidLeaves& l) { l.leaf1_ecx = l.leaf7_ebx = l.leaf7_ecx = l.xcr0 = ~0u; }, true, true, true, true},
      {"leaf 1", [](CpuidLeaves& l) { l.has_leaf1 = false; }, false, false, false, false},
      {"OSXSAVE", [](CpuidLeaves& l) { l.leaf1_ecx &= ~unsigned{bit_OSXSAVE}; }, false, false, false, false},
      {"AVX", [](CpuidLeaves& l) { l.leaf1_ecx &= ~unsigned{bit_AVX}; }, false, false, false, false},
      {"SSE state", [](CpuidLeaves& l) { l.xcr0 &= ~0x2u; }, false, false, false, false},
      {"AVX state", [](CpuidLeaves& l) { l.xcr0 &= ~0x4u; }, false, false, false, false},
      {"leaf 7", [](CpuidLeaves& l) { l.has_leaf7 = false; }, false, false, false, false},
      {"AVX2", [](CpuidLeaves& l) { l.leaf7_ebx &= ~unsigned{bit_AVX2}; }, false, false, true, true},
      {"opmask state", [](CpuidLeaves& l) { l.xcr0 &= ~0x20u; }, true, true, false, false},
      {"ZMM upper-half state", [](CpuidLeaves& l) { l.xcr0 &= ~0x40u; }, true, true, false, false},
      {"ZMM16-31 state", [](CpuidLeaves& l) { l.xcr0 &= ~0x80u; }, true, true, false, false},
      {"AVX512F", [](CpuidLeaves& l) { l.leaf7_ebx &= ~unsigned{bit_AVX512F}; }, true, true, false, false},
      {"AVX512BW", [](CpuidLeaves& l) { l.leaf7_ebx &= ~unsigned{bit_AVX512BW}; }, true, true, false, false},
      {"AVX512VBMI", [](CpuidLeaves& l) { l.leaf7_ecx &= ~unsigned{bit_AVX512VBMI}; }, true, true, false, false},
      {"AVX512VBMI2", [](CpuidLeaves& l) { l.leaf7_ecx &= ~unsigned{bit_AVX512VBMI2}; }, true, true, false, true},
      {"BMI", [](CpuidLeaves& l) { l.leaf7_ebx &= ~unsigned{bit_BMI}; }, true, false, false, true},
      {"BMI2", [](CpuidLeaves& l) { l.leaf7_ebx &= ~unsigned{bit_BMI2}; }, true, false, false, true},
      {"POPCNT", [](CpuidLeaves& l) { l.leaf1_ecx &= ~unsigned{bit_POPCNT}; }, true, false, false, true},
  };
  for (const Row& row : rows) {
    CpuidLeaves leaves = all;
    row.take_away(leaves);
    const auto found = cpu_features_from(leaves);
    check(found.avx2 == row.avx2 && found.avx2_kernel == row.avx2_kernel && found.avx512_kernel == row.avx512_kernel &&
              found.avx512vbmi == row.avx512vbmi,
          std::string("CPU features without ") + row.without);
  }
  // The leaves as read from stand-in processors: each register of each leaf
  // (and sub-leaf) holds its own value, a leaf past the highest leaves junk, and
  // xgetbv is only counted where a processor without OSXSAVE would fault.
  struct Processor {
    const char* name;
    unsigned highest_leaf, leaf1_ecx;
    CpuidLeaves expected;
  };
  static const Processor* processor;
  static int xgetbv_calls;
  constexpr unsigned kJunk = 0xFFFFFFFF, kLeaf7Ebx = 0x5A5A0001, kLeaf7Ecx = 0x00A5A5A0, kXcr0 = 0xE7;
  const unsigned osxsave = bit_OSXSAVE | bit_AVX | 0x10;
  const Processor processors[] = {
      {"without leaf 1", 0, osxsave, {false, false, 0, 0, 0, 0}},
      {"up to leaf 6", 6, osxsave, {true, false, osxsave, 0, 0, kXcr0}},
      {"without OSXSAVE", 7, bit_AVX | 0x10, {true, true, bit_AVX | 0x10, kLeaf7Ebx, kLeaf7Ecx, 0}},
      {"up to leaf 0xD", 0xD, osxsave, {true, true, osxsave, kLeaf7Ebx, kLeaf7Ecx, kXcr0}},
  };
  const tolvern::core::CpuInstructions stand_in{
      [](unsigned leaf, unsigned subleaf, unsigned& ebx, unsigned& ecx) {
        const bool exists = leaf <= processor->highest_leaf;
        ebx = ecx = kJunk;
        if (exists && leaf == 1) ebx = 0x11, ecx = processor->leaf1_ecx;
        if (exists && leaf == 7) ebx = subleaf == 0 ? kLeaf7Ebx : 0x71, ecx = subleaf == 0 ? kLeaf7Ecx : 0x72;
        return exists;
      },
      [] {
        ++xgetbv_calls;
        return kXcr0;
      }};
  for (const Processor& p : processors) {
    processor = &p;
    xgetbv_calls = 0;
    check(tolvern::core::cpuid_leaves(stand_in) == p.expected, std::string("cpuid leaves of a processor ") + p.name);
    check(xgetbv_calls == ((p.expected.has_leaf1 && (p.leaf1_ecx & bit_OSXSAVE)) ? 1 : 0),
          std::string("xgetbv on a processor ") + p.name);
  }
  __builtin_cpu_init();
  using tolvern::core::cpu_features;
  check(cpu_features().avx2 == static_cast<bool>(__builtin_cpu_supports("avx2")), "AVX2 detection");
  check(cpu_features().avx512bw == (__builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw")),
        "AVX-512 F and BW detection");
  check(cpu_features().avx512vbmi == (cpu_features().avx512bw && __builtin_cpu_supports("avx512vbmi")),
        "AVX-512 VBMI detection");
  const bool avx512_kernel = __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
                             __builtin_cpu_supports("avx512vbmi") && __builtin_cpu_supports("avx512vbmi2") &&
                             __builtin_cpu_supports("bmi") && __builtin_cpu_supports("bmi2") &&
                             __builtin_cpu_supports("popcnt");
  check(cpu_features().avx512_kernel == avx512_kernel, "AVX-512 detection");
  const bool avx2_kernel = __builtin_cpu_supports("avx2") && __builtin_cpu_supports("bmi") &&
                           __builtin_cpu_supports("bmi2") && __builtin_cpu_supports("popcnt");
  check(cpu_features().avx2_kernel == avx2_kernel, "AVX2 kernel detection");
  check(tolvern::core::wildcard_path_available(tolvern::core::WildcardPath::avx2) == avx2_kernel,
        "the AVX2 path runs where the processor has its features");
  check(tolvern::core::wildcard_path_available(tolvern::core::WildcardPath::avx512) == avx512_kernel,
        "the AVX-512 path runs where the processor has its features");
#endif
}

// The kernel each path runs on processors of every combination of the
// kernels' features (the fastest the processor has for `fastest`, a vector
// kernel for its own path where it can run, else the portable one), and
// whether that is the path's own.
void wildcard_kernel_choice() {
  using tolvern::core::CpuFeatures, tolvern::core::WildcardPath;
  using Kernel = tolvern::core::wildcard::Kernel;
  struct Row {
    const char* processor;
    CpuFeatures cpu;
    Kernel fastest, avx512, avx2;
  };
  const Row rows[] = {
      {"without vector features", {}, Kernel::portable, Kernel::portable, Kernel::portable},
      {"with AVX2 alone", {true, false, false}, Kernel::portable, Kernel::portable, Kernel::portable},
      {"with the AVX2 kernel's", {true, true, false}, Kernel::avx2, Kernel::portable, Kernel::avx2},
      {"with the AVX-512 kernel's alone", {false, false, true}, Kernel::avx512, Kernel::avx512, Kernel::portable},
      {"with both kernels'", {true, true, true}, Kernel::avx512, Kernel::avx512, Kernel::avx2},
  };
  for (const Row& row : rows) {
    struct Expected {
      const char* name;
      WildcardPath path;
      Kernel kernel;
      bool own;
    };
    const Expected paths[] = {
        {"fastest", WildcardPath::fastest, row.fastest, true},
        {"avx512", WildcardPath::avx512, row.avx512, row.avx512 == Kernel::avx512},
        {"avx2", WildcardPath::avx2, row.avx2, row.avx2 == Kernel::avx2},
        {"portable", WildcardPath::portable, Kernel::portable, true},
    };
    for (const Expected& e : paths) {
      const std::string what = std::string(" the ") + e.name + " path on a processor " + row.processor;
      check(tolvern::core::wildcard::kernel_for(e.path, row.cpu) == e.kernel, "kernel for" + what);
      check(tolvern::core::wildcard::path_runs(e.path, row.cpu) == e.own, "whether its own kernel runs" + what);
    }
  }
}

void byte_buffer() {
  tolvern::core::ByteBuffer buffer(0);
  check(buffer.capacity == 0, "empty ByteBuffer");
  std::size_t used = 0;
  for (std::size_t round = 0; round < 10; ++round) {
    const std::size_t old_capacity = buffer.capacity;
    buffer.grow(used, old_capacity + (round == 0 ? 5 : 1));  // full, so even one more byte doubles the capacity
    check(buffer.capacity >= 2 * old_capacity && buffer.capacity > old_capacity, "ByteBuffer doubles");
    for (std::size_t i = used; i < buffer.capacity; ++i) buffer.data[i] = static_cast<std::uint8_t>(i * 7);
    used = buffer.capacity;
  }
  bool kept = true;
  for (std::size_t i = 0; i < used; ++i) kept = kept && buffer.data[i] == static_cast<std::uint8_t>(i * 7);
  check(kept, "ByteBuffer keeps contents across growth");
  // Across the size from which blocks are mapped, and between mapped blocks.
  constexpr std::size_t kMapped = tolvern::core::MemoryBlock::kMappedFrom;
  tolvern::core::ByteBuffer large(kMapped - 1);
  for (const std::size_t needed : {kMapped, 5 * kMapped + 12345}) {
    const std::size_t filled = large.capacity;
    for (std::size_t i = 0; i < filled; i += 4093) large.data[i] = static_cast<std::uint8_t>(i % 251);
    large.data[filled - 1] = 0x5A;
    large.grow(filled, needed);
    bool same = large.data[filled - 1] == 0x5A;
    for (std::size_t i = 0; i < filled; i += 4093) same = same && large.data[i] == static_cast<std::uint8_t>(i % 251);
    large.data[large.capacity - 1] = 0xA5;  // all of it is writable
    check(same && large.capacity >= std::max(needed, 2 * filled), "ByteBuffer grown to " + std::to_string(needed));
  }
}

#if defined(__linux__)
// The process's mapped memory in KiB (VmSize), read without allocating.
std::size_t mapped_kib() {
  char text[4096];
  const int fd = ::open("/proc/self/status", O_RDONLY);
  const ssize_t got = fd < 0 ? -1 : ::read(fd, text, sizeof text - 1);
  if (fd >= 0) ::close(fd);
  if (got <= 0) return 0;
  text[got] = 0;
  const char* at = std::strstr(text, "VmSize:");
  return at == nullptr ? 0 : std::strtoull(at + 7, nullptr, 10);
}

// Blocks hand back all they mapped, when moved from and moved into too.
void memory_blocks() {
  using tolvern::core::MemoryBlock;
  // Nothing between the two readings allocates, so that only the blocks count.
  const std::size_t before = mapped_kib();
  bool moved = false;
  {
    MemoryBlock first(MemoryBlock::kMappedFrom), second(MemoryBlock::kMappedFrom + 4097);
    second.data()[MemoryBlock::kMappedFrom + 4096] = 1;
    first = std::move(second);
    MemoryBlock third(std::move(first));
    moved = third.data()[MemoryBlock::kMappedFrom + 4096] == 1 && first.data() == nullptr;
    MemoryBlock fourth;
    fourth = std::move(third);
  }
  const std::size_t after = mapped_kib();
  check(moved, "a moved MemoryBlock");
  check(before != 0 && after == before, "mapped blocks released whole");
}
#else
void memory_blocks() {}
#endif

}  // namespace

// Every length up to past the word-sized cases, with one byte of 0x80 or
// above at each place (the edges of the overlapping loads among them), in a
// buffer of its own size so that no load reads past it unseen by ASan.
void ascii_check() {
  for (std::size_t n = 0; n <= 40; ++n) {
    const Vec plain(n, 'a');
    check(tolvern::core::is_ascii(Exact(plain).span()), "all-ASCII text, n=" + std::to_string(n));
    for (std::size_t at = 0; at < n; ++at) {
      for (std::uint8_t high : {std::uint8_t{0x80}, std::uint8_t{0xC3}, std::uint8_t{0xFF}}) {
        Vec bad = plain;
        bad[at] = high;
        check(!tolvern::core::is_ascii(Exact(bad).span()), "non-ASCII byte at " + std::to_string(at) + ", n=" + std::to_string(n));
      }
    }
  }
}

int main() {
  std::mt19937_64 rng(20240611);
  cursor_table();
  search_table();
  find_start_table();
  contains_and_filter_table();
  search_random(rng);
  search_near_misses(rng);
  filter_random(rng);
  pattern_sets(rng);
  search_every_offset();
  search_every_length();
  wildcard_table();
  wildcard_random(rng);
  wildcard_token_chains(rng);
  wildcard_window_edges(rng);
  wildcard_sparse_tokens(rng);
  wildcard_dense_events(rng);
  wildcard_mapped_outputs(rng);
  byte_buffer();
  memory_blocks();
  wildcard_leader_masks(rng);
  cpu_detection();
  wildcard_kernel_choice();
  search_kernel_choice();
  ascii_check();
  return tolvern::testing::finish("core_test");
}
