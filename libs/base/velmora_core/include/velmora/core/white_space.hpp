#pragma once

#include <string_view>

namespace velmora::core {

// Whether `c` has the Unicode property White_Space.
bool is_white_space(char32_t c) noexcept;

// `text` without leading and trailing White_Space characters. Bytes that are
// not well-formed UTF-8 count as text and stop the trimming.
std::string_view trim_white_space(std::string_view text) noexcept;

}  // namespace velmora::core
