// Fuzz target: the pattern searches (every kernel this processor runs)
// against a naive search at every offset.
// Input: one byte giving the pattern length, the pattern, then the data.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <span>
#include <vector>

#include "core/search.hpp"
#include "kernels.hpp"
#include "oracles.hpp"

using tolvern::core::ByteSpan;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* input, std::size_t size) {
  static const auto kernels = tolvern::testing::search_kernels();
  [[maybe_unused]] static const bool reported = tolvern::testing::report_kernels("search_fuzz");
  if (size == 0) return 0;
  std::size_t length = std::min<std::size_t>(input[0] % 40, size - 1);
  ByteSpan pattern(input + 1, length);
  ByteSpan data(input + 1 + length, size - 1 - length);

  const std::vector<std::uint64_t> expected_offsets = tolvern::oracles::find_all(data, pattern);
  for (const auto& kernel : kernels)
    if (tolvern::testing::find_all(kernel, data, pattern) != expected_offsets) std::abort();

  // The data cut into objects at every 0x00 byte; patterns: the pattern and its halves.
  std::vector<ByteSpan> objects;
  std::size_t start = 0;
  for (std::size_t i = 0; i <= data.size(); ++i) {
    if (i == data.size() || data[i] == 0) {
      objects.push_back(data.subspan(start, i - start));
      start = i + 1;
    }
  }
  const ByteSpan patterns[] = {pattern.subspan(length / 2), pattern, pattern.first(length / 2)};
  std::span<const ByteSpan> some(patterns, input[0] % 4);

  bool any = false;
  for (ByteSpan p : some) any = any || tolvern::oracles::occurs(data, p);
  if (tolvern::core::contains_any(data, some) != any) std::abort();

  std::vector<std::uint64_t> matching, expected;
  tolvern::core::filter_objects(objects, some, matching);
  for (std::size_t i = 0; i < objects.size(); ++i) {
    for (ByteSpan p : some) {
      if (tolvern::oracles::occurs(objects[i], p)) {
        expected.push_back(i);
        break;
      }
    }
  }
  if (matching != expected) std::abort();
  return 0;
}
