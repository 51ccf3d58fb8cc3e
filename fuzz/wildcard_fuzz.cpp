// Fuzz target: the wildcard decoder against a plain byte-at-a-time decoder.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <vector>

#include "bulk/wildcard.hpp"

namespace {

// The token table, one byte at a time; nullopt for a framed pair cut short.
std::optional<std::vector<std::uint8_t>> reference(const std::uint8_t* in, std::size_t n) {
  std::vector<std::uint8_t> out;
  for (std::size_t i = 0; i < n;) {
    std::uint8_t c = in[i++];
    if (c < 0xF0) {
      out.push_back(c);
    } else if (c == 0xF0) {
      if (i < n) out.push_back(in[i++]);
    } else if (c == 0xF1) {
      if (i < n) {
        std::uint8_t x = in[i++];
        out.push_back(0xF0 | (x >> 4));
        out.push_back(0xF0 | (x & 0x0F));
      }
    } else if (c == 0xFF) {
      if (n - i < 2) return std::nullopt;
      const std::uint8_t framed[] = {0, 0, 0, in[i], 0, 0, 0, in[i + 1], 0, 0, 0};
      out.insert(out.end(), framed, framed + sizeof framed);
      i += 2;
    } else {
      out.insert(out.end(), c & 0x0F, 0);
    }
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto expected = reference(data, size);
  auto decoded = tolvern::bulk::wildcard_decompress(tolvern::Bytes(data, size));
  if (expected.has_value() != decoded.has_value()) std::abort();
  if (!decoded) {
    if (decoded.error().message != "Unexpected end of stream after 0xFF") std::abort();
    return 0;
  }
  if (decoded->size() != expected->size()) std::abort();
  if (!expected->empty() && std::memcmp(decoded->data(), expected->data(), expected->size()) != 0) std::abort();
  return 0;
}
