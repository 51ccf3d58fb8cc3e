// Fuzz target: the pattern searches against a naive search at every offset.
// Input: one byte giving the pattern length, the pattern, then the data.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <span>
#include <vector>

#include "bulk/search.hpp"

namespace {

using tolvern::Bytes;

bool occurs_at(Bytes data, Bytes pattern, std::size_t at) {
  return pattern.empty() || std::memcmp(data.data() + at, pattern.data(), pattern.size()) == 0;
}

std::vector<std::uint64_t> naive_find_all(Bytes data, Bytes pattern) {
  std::vector<std::uint64_t> found;
  if (pattern.size() > data.size()) return found;
  for (std::size_t at = 0; at + pattern.size() <= data.size(); ++at) {
    if (occurs_at(data, pattern, at)) found.push_back(at);
  }
  return found;
}

bool naive_occurs(Bytes data, Bytes pattern) { return !naive_find_all(data, pattern).empty(); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* input, std::size_t size) {
  if (size == 0) return 0;
  std::size_t length = std::min<std::size_t>(input[0] % 40, size - 1);
  Bytes pattern(input + 1, length);
  Bytes data(input + 1 + length, size - 1 - length);

  std::vector<std::uint64_t> found;
  tolvern::bulk::find_all(data, pattern, found);
  if (found != naive_find_all(data, pattern)) std::abort();

  // The data cut into objects at every 0x00 byte; patterns: the pattern and its halves.
  std::vector<Bytes> objects;
  std::size_t start = 0;
  for (std::size_t i = 0; i <= data.size(); ++i) {
    if (i == data.size() || data[i] == 0) {
      objects.push_back(data.subspan(start, i - start));
      start = i + 1;
    }
  }
  const Bytes patterns[] = {pattern.subspan(length / 2), pattern, pattern.first(length / 2)};
  std::span<const Bytes> some(patterns, input[0] % 4);

  bool any = false;
  for (Bytes p : some) any = any || naive_occurs(data, p);
  if (tolvern::bulk::contains_any(data, some) != any) std::abort();

  std::vector<std::uint64_t> matching, expected;
  tolvern::bulk::filter_objects(objects, some, matching);
  for (std::size_t i = 0; i < objects.size(); ++i) {
    for (Bytes p : some) {
      if (naive_occurs(objects[i], p)) {
        expected.push_back(i);
        break;
      }
    }
  }
  if (matching != expected) std::abort();
  return 0;
}
