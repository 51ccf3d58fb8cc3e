/*
 * Scans bytes for ASCII and UTF-16 content, and writes UTF-16 units, UUIDs and hex dumps into
 * buffers the caller has sized. The result of scan_utf16 tells whether narrow_utf16 would lose
 * anything, as that one drops high bytes unchecked. The writers neither check room nor add a
 * terminating null. Both formatters copy digits from one table built at compile time.
 */
#include "core/text.hpp"

#include <algorithm>
#include <bit>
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
  // The last 0 to 7 bytes land in the low byte of `seen`, whose bit 7 is also in the mask.
  for (; i < bytes.size(); ++i) seen |= bytes[i];
  return (seen & kHighBits) == 0;
}

namespace {

std::uint16_t utf16_unit(const std::uint8_t* units, std::size_t i) noexcept {
  return static_cast<std::uint16_t>(units[2 * i] | units[2 * i + 1] << 8);
}

}  // namespace

Utf16Scan scan_utf16(ByteSpan units) noexcept {
  Utf16Scan scan;
  // Halving the size leaves an odd last byte unread.
  for (std::size_t i = 0; i < units.size() / 2; ++i) {
    const std::uint16_t unit = utf16_unit(units.data(), i);
    scan.largest = std::max(scan.largest, unit);
    // The top five bits decide: 0xDC00 & 0xF800 is 0xD800, but 0xE000 keeps 0xE000.
    scan.surrogates |= (unit & 0xF800) == 0xD800;
  }
  return scan;
}

void narrow_utf16(ByteSpan units, std::uint8_t* out) noexcept {
  for (std::size_t i = 0; i < units.size() / 2; ++i) out[i] = units[2 * i];
}

void copy_utf16(ByteSpan units, std::uint16_t* out) noexcept {
  if constexpr (std::endian::native == std::endian::little) {
    std::memcpy(out, units.data(), units.size() / 2 * 2);
    return;
  }
  for (std::size_t i = 0; i < units.size() / 2; ++i) out[i] = utf16_unit(units.data(), i);
}

namespace {

// Each byte's two digits, high nibble first, in both cases: a byte costs one
// load and one two-byte store, where digit by digit it took two of each.
struct DigitPairs {
  char lower[256][2];
  char upper[256][2];
};

constexpr DigitPairs make_digit_pairs() {
  constexpr char lower[] = "0123456789abcdef";
  constexpr char upper[] = "0123456789ABCDEF";
  DigitPairs pairs{};
  for (int byte = 0; byte < 256; ++byte) {
    // Byte 0x3A gives '3' from the shift and 'a' from the mask.
    pairs.lower[byte][0] = lower[byte >> 4];
    pairs.lower[byte][1] = lower[byte & 0x0F];
    pairs.upper[byte][0] = upper[byte >> 4];
    pairs.upper[byte][1] = upper[byte & 0x0F];
  }
  return pairs;
}

constexpr DigitPairs kDigitPairs = make_digit_pairs();

}  // namespace

void format_uuid(const std::uint8_t* bytes, char* out) noexcept {
  // Where each byte's digits start in 8-4-4-4-12.
  static constexpr std::uint8_t kStarts[kUuidBytes] = {0, 2, 4, 6, 9, 11, 14, 16, 19, 21, 24, 26, 28, 30, 32, 34};
  // Byte 4 starts at 9, not 8, leaving out[8] for the first hyphen.
  for (std::size_t i = 0; i < kUuidBytes; ++i) std::memcpy(out + kStarts[i], kDigitPairs.lower[bytes[i]], 2);
  out[8] = out[13] = out[18] = out[23] = '-';
}

void format_hex(ByteSpan bytes, char* out) noexcept {
  if (bytes.empty()) return;
  std::memcpy(out, kDigitPairs.upper[bytes[0]], 2);
  for (std::size_t i = 1; i < bytes.size(); ++i) {
    // Byte 1 puts its space at 2 and its digits at 3 and 4, so no space trails the last byte.
    out[3 * i - 1] = ' ';
    std::memcpy(out + 3 * i, kDigitPairs.upper[bytes[i]], 2);
  }
}

}  // namespace tolvern::core
