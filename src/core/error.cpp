/*
 * Words an error's stored figures as text, one message per cause.
 */
#include "core/error.hpp"

#include <string>
#include <utility>

namespace tolvern::core {

std::string Error::message() const {
  switch (cause_) {
    case Cause::underflow: {
      // Position 12 in size 10 gives 0, where subtracting would wrap.
      const std::uint64_t available = position_ < size_ ? size_ - position_ : 0;
      return "Buffer underflow: need " + std::to_string(count_) + " bytes at position " + std::to_string(position_) +
             ", but only " + std::to_string(available) + " available";
    }
    case Cause::name_id_underflow: return "Buffer underflow reading name ID";
    case Cause::truncated_ff_token: return "Unexpected end of stream after 0xFF";
  }
  // Every cause returns above; reaching here with one lacking a case is undefined behaviour.
  std::unreachable();
}

}  // namespace tolvern::core
