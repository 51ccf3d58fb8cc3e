// Reads and writes that stay inside their buffers, in the optimised build too:
// every input and output is placed against an inaccessible page, so touching
// one byte past the end (or before the start) ends the process, and every
// result is compared with a plain reference. Inputs of every length across
// the 8-, 16-, 32- and 64-byte steps of the word-at-a-time loops.
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "core/name_ids.hpp"
#include "core/search.hpp"
#include "core/text.hpp"
#include "core/wildcard.hpp"
#include "check.hpp"
#include "kernels.hpp"
#include "oracles.hpp"

namespace {

using tolvern::core::ByteSpan;
namespace core = tolvern::core;
namespace oracles = tolvern::oracles;
namespace testing = tolvern::testing;
using Vec = std::vector<std::uint8_t>;
using Offsets = std::vector<std::uint64_t>;

using tolvern::testing::check;

// Bytes mapped so that an inaccessible page lies right after them (Edge::end)
// or right before them (Edge::start).
class Guarded {
 public:
  enum class Edge { start, end };

  Guarded(const Vec& bytes, Edge edge) : size_(bytes.size()) {
    const std::size_t page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
    const std::size_t data_pages = (size_ + page - 1) / page + 1;
    length_ = (data_pages + 1) * page;
    void* map = mmap(nullptr, length_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (map == MAP_FAILED) std::abort();
    map_ = static_cast<std::uint8_t*>(map);
    std::uint8_t* guard = edge == Edge::end ? map_ + data_pages * page : map_;
    if (mprotect(guard, page, PROT_NONE) != 0) std::abort();
    data_ = edge == Edge::end ? guard - size_ : guard + page;
    if (size_ != 0) std::memcpy(data_, bytes.data(), size_);
  }
  Guarded(const Guarded&) = delete;
  Guarded& operator=(const Guarded&) = delete;
  ~Guarded() { munmap(map_, length_); }

  ByteSpan span() const { return {data_, size_}; }
  char* chars() const { return reinterpret_cast<char*>(data_); }
  std::uint8_t* data() const { return data_; }

 private:
  std::uint8_t* map_;
  std::size_t length_;
  std::uint8_t* data_;
  std::size_t size_;
};

constexpr Guarded::Edge kEdges[] = {Guarded::Edge::start, Guarded::Edge::end};

// ---------------------------------------------------------------- text

// ASCII bytes of every value below 0x80, and one byte from 0x80 up at each place in turn.
void ascii_check() {
  for (std::size_t n = 0; n <= 40; ++n) {
    Vec ascii(n);
    for (std::size_t i = 0; i < n; ++i) ascii[i] = static_cast<std::uint8_t>((i * 37 + 0x7F) % 0x80);
    for (auto edge : kEdges) {
      check(core::is_ascii(Guarded(ascii, edge).span()), "is_ascii of ASCII, n=" + std::to_string(n));
      for (std::size_t at = 0; at < n; ++at) {
        for (std::uint8_t high : {std::uint8_t{0x80}, std::uint8_t{0xC3}, std::uint8_t{0xFF}}) {
          Vec text = ascii;
          text[at] = high;
          check(!core::is_ascii(Guarded(text, edge).span()),
                "is_ascii with a high byte, n=" + std::to_string(n) + " at " + std::to_string(at));
        }
      }
    }
  }
}

// The hexadecimal dump and the identifier text written exactly into outputs of their size.
void text_forms(std::mt19937_64& rng) {
  for (std::size_t n = 0; n <= 40; ++n) {
    Vec bytes(n);
    for (auto& b : bytes) b = static_cast<std::uint8_t>(rng());
    std::string expected;
    for (std::size_t i = 0; i < n; ++i) {
      char digits[4];
      std::snprintf(digits, sizeof digits, i == 0 ? "%02X" : " %02X", bytes[i]);
      expected += digits;
    }
    check(core::hex_text_length(n) == expected.size(), "hex length, n=" + std::to_string(n));
    for (auto edge : kEdges) {
      Guarded in(bytes, edge), out(Vec(expected.size()), edge);
      core::format_hex(in.span(), out.chars());
      check(std::string(out.chars(), expected.size()) == expected, "hex text, n=" + std::to_string(n));
    }
  }
  for (int round = 0; round < 50; ++round) {
    Vec bytes(core::kUuidBytes);
    for (auto& b : bytes) b = static_cast<std::uint8_t>(rng());
    std::string expected;
    for (std::size_t i = 0; i < bytes.size(); ++i) {
      char digits[3];
      std::snprintf(digits, sizeof digits, "%02x", bytes[i]);
      expected += (i == 4 || i == 6 || i == 8 || i == 10 ? "-" : "") + std::string(digits);
    }
    for (auto edge : kEdges) {
      Guarded in(bytes, edge), out(Vec(core::kUuidTextLength), edge);
      core::format_uuid(in.span().data(), out.chars());
      check(std::string(out.chars(), core::kUuidTextLength) == expected, "uuid text " + expected);
    }
  }
}

// UTF-16 texts of every width, with and without surrogates: the scan against a
// plain one, and the characters written exactly into a str's room for them.
void utf16_forms(std::mt19937_64& rng) {
  constexpr std::uint16_t kTops[] = {0x7F, 0xFF, 0xD7FF, 0xDFFF, 0xFFFF};  // each width's largest unit
  for (std::size_t n = 0; n <= 40; ++n) {
    for (std::uint16_t top : kTops) {
      std::vector<std::uint16_t> units(n);
      for (auto& unit : units) unit = static_cast<std::uint16_t>(rng() % (top + 1u));
      Vec bytes;
      for (std::uint16_t unit : units) {
        bytes.push_back(static_cast<std::uint8_t>(unit));
        bytes.push_back(static_cast<std::uint8_t>(unit >> 8));
      }
      const oracles::Utf16Text plain = oracles::utf16_text(bytes);
      const std::string where = "utf-16 text, n=" + std::to_string(n) + " up to " + std::to_string(top);
      for (auto edge : kEdges) {
        Guarded in(bytes, edge);
        const core::Utf16Scan scan = core::scan_utf16(in.span());
        check(scan.largest == plain.largest && scan.surrogates == plain.surrogates, "scan of " + where);
        if (scan.surrogates) continue;
        if (plain.largest < 0x100) {
          Guarded out(Vec(n), edge);
          core::narrow_utf16(in.span(), out.data());
          check(std::equal(units.begin(), units.end(), out.data()), "narrowed " + where);
        } else {
          Guarded out(Vec(2 * n), edge);
          std::vector<std::uint16_t> copied(n);
          core::copy_utf16(in.span(), reinterpret_cast<std::uint16_t*>(out.data()));
          std::memcpy(copied.data(), out.data(), 2 * n);
          check(copied == units, "copied " + where);
        }
      }
    }
  }
}

// ---------------------------------------------------------------- name IDs

void name_ids(std::mt19937_64& rng) {
  for (std::size_t n = 0; n <= 20; ++n) {
    Vec data(n);
    for (auto& b : data) b = static_cast<std::uint8_t>(rng());
    for (auto edge : kEdges) {
      Guarded g(data, edge);
      for (std::uint64_t at = 0; at <= n + 9; ++at) {
        auto id = core::read_name_id_at(g.span(), at);
        const bool whole = at + core::kNameIdRecordSize <= n;
        check(id.has_value() == whole, "read_name_id_at fits, n=" + std::to_string(n) + " at " + std::to_string(at));
        if (whole) {
          check(*id == oracles::little_endian(data.data() + at, 4), "read_name_id_at value at " + std::to_string(at));
        } else {
          check(id.error().kind() == core::ErrorKind::index && id.error().message() == "Buffer underflow reading name ID",
                "read_name_id_at error");
        }
      }
    }
  }
  check(!core::read_name_id_at({}, std::uint64_t(-1)), "read_name_id_at at 2**64 - 1");

  // Objects of every size around the record's; the index counts skipped objects.
  std::vector<Vec> objects;
  for (std::size_t n = 0; n <= 12; ++n) {
    objects.emplace_back(n);
    for (auto& b : objects.back()) b = static_cast<std::uint8_t>(rng());
  }
  std::shuffle(objects.begin(), objects.end(), rng);
  std::vector<std::unique_ptr<Guarded>> placed;
  std::vector<ByteSpan> views;
  for (std::size_t i = 0; i < objects.size(); ++i) {
    placed.push_back(std::make_unique<Guarded>(objects[i], kEdges[i % 2]));
    views.push_back(placed.back()->span());
  }
  struct ClassId {
    std::uint32_t name_id;
    std::uint64_t index;
  };
  std::vector<ClassId> ids;
  core::for_each_class_id(views, [&](std::uint32_t name_id, std::uint64_t index) {
    ids.push_back({name_id, index});
    return true;
  });
  check(ids.size() == core::class_id_count(views), "class_id_count against the records");
  std::size_t k = 0;
  bool same = true;
  for (std::size_t i = 0; i < objects.size(); ++i) {
    if (objects[i].size() < core::kNameIdRecordSize) continue;
    same = same && k < ids.size() && ids[k].index == i && ids[k].name_id == oracles::little_endian(objects[i].data(), 4);
    ++k;
  }
  check(same && k == ids.size(), "for_each_class_id against the records");
}

// ---------------------------------------------------------------- search

// Haystacks and patterns of every length around the vector widths, from a
// two-letter alphabet so that partial matches abound, the pattern sometimes
// planted at the very start or end; every kernel. Pattern sets of two and
// three (the pattern and its halves) through the same haystacks.
void search(std::mt19937_64& rng) {
  const auto kernels = testing::search_kernels();
  for (std::size_t n = 0; n <= 140; ++n) {
    for (std::size_t m = 0; m <= 34 && m <= n + 1; ++m) {
      Vec h(n), p(m);
      for (auto& b : h) b = static_cast<std::uint8_t>('a' + rng() % 2);
      for (auto& b : p) b = static_cast<std::uint8_t>('a' + rng() % 2);
      if (m <= n && rng() % 2) std::copy(p.begin(), p.end(), h.begin() + static_cast<std::ptrdiff_t>(rng() % 2 ? 0 : n - m));
      const Offsets expected = oracles::find_all(h, p);
      const auto half = p.begin() + static_cast<std::ptrdiff_t>(m / 2);
      const Vec front(p.begin(), half), back(half, p.end());
      const bool halves = oracles::occurs(h, front) || oracles::occurs(h, back);
      for (auto edge : kEdges) {
        Guarded gh(h, edge), gp(p, edge), gfront(front, edge), gback(back, edge);
        for (const auto& kernel : kernels) {
          const std::string what = std::string(", ") + kernel.name + ", n=" + std::to_string(n) + " m=" + std::to_string(m);
          check(testing::find_all(kernel, gh.span(), gp.span(), 0, 1 + (n + m) % 7) == expected, "guarded find_all" + what);
          const ByteSpan two[] = {gfront.span(), gback.span()}, three[] = {gp.span(), gfront.span(), gback.span()};
          check(core::PatternSet(two, kernel.kernel).occurs_in(gh.span()) == halves, "guarded pattern set of two" + what);
          check(core::PatternSet(three, kernel.kernel).occurs_in(gh.span()) == (halves || !expected.empty()),
                "guarded pattern set of three" + what);
        }
        const ByteSpan patterns[] = {gp.span()};
        check(core::contains_any(gh.span(), patterns) == !expected.empty(), "guarded contains_any");
        const ByteSpan objects[] = {gh.span(), gp.span()};
        Offsets matching;
        core::filter_objects(objects, patterns, matching);
        Offsets wanted;
        if (!expected.empty()) wanted.push_back(0);
        wanted.push_back(1);  // the pattern occurs in itself
        check(matching == wanted, "guarded filter_objects");
      }
    }
  }
}

// Haystacks long enough for the loops that load whole lines (the offsets'
// lines and the one after), of every length from there, patterns of random
// bytes so that their filter bytes lie anywhere from adjacent to more than a
// line apart, planted at the very end and somewhere before it; every kernel.
void search_whole_lines(std::mt19937_64& rng) {
  const auto kernels = testing::search_kernels();
  for (std::size_t n = 250; n <= 420; ++n) {
    for (const std::size_t m : {2uz, 3uz, 16uz, 40uz, 64uz, 65uz, 100uz}) {
      Vec h(n), p(m);
      for (auto& b : h) b = static_cast<std::uint8_t>(rng());
      for (auto& b : p) b = static_cast<std::uint8_t>(rng());
      std::copy(p.begin(), p.end(), h.end() - static_cast<std::ptrdiff_t>(m));
      std::copy(p.begin(), p.end(), h.begin() + static_cast<std::ptrdiff_t>(rng() % (n - m)));
      const Offsets expected = oracles::find_all(h, p);
      for (auto edge : kEdges) {
        Guarded gh(h, edge), gp(p, edge);
        for (const auto& kernel : kernels)
          check(testing::find_all(kernel, gh.span(), gp.span(), 0, 1 + n % 3) == expected,
                std::string("guarded find_all over whole lines, ") + kernel.name + ", n=" + std::to_string(n) +
                    " m=" + std::to_string(m));
      }
    }
  }
  // The filter bytes (the pattern's only ones that are not zero, 90 the
  // rarer) at every distance up to past a line, in either order, the
  // pattern once at the end and once at each offset of a line's worth.
  for (std::size_t gap = 1; gap <= 70; ++gap) {
    for (const bool rarer_first : {true, false}) {
      Vec p(gap + 1 + gap % 3, 0);
      p[rarer_first ? 0 : gap] = 0x90;
      p[rarer_first ? gap : 0] = rarer_first ? 0x91 : 'A';
      for (std::size_t at = 64; at < 128; ++at) {
        Vec h(400, 0);
        std::copy(p.begin(), p.end(), h.begin() + static_cast<std::ptrdiff_t>(at));
        std::copy(p.begin(), p.end(), h.end() - static_cast<std::ptrdiff_t>(p.size()));
        const Offsets expected{at, h.size() - p.size()};
        for (auto edge : kEdges) {
          Guarded gh(h, edge), gp(p, edge);
          for (const auto& kernel : kernels)
            check(testing::find_all(kernel, gh.span(), gp.span()) == expected,
                  std::string("guarded find_all, filter bytes apart, ") + kernel.name + ", gap " +
                      std::to_string(gap) + ", at " + std::to_string(at));
        }
      }
    }
  }
}

// ---------------------------------------------------------------- wildcard

// An output buffer as strict as the contract allows: each growth maps exactly
// the bytes asked for against an inaccessible page, keeps only the `used`
// bytes and fills the rest with a poison, so that a write past the capacity
// ends the process and bytes the decoder counted as kept but did not say so
// are lost, failing the comparison with the reference.
class GuardedOutput final : public core::OutputBuffer {
 public:
  explicit GuardedOutput(std::size_t reserve) { place(0, reserve); }
  GuardedOutput(const GuardedOutput&) = delete;
  GuardedOutput& operator=(const GuardedOutput&) = delete;
  void grow(std::size_t used, std::size_t needed) override {
    check(used <= capacity, "wildcard grow keeps no more than it has");
    if (needed > capacity) place(used, needed);
  }

