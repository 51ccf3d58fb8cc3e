// Fuzz target: the pattern searches, through every kernel this processor runs,
// against a naive search at every offset.
// Input: one byte whose low nibble is the number of patterns (0 to 15) and
// whose high bit puts the pool at the data's start; the pool of 32 bytes; two
// bytes per pattern, its start in the pool (0 to 31) and its length (0 to 15,
// cut at the pool's end), so that patterns share prefixes, overlap, repeat and
// may be empty or a single byte; then the data.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <vector>

#include "core/search.hpp"
#include "kernels.hpp"
#include "oracles.hpp"

namespace {

using tolvern::core::ByteSpan;
namespace core = tolvern::core;
namespace oracles = tolvern::oracles;

constexpr std::size_t kPool = 32;

bool naive_any(ByteSpan haystack, std::span<const ByteSpan> patterns) {
  return std::ranges::any_of(patterns, [&](ByteSpan p) { return oracles::occurs(haystack, p); });
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* input, std::size_t size) {
  static const auto kernels = tolvern::testing::search_kernels();
  [[maybe_unused]] static const bool reported = tolvern::testing::report_kernels("search_fuzz");
  if (size == 0) return 0;
  const std::size_t count = input[0] & 0x0F;
  const bool pool_in_data = input[0] & 0x80;
  if (size < 1 + kPool + 2 * count) return 0;
  const ByteSpan pool(input + 1, kPool);
  std::vector<ByteSpan> patterns;
  for (std::size_t i = 0; i < count; ++i) {
    const std::size_t start = input[1 + kPool + 2 * i] % kPool, length = input[2 + kPool + 2 * i] % 16;
    patterns.push_back(pool.subspan(start, std::min(length, kPool - start)));
  }
  const std::size_t header = 1 + kPool + 2 * count;
  const ByteSpan data = pool_in_data ? ByteSpan(input + 1, size - 1) : ByteSpan(input + header, size - header);

  for (const auto& kernel : kernels) {
    for (ByteSpan p : patterns)
      if (tolvern::testing::find_all(kernel, data, p, 0, 1 + size % 7) != oracles::find_all(data, p)) std::abort();
    if (core::PatternSet(patterns, kernel.kernel).occurs_in(data) != naive_any(data, patterns)) std::abort();
  }

  // The data cut into objects at every 0x00 byte.
  std::vector<ByteSpan> objects;
  std::size_t start = 0;
  for (std::size_t i = 0; i <= data.size(); ++i) {
    if (i == data.size() || data[i] == 0) {
      objects.push_back(data.subspan(start, i - start));
      start = i + 1;
    }
  }
  if (core::contains_any(data, patterns) != naive_any(data, patterns)) std::abort();
  std::vector<std::uint64_t> matching, expected;
  core::filter_objects(objects, patterns, matching);
  for (std::size_t i = 0; i < objects.size(); ++i)
    if (naive_any(objects[i], patterns)) expected.push_back(i);
  if (matching != expected) std::abort();
  return 0;
}
