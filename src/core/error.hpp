// Errors of the Python-free core: what failed, as plain values, which the
// binding layer maps to a Python exception class and message.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <type_traits>
#include <utility>

namespace tolvern::core {

enum class ErrorKind {
  index,  // a read past the end of a buffer (IndexError)
  value,  // malformed data (ValueError)
};

// Trivially copyable and free of allocation, so that a result that may hold
// one stays in registers on the hot paths under every compiler (holding a
// string, its move and destructor made Clang, the release wheels' compiler,
// keep every read's result in memory and call the reads out of line). The
// text is written only when asked for, where the error leaves the core.
class Error {
 public:
  enum class Cause : std::uint8_t {
    underflow,           // a read of `count` bytes at `position` of a buffer of `size`
    name_id_underflow,   // a name-ID record that does not fit its buffer
    truncated_ff_token,  // a wildcard stream's 0xFF token without its two data bytes
  };

  static constexpr Error underflow(std::uint64_t count, std::uint64_t position, std::uint64_t size) noexcept {
    return Error(Cause::underflow, count, position, size);
  }
  static constexpr Error of(Cause cause) noexcept { return Error(cause, 0, 0, 0); }

  ErrorKind kind() const noexcept {
    switch (cause_) {
      case Cause::underflow:
      case Cause::name_id_underflow: return ErrorKind::index;
      case Cause::truncated_ff_token: return ErrorKind::value;
    }
    std::unreachable();
  }
  // The message Python sees; throws std::bad_alloc when memory runs out.
  std::string message() const;

 private:
  constexpr Error(Cause cause, std::uint64_t count, std::uint64_t position, std::uint64_t size) noexcept
      : cause_(cause), count_(count), position_(position), size_(size) {}

  Cause cause_;
  std::uint64_t count_, position_, size_;
};

static_assert(std::is_trivially_copyable_v<Error>, "an error is carried in registers: no owning members");

template <class T>
using Result = std::expected<T, Error>;
using Status = Result<void>;

// The failure of a cause without figures: `return fail(Error::Cause::name_id_underflow);`.
inline std::unexpected<Error> fail(Error::Cause cause) noexcept { return std::unexpected(Error::of(cause)); }

// Hands the error of a failed result on to the caller: `if (!x) return failure_of(x);`.
// Works for the binding layer's results as well as the core's.
template <class T, class E>
[[nodiscard]] std::unexpected<E> failure_of(std::expected<T, E>& failed) {
  return std::unexpected(std::move(failed).error());
}

}  // namespace tolvern::core
