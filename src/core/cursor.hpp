// A forward cursor over its own copy of a byte buffer: the bounds check and
// the little-endian reads every reader method is built on.
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <type_traits>

#include "core/byte_span.hpp"
#include "core/error.hpp"

namespace tolvern::core {

// The body of a length-prefixed string, without its terminator.
struct StringBody {
  enum class Encoding { absent, utf8, utf16le };
  Encoding encoding;
  ByteSpan text;  // UTF-8 bytes, or UTF-16 code units (two bytes each, low byte first)
};

class Cursor {
 public:
  // A cursor over no bytes; allocates nothing.
  Cursor() noexcept = default;
  explicit Cursor(ByteSpan data);

  std::uint64_t size() const noexcept { return size_; }
  std::uint64_t position() const noexcept { return position_; }
  void set_position(std::uint64_t position) noexcept { position_ = position; }
  bool has_more() const noexcept { return position_ < size_; }
  // Bytes from the position to the end; 0 past the end.
  std::uint64_t remaining() const noexcept { return position_ < size_ ? size_ - position_ : 0; }
  // Moves forward without looking at the size; stops at 2**64 - 1 rather than
  // wrapping back into the buffer.
  void skip(std::uint64_t count) noexcept {
    position_ = count > std::numeric_limits<std::uint64_t>::max() - position_ ? std::numeric_limits<std::uint64_t>::max()
                                                                              : position_ + count;
  }

  // A failed read's error is plain values, made without allocating: the reads are noexcept.

  // Succeeds when `count` bytes are present from the position on; exact for every value.
  Status ensure(std::uint64_t count) const noexcept {
    if (position_ <= size_ && count <= size_ - position_) [[likely]] return {};
    return std::unexpected(Error::underflow(count, position_, size_));
  }

  // The next `count` bytes, in place; the position moves past them.
  Result<ByteSpan> take(std::uint64_t count) noexcept {
    if (auto present = ensure(count); !present) [[unlikely]] return failure_of(present);
    ByteSpan bytes(data_.get() + position_, static_cast<std::size_t>(count));
    position_ += count;
    return bytes;
  }

  // A little-endian value at the position, without moving.
  template <class T>
  Result<T> peek() const noexcept {
    if (auto present = ensure(sizeof(T)); !present) [[unlikely]] return failure_of(present);
    return load<T>(data_.get() + position_);
  }

  template <class T>
  Result<T> read() noexcept {
    auto value = peek<T>();
    if (value) [[likely]] position_ += sizeof(T);
    return value;
  }

  Result<std::int32_t> read_int() noexcept { return read<std::int32_t>(); }
  Result<std::uint32_t> read_uint32() noexcept { return read<std::uint32_t>(); }

  // One length-prefixed string: a signed 32-bit length L, then L bytes of
  // UTF-8 (L > 0) or -L UTF-16 units (L < 0), the last byte or unit being a
  // terminator that is consumed and never examined. L = 0 is an absent string.
  // Fields already read stay consumed when a later one fails. Inline, as
  // string arrays call it once an entry.
  [[gnu::always_inline]] Result<StringBody> read_string() noexcept {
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

 private:
  template <class T>
  static T load(const std::uint8_t* at) noexcept {
    static_assert(std::is_trivially_copyable_v<T>);
    T value;
    std::memcpy(&value, at, sizeof(T));  // values start at any offset
    if constexpr (std::endian::native == std::endian::big && sizeof(T) > 1) {
      using U = std::make_unsigned_t<std::conditional_t<std::is_floating_point_v<T>,
                                                        std::conditional_t<sizeof(T) == 4, std::uint32_t, std::uint64_t>, T>>;
      value = std::bit_cast<T>(std::byteswap(std::bit_cast<U>(value)));
    }
    return value;
  }

  std::unique_ptr<std::uint8_t[]> data_;
  std::uint64_t size_ = 0;
  std::uint64_t position_ = 0;
};

}  // namespace tolvern::core
