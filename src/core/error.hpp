// Errors of the Python-free core: a kind (mapped to a Python exception class at
// the boundary) and a message, fixed at the point of failure.
#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <string>

namespace tolvern {

enum class ErrorKind { index, value, type, overflow, runtime, attribute, internal };

struct Error {
  ErrorKind kind;
  std::string message;
};

template <class T>
using Result = std::expected<T, Error>;
using Status = Result<void>;

// Builds the failure value; out of line so that hot paths carry only a call.
[[gnu::cold, gnu::noinline]] std::unexpected<Error> fail(ErrorKind kind, std::string message);

using Bytes = std::span<const std::uint8_t>;

}  // namespace tolvern
