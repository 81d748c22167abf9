#pragma once
// The system random source. It cannot fail in a way the program recovers
// from: if the kernel cannot give random bytes the process stops.

#include <cstdint>
#include <span>

namespace sonvex::platform {

void fill_random(std::span<std::uint8_t> out);

}  // namespace sonvex::platform
