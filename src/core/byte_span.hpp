// A read-only view of bytes owned elsewhere: what every core function takes.
#pragma once

#include <cstdint>
#include <span>

namespace tolvern::core {

using ByteSpan = std::span<const std::uint8_t>;

}  // namespace tolvern::core
