/*
 * Tests bytes for ASCII and writes them as hexadecimal text, with no terminating null, into
 * buffers the caller has sized.
 */
#include "core/text.hpp"

#include <cstring>

namespace tolvern::core {

bool is_long_ascii(ByteSpan bytes) noexcept {
  constexpr std::uint64_t kHighBits = 0x8080808080808080u;
  std::size_t i = 0;
  std::uint64_t seen = 0;
  for (; i + 8 <= bytes.size(); i += 8) {  // eight bytes at a time
    std::uint64_t word;
    std::memcpy(&word, bytes.data() + i, 8);
    seen |= word;
  }
  // A leftover byte lands in the low eight bits of seen, which the mask also tests.
  for (; i < bytes.size(); ++i) seen |= bytes[i];
  return (seen & kHighBits) == 0;
}

void format_uuid(const std::uint8_t* bytes, char* out) noexcept {
  static constexpr char digits[] = "0123456789abcdef";
  for (std::size_t i = 0; i < kUuidBytes; ++i) {
    // At two digits a byte, the hyphens follow digits 8, 12, 16 and 20.
    if (i == 4 || i == 6 || i == 8 || i == 10) *out++ = '-';
    *out++ = digits[bytes[i] >> 4];
    *out++ = digits[bytes[i] & 0x0F];
  }
}

void format_hex(ByteSpan bytes, char* out) noexcept {
  static constexpr char digits[] = "0123456789ABCDEF";
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    // Written before each later byte, so no space trails.
    if (i != 0) *out++ = ' ';
    *out++ = digits[bytes[i] >> 4];
    *out++ = digits[bytes[i] & 0x0F];
  }
}

}  // namespace tolvern::core
