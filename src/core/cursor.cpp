/*
 * Holds the slow path of a failed bounds check and the copy that a cursor reads from.
 */
#include "core/cursor.hpp"

#include <string>

namespace tolvern::core {

std::unexpected<Error> underflow(std::uint64_t count, std::uint64_t position, std::uint64_t size) {
  // A position past the end, which skip allows, would wrap the subtraction.
  std::uint64_t available = position < size ? size - position : 0;
  return fail(ErrorKind::index, "Buffer underflow: need " + std::to_string(count) + " bytes at position " +
                                    std::to_string(position) + ", but only " + std::to_string(available) +
                                    " available");
}

Cursor::Cursor(ByteSpan data)
    : data_(std::make_unique_for_overwrite<std::uint8_t[]>(data.size())), size_(data.size()) {
  // An empty span may hold a null pointer, which memcpy must not get.
  if (!data.empty()) std::memcpy(data_.get(), data.data(), data.size());
}

}  // namespace tolvern::core
