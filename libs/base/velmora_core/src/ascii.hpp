#pragma once

#include <string>
#include <string_view>

namespace velmora::core {

// `text` without ASCII white space (space, tab, CR, LF, FF, VT) at both ends.
std::string_view trim_ascii(std::string_view text) noexcept;

// `text` with the ASCII capitals made small; other bytes unchanged.
std::string lower_ascii(std::string_view text);

}  // namespace velmora::core
