// Name IDs read straight from raw buffers: the first word of the 8-byte
// name-ID record (name_id, then a word that is always zero).
#pragma once

#include <cstdint>
#include <cstring>
#include <span>
#include <vector>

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
    return fail(ErrorKind::index, "Buffer underflow reading name ID");
  }
  return load_name_id(data.data() + position);
}

struct ClassId {
  std::uint32_t name_id;
  std::uint64_t index;  // the object's place in the list, counting skipped ones
};

// The name ID at the start of every object that holds a whole record; shorter ones are skipped.
inline std::vector<ClassId> batch_extract_class_ids(std::span<const ByteSpan> objects) {
  std::vector<ClassId> ids;
  for (std::size_t i = 0; i < objects.size(); ++i) {
    if (objects[i].size() < kNameIdRecordSize) continue;
    if (ids.empty()) ids.reserve(4);
    ids.push_back({load_name_id(objects[i].data()), i});
  }
  return ids;
}

}  // namespace tolvern::core
