/*
 * Construction copies the bytes, so the caller's may go afterwards.
 */
#include "core/cursor.hpp"

namespace tolvern::core {

Cursor::Cursor(ByteSpan data)
    : data_(std::make_unique_for_overwrite<std::uint8_t[]>(data.size())), size_(data.size()) {
  // An empty span may be null, which memcpy forbids.
  if (!data.empty()) std::memcpy(data_.get(), data.data(), data.size());
}

}  // namespace tolvern::core