 private:
  void place(std::size_t used, std::size_t needed) {
    Vec kept(needed, 0xA5);
    if (used != 0) std::memcpy(kept.data(), data, std::min(used, needed));
    memory_ = std::make_unique<Guarded>(kept, Guarded::Edge::end);
    data = reinterpret_cast<std::uint8_t*>(memory_->chars());
    capacity = needed;
  }
  std::unique_ptr<Guarded> memory_;
};

// Decodes `in`, placed against an inaccessible page, with every kernel the
// processor runs, each into a guarded output that starts with `reserve`
// bytes: each gives the reference's output, or fails where it does.
void check_guarded_kernels(const Vec& in, std::size_t reserve, const std::string& what) {
  const auto expected = oracles::wildcard_decode(in);
  Guarded input(in, Guarded::Edge::end);
  for (const auto& kernel : testing::wildcard_kernels()) {
    GuardedOutput out(reserve);
    const auto size = core::wildcard_decompress(input.span(), out, kernel.path);
    const bool same = expected ? size && *size == expected->size() &&
                                     std::equal(expected->begin(), expected->end(), out.data)
                               : !size && size.error().message() == "Unexpected end of stream after 0xFF";
    check(same, what + " " + kernel.name);
  }
}

// Streams of every kind of token, of lengths around the 64-byte windows, the
// lookahead and the 1024-byte chunks, placed against an inaccessible page and
// decoded by every decoder the processor runs into buffers that start empty, tight or as
// reserved: every output equals the reference's, truncation errors included.
void wildcard(std::mt19937_64& rng) {
  std::vector<std::size_t> lengths;
  for (std::size_t base : {0u, 64u, 128u, 130u, 194u, 1024u, 1088u, 1154u, 2048u, 2120u, 2178u, 3144u, 4096u})
    for (std::size_t d = 0; d < 7; ++d)
      if (base + d >= 3) lengths.push_back(base + d - 3);
  for (int k = 0; k < 40; ++k) lengths.push_back(rng() % 6000);
  for (std::size_t n : lengths) {
    for (unsigned control_percent : {0u, 1u, 3u, 30u, 100u}) {
      Vec in(n);
      for (auto& x : in) {
        const bool control = rng() % 100 < control_percent;
        x = static_cast<std::uint8_t>(control ? 0xF0 + rng() % 16 : rng() % 0xF0);
      }
      if (control_percent == 100 && n % 2 == 0) std::fill(in.begin(), in.end(), 0xFE);  // the most output per byte
      const auto expected = oracles::wildcard_decode(in);
      for (std::size_t reserve : {std::size_t{0}, expected ? expected->size() : 0, core::wildcard_reserve(in)}) {
        check_guarded_kernels(in, reserve, "guarded wildcard n=" + std::to_string(n) + " control%=" +
                                               std::to_string(control_percent) + " reserve=" + std::to_string(reserve));
      }
    }
  }
}

// Streams of literals, F0 x and F1 x alone (no zero runs, no FFs), whose
// last token's data byte may fall on every place around the ends of windows
// and chunks, the input's last window included: at every length from 60 to
// 300 and around the 1024-byte chunks.
void wildcard_without_events(std::mt19937_64& rng) {
  std::vector<std::size_t> lengths;
  for (std::size_t n = 60; n <= 300; ++n) lengths.push_back(n);
  for (std::size_t n = 1020; n <= 1220; ++n) lengths.push_back(n);
  for (std::size_t n : lengths) {
    for (int round = 0; round < 3; ++round) {
      Vec in;
      while (in.size() < n) {
        if (rng() % 4 != 0) {
          in.push_back(static_cast<std::uint8_t>(rng() % 0xF0));
        } else {
          in.push_back(static_cast<std::uint8_t>(0xF0 + rng() % 2));
          in.push_back(static_cast<std::uint8_t>(rng() % 2 ? 0xF0 + rng() % 16 : rng()));
        }
      }
      in.resize(n);
      // A token whose data byte is the first byte of the last window.
      if (round == 0 && n >= 66) in[n - 65] = 0xF1, in[n - 64] = 0xF5;
      // A first chunk of literals alone, after which the buffer holds no
      // more than it made: the next chunk grows it.
      if (round == 1) std::fill(in.begin(), in.begin() + static_cast<std::ptrdiff_t>(std::min<std::size_t>(n, 1024)), 'a');
      check_guarded_kernels(in, 0, "guarded wildcard without events n=" + std::to_string(n));
    }
  }
}

// A chunk with one token, after which the next chunk may be decoded one
// token at a time; in that chunk, a last window that starts on its last
// byte and ends in a token, in streams that end at every length around the
// farthest the decoder may read; and zero runs up to that window, which
// then holds literals and a token: the most output such a chunk can make.
void wildcard_after_few_tokens() {
  constexpr std::size_t kSecondChunk = 1024, kThirdChunk = 2048;
  for (bool zero_runs : {false, true}) {
    for (std::size_t n = kThirdChunk + 50; n <= kThirdChunk + 90; ++n) {
      Vec in(n, 'b');
      in[100] = 0xF3;
      // Either way the next window starts at the chunk's last byte.
      if (zero_runs)
        std::fill(in.begin() + kSecondChunk, in.begin() + kThirdChunk - 1, 0xFE);
      else
        in[kThirdChunk - 2] = 0xF2;
      if (n > kThirdChunk + 62) in[kThirdChunk + 62] = 0xFE;
      check_guarded_kernels(in, 0, "guarded wildcard after few tokens n=" + std::to_string(n) +
                                       (zero_runs ? " with zero runs" : ""));
    }
  }
}

// Windows dense with tokens that take data bytes, whose data bytes are
// control bytes too (FF 41 F0 41 F0 41 ...: the F0s are data, then leaders):
// a first token at each of the first offsets, then one kind of unit
// repeated, so that the pattern fills whole windows, where finding the
// leaders from bit masks is hardest.
void wildcard_dense_leaders(std::mt19937_64& rng) {
  const Vec firsts[] = {{}, {0xFF, 0x41}, {0xFF, 0xF1}, {0xFF, 0x41, 0xF0}, {0xFF, 0xF0, 0x41}, {0xFF, 0xF1, 0xFF}, {0xFF, 0xFF, 0xFF},
                        {0xF1, 0xFF}, {0xF0, 0xF0}, {0xF1, 0xF0}, {0x41}};
  const Vec units[] = {{0xF0, 0x41}, {0xF1, 0x41}, {0xF0, 0xF0}, {0xF1, 0xF1}, {0xFF, 0x41, 0x42}, {0xFF, 0xF0, 0x41},
                       {0xFF, 0x41, 0xF0}, {0xFF, 0xFF, 0xF1}, {0xF0, 0xFF}, {0xF1, 0xFF}, {0xF0, 0x41, 0xF1, 0xF0}};
  for (const Vec& first : firsts) {
    for (const Vec& unit : units) {
      for (std::size_t offset = 0; offset < 4; ++offset) {
        for (std::size_t n : {64u, 130u, 200u, 1100u, 2300u}) {
          Vec in(offset, 0x41);
          in.insert(in.end(), first.begin(), first.end());
          while (in.size() < n) in.insert(in.end(), unit.begin(), unit.end());
          if (rng() % 2) in[rng() % in.size()] = static_cast<std::uint8_t>(0xF0 + rng() % 16);  // one token changed
          check_guarded_kernels(in, core::wildcard_reserve(in), "dense leaders: " + std::to_string(in.size()) +
                                                                    " bytes from offset " + std::to_string(offset));
        }
      }
    }
  }
}

// A ByteBuffer grown from every fill level keeps exactly what was used, and
// its capacity reaches what was asked and at least doubles.
void byte_buffer_growth() {
  for (std::size_t reserve : {0u, 1u, 2u, 7u, 64u}) {
    for (std::size_t used = 0; used <= reserve; ++used) {
      for (std::size_t needed : {reserve, reserve + 1, 3 * reserve + 5}) {
        core::ByteBuffer buffer(reserve);
        check(buffer.capacity >= reserve, "ByteBuffer holds what it reserves");
        for (std::size_t i = 0; i < used; ++i) buffer.data[i] = static_cast<std::uint8_t>(0x40 + i);
        buffer.grow(used, needed);
        bool kept = true;
        for (std::size_t i = 0; i < used; ++i) kept = kept && buffer.data[i] == static_cast<std::uint8_t>(0x40 + i);
        const std::size_t least = needed <= reserve ? reserve : std::max(needed, 2 * reserve);
        check(kept && buffer.capacity >= least, "ByteBuffer growth from " + std::to_string(used) + " of " +
                                                    std::to_string(reserve) + " to " + std::to_string(needed));
      }
    }
  }
}
}  // namespace

int main() {
  std::mt19937_64 rng(20261218);
  ascii_check();
  text_forms(rng);
  utf16_forms(rng);
  name_ids(rng);
  search(rng);
  search_whole_lines(rng);
  wildcard(rng);
  wildcard_without_events(rng);
  wildcard_dense_leaders(rng);
  wildcard_after_few_tokens();
  byte_buffer_growth();
  return tolvern::testing::finish("core_bounds_test");
}
