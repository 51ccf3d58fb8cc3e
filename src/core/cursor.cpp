#include "core/cursor.hpp"

#include <string>

namespace tolvern::core {

std::unexpected<Error> underflow(std::uint64_t count, std::uint64_t position, std::uint64_t size) {
  std::uint64_t available = position < size ? size - position : 0;
  return fail(ErrorKind::index, "Buffer underflow: need " + std::to_string(count) + " bytes at position " +
                                    std::to_string(position) + ", but only " + std::to_string(available) +
                                    " available");
}

Cursor::Cursor(ByteSpan data)
    : data_(std::make_unique_for_overwrite<std::uint8_t[]>(data.size())), size_(data.size()) {
  if (!data.empty()) std::memcpy(data_.get(), data.data(), data.size());
}

Result<StringBody> Cursor::read_string() {
  auto length = read_int();
  if (!length) [[unlikely]] return failure_of(length);
  if (*length == 0) return StringBody{StringBody::Encoding::absent, {}};
  if (*length > 0) {
    auto body = take(static_cast<std::uint64_t>(*length));
    if (!body) [[unlikely]] return failure_of(body);
    return StringBody{StringBody::Encoding::utf8, body->first(body->size() - 1)};
  }
  // The magnitude as an unsigned value, so that -2**31 gives 2**31 units.
  std::uint64_t units = std::uint64_t{0} - static_cast<std::uint64_t>(static_cast<std::int64_t>(*length));
  auto body = take(2 * units);
  if (!body) [[unlikely]] return failure_of(body);
  return StringBody{StringBody::Encoding::utf16le, body->first(body->size() - 2)};
}

}  // namespace tolvern::core
