// Text forms of raw bytes: the hyphenated identifier (UUID) text and the
// spaced uppercase hexadecimal dump. Both write ASCII into a caller's buffer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "core/byte_span.hpp"
#include "core/error.hpp"

namespace tolvern::core {

// is_ascii for texts of more than 16 bytes.
bool is_long_ascii(ByteSpan bytes) noexcept;

constexpr std::size_t kUuidBytes = 16;
constexpr std::size_t kUuidTextLength = 36;

// True when every byte is below 0x80, so the bytes are already their own text.
// Inline for the short texts most strings are: two overlapping loads, no loop.
inline bool is_ascii(ByteSpan bytes) noexcept {
  constexpr std::uint64_t kHighBits = 0x8080808080808080u;
  const std::uint8_t* p = bytes.data();
  const std::size_t n = bytes.size();
  if (n >= 8) {
    if (n > 16) return is_long_ascii(bytes);
    std::uint64_t first, last;
    std::memcpy(&first, p, 8);
    std::memcpy(&last, p + n - 8, 8);
    return ((first | last) & kHighBits) == 0;
  }
  if (n >= 4) {
    std::uint32_t first, last;
    std::memcpy(&first, p, 4);
    std::memcpy(&last, p + n - 4, 4);
    return ((first | last) & kHighBits) == 0;
  }
  return n == 0 || ((p[0] | p[n / 2] | p[n - 1]) & 0x80) == 0;
}

// What a text of UTF-16 units (two bytes each, low byte first) needs of a
// str. Without a surrogate each unit is its own character, and the largest
// sets how wide the str stores them.
struct Utf16Scan {
  bool surrogates = false;  // a unit from D800 to DFFF, which only a decoder can pair or replace
  std::uint16_t largest = 0;
};
Utf16Scan scan_utf16(ByteSpan units) noexcept;

// The characters of surrogate-free `units`: each unit's low byte (all below
// 256), or each unit in native order.
void narrow_utf16(ByteSpan units, std::uint8_t* out) noexcept;
void copy_utf16(ByteSpan units, std::uint16_t* out) noexcept;

// 16 bytes in stored order as 8-4-4-4-12 lowercase digits; writes 36 chars.
void format_uuid(const std::uint8_t* bytes, char* out) noexcept;

// Number of chars of the hexadecimal dump of `count` bytes: 3 * count - 1, or 0.
constexpr std::uint64_t hex_text_length(std::uint64_t count) noexcept { return count == 0 ? 0 : 3 * count - 1; }
// "0A FF 00": each byte as two uppercase digits, separated by single spaces.
void format_hex(ByteSpan bytes, char* out) noexcept;

}  // namespace tolvern::core
