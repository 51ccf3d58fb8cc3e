/*
 * Builds a failure, moving the message into it instead of copying.
 */
#include "core/error.hpp"

#include <utility>

namespace tolvern::core {

std::unexpected<Error> fail(ErrorKind kind, std::string message) {
  return std::unexpected(Error{kind, std::move(message)});
}

}  // namespace tolvern::core
