// Fuzz target: the wildcard decoder's kernels (every one this processor
// runs) against a plain byte-at-a-time decoder.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "core/wildcard.hpp"
#include "kernels.hpp"
#include "oracles.hpp"

// The plain decoder runs once per input; each kernel must then match it on success or failure,
// length and bytes.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const auto kernels = tolvern::testing::wildcard_kernels();
  [[maybe_unused]] static const bool reported = tolvern::testing::report_kernels("wildcard_fuzz");
  auto expected = tolvern::oracles::wildcard_decode({data, size});
  for (const auto& kernel : kernels) {
    // A new buffer for each kernel, so bytes left by one cannot hide a wrong output from the next.
    tolvern::core::ByteBuffer out(tolvern::core::wildcard_reserve({data, size}));
    auto decoded = tolvern::core::wildcard_decompress(tolvern::core::ByteSpan(data, size), out, kernel.path);
    if (expected.has_value() != decoded.has_value()) std::abort();
    if (!decoded) {
      if (decoded.error().message() != "Unexpected end of stream after 0xFF") std::abort();
      continue;
    }
    // Compared before the bytes, since memcmp below reads the expected size from both sides.
    if (*decoded != expected->size()) std::abort();
    // An empty result may have a null data pointer, which memcmp must not be given.
    if (!expected->empty() && std::memcmp(out.data, expected->data(), expected->size()) != 0) std::abort();
  }
  return 0;
}
