/*
 * Writes bytes as hexadecimal text, dashed lower case for UUIDs and spaced upper case for dumps,
 * into buffers the caller must have sized.
 */
#include "reader/text.hpp"

namespace tolvern::reader {

void format_uuid(const std::uint8_t* bytes, char* out) noexcept {
  static constexpr char digits[] = "0123456789abcdef";
  for (std::size_t i = 0; i < kUuidBytes; ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) *out++ = '-';
    *out++ = digits[bytes[i] >> 4];
    *out++ = digits[bytes[i] & 0x0F];
  }
}

void format_hex(Bytes bytes, char* out) noexcept {
  static constexpr char digits[] = "0123456789ABCDEF";
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    // No space leads, so n bytes take 3n - 1 characters, and none when empty.
    if (i != 0) *out++ = ' ';
    *out++ = digits[bytes[i] >> 4];
    *out++ = digits[bytes[i] & 0x0F];
  }
}

}  // namespace tolvern::reader
