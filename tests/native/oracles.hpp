// Plain reference implementations that the native tests, the fuzz targets and
// the core benchmark compare the core against: the wildcard token table read
// one byte at a time, a search that compares at every offset, UTF-16 units
// looked at one by one, and the little-endian value of a run of bytes built
// from shifts.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "core/byte_span.hpp"

namespace tolvern::oracles {

// The decoded stream, or nullopt for a framed pair (FF) cut short. A trailing
// F0 or F1 without its data byte produces nothing.
inline std::optional<std::vector<std::uint8_t>> wildcard_decode(core::ByteSpan in) {
  std::vector<std::uint8_t> out;
  const std::size_t n = in.size();
  for (std::size_t i = 0; i < n;) {
    const std::uint8_t c = in[i++];
    if (c < 0xF0) {
      out.push_back(c);
    } else if (c == 0xF0) {
      if (i < n) out.push_back(in[i++]);
    } else if (c == 0xF1) {
      if (i < n) {
        const std::uint8_t x = in[i++];
        out.push_back(static_cast<std::uint8_t>(0xF0 | x >> 4));
        out.push_back(static_cast<std::uint8_t>(0xF0 | (x & 0x0F)));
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

// Every offset p >= start where pattern equals haystack[p..p+M), ascending;
// an empty pattern occurs at every offset up to the haystack's size.
inline std::vector<std::uint64_t> find_all(core::ByteSpan haystack, core::ByteSpan pattern, std::size_t start = 0) {
  std::vector<std::uint64_t> out;
  for (std::size_t p = start; p + pattern.size() <= haystack.size(); ++p) {
    bool equal = true;
    for (std::size_t j = 0; j < pattern.size() && equal; ++j) equal = haystack[p + j] == pattern[j];
    if (equal) out.push_back(p);
  }
  return out;
}

inline bool occurs(core::ByteSpan haystack, core::ByteSpan pattern) { return !find_all(haystack, pattern).empty(); }

// UTF-16 units (two bytes each, low byte first), the largest of them and
// whether any is a surrogate (D800 to DFFF).
struct Utf16Text {
  std::vector<std::uint16_t> units;
  std::uint16_t largest = 0;
  bool surrogates = false;
};

inline Utf16Text utf16_text(core::ByteSpan bytes) {
  Utf16Text text;
  for (std::size_t i = 0; i + 1 < bytes.size(); i += 2) {
    const auto unit = static_cast<std::uint16_t>(bytes[i] | bytes[i + 1] << 8);
    text.units.push_back(unit);
    if (unit > text.largest) text.largest = unit;
    if (unit >= 0xD800 && unit <= 0xDFFF) text.surrogates = true;
  }
  return text;
}

// The unsigned little-endian value of bytes[0..width), whatever the host's byte order.
inline std::uint64_t little_endian(const std::uint8_t* bytes, std::size_t width) {
  std::uint64_t value = 0;
  for (std::size_t i = width; i-- > 0;) value = value << 8 | bytes[i];
  return value;
}

}  // namespace tolvern::oracles
