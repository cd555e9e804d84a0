#pragma once

// The response headers of an API call as the page shows them.

#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace velmora::api {

inline constexpr std::size_t k_max_api_headers = 100;
inline constexpr std::size_t k_max_api_header_value_bytes = 4096;

// A response's headers as (name, raw value bytes), in the HTTP client's order
// and one pair per value: at most the first 100, values decoded as UTF-8 with
// U+FFFD for invalid bytes and cut to 4096 bytes (at a character boundary)
// followed by "…".
std::vector<std::pair<std::string, std::string>> collect_api_headers(
    std::span<const std::pair<std::string_view, std::string_view>> headers);

}  // namespace velmora::api
