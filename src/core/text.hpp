// Text forms of raw bytes: the hyphenated identifier (UUID) text and the
// spaced uppercase hexadecimal dump. Both write ASCII into a caller's buffer.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/byte_span.hpp"
#include "core/error.hpp"

namespace tolvern::core {

constexpr std::size_t kUuidBytes = 16;
constexpr std::size_t kUuidTextLength = 36;

// True when every byte is below 0x80, so the bytes are already their own text.
bool is_ascii(ByteSpan bytes) noexcept;

// 16 bytes in stored order as 8-4-4-4-12 lowercase digits; writes 36 chars.
void format_uuid(const std::uint8_t* bytes, char* out) noexcept;

// Number of chars of the hexadecimal dump of `count` bytes: 3 * count - 1, or 0.
constexpr std::uint64_t hex_text_length(std::uint64_t count) noexcept { return count == 0 ? 0 : 3 * count - 1; }
// "0A FF 00": each byte as two uppercase digits, separated by single spaces.
void format_hex(ByteSpan bytes, char* out) noexcept;

}  // namespace tolvern::core
