// Fuzz target: the wildcard decoders (every path this processor runs) against
// a plain byte-at-a-time decoder.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "core/wildcard.hpp"
#include "oracles.hpp"
#include "wildcard_paths.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto expected = tolvern::oracles::wildcard_decode({data, size});
  for (auto path : tolvern::testing::runnable_wildcard_paths()) {
    tolvern::core::ByteBuffer out(tolvern::core::wildcard_reserve({data, size}));
    auto decoded = tolvern::core::wildcard_decompress(tolvern::core::ByteSpan(data, size), out, path);
    if (expected.has_value() != decoded.has_value()) std::abort();
    if (!decoded) {
      if (decoded.error().message != "Unexpected end of stream after 0xFF") std::abort();
      continue;
    }
    if (*decoded != expected->size()) std::abort();
    if (!expected->empty() && std::memcmp(out.data, expected->data(), expected->size()) != 0) std::abort();
  }
  return 0;
}
