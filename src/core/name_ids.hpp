// Name IDs read straight from raw buffers: the first word of the 8-byte
// name-ID record (name_id, then a word that is always zero).
#pragma once

#include <cstdint>
#include <cstring>
#include <span>

#include "core/byte_span.hpp"
#include "core/error.hpp"

namespace tolvern::core {

constexpr std::uint64_t kNameIdRecordSize = 8;

inline std::uint32_t load_name_id(const std::uint8_t* at) noexcept {
  return std::uint32_t{at[0]} | std::uint32_t{at[1]} << 8 | std::uint32_t{at[2]} << 16 | std::uint32_t{at[3]} << 24;
}

// The name ID of the record at `position`; the whole record must lie inside `data`.
inline Result<std::uint32_t> read_name_id_at(ByteSpan data, std::uint64_t position) {
  if (position > data.size() || data.size() - position < kNameIdRecordSize) {
    return fail(Error::Cause::name_id_underflow);
  }
  return load_name_id(data.data() + position);
}

// How many of `objects` hold a whole name-ID record (the others are skipped).
inline std::size_t class_id_count(std::span<const ByteSpan> objects) {
  std::size_t count = 0;
  for (ByteSpan object : objects) count += object.size() >= kNameIdRecordSize;
  return count;
}

// Calls `each(name_id, index)` for every object that holds a whole record, in
// order, with its place in the list (counting skipped ones), while `each`
// returns true; returns false when `each` stopped it.
template <class Each>
bool for_each_class_id(std::span<const ByteSpan> objects, Each each) {
  for (std::size_t i = 0; i < objects.size(); ++i) {
    if (objects[i].size() < kNameIdRecordSize) continue;
    if (!each(load_name_id(objects[i].data()), std::uint64_t{i})) return false;
  }
  return true;
}

}  // namespace tolvern::core
