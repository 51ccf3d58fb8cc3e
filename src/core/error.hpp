// Errors of the Python-free core: a kind, which the binding layer maps to a
// Python exception class, and a message fixed at the point of failure.
#pragma once

#include <expected>
#include <string>
#include <utility>

namespace tolvern::core {

enum class ErrorKind {
  index,  // a read past the end of a buffer (IndexError)
  value,  // malformed data (ValueError)
};

struct Error {
  ErrorKind kind;
  std::string message;
};

template <class T>
using Result = std::expected<T, Error>;
using Status = Result<void>;

// Builds the failure value; out of line so that hot paths carry only a call.
[[gnu::cold, gnu::noinline]] std::unexpected<Error> fail(ErrorKind kind, std::string message);

// Hands the error of a failed result on to the caller: `if (!x) return failure_of(x);`.
// Works for the binding layer's results as well as the core's.
template <class T, class E>
[[nodiscard]] std::unexpected<E> failure_of(std::expected<T, E>& failed) {
  return std::unexpected(std::move(failed).error());
}

}  // namespace tolvern::core
