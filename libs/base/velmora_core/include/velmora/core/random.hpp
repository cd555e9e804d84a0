#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>

namespace velmora::core {

// Fills `out` from the kernel's random source (getrandom). A kernel that
// cannot give random bytes is a broken platform: the process aborts.
void fill_random(std::span<std::byte> out);

// `count` characters drawn uniformly from `alphabet` (1 to 256 characters).
std::string random_chars(std::size_t count, std::string_view alphabet);

}  // namespace velmora::core
