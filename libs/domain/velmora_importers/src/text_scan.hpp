#pragma once

// Scanning helpers shared by the importers. Bytes that are not well-formed
// UTF-8 count as ordinary text.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velmora::importers::detail {

// The byte length of the White_Space character at `i`, or 0.
std::size_t white_space_at(std::string_view s, std::size_t i) noexcept;

// The first White_Space character at or after `from`: its position, or npos.
std::size_t find_white_space(std::string_view s, std::size_t from = 0) noexcept;

// The words of `s` between runs of White_Space.
std::vector<std::string_view> split_white_space(std::string_view s);

std::string_view trim(std::string_view s) noexcept;

// Each line of `text` split at line feeds, a carriage return before the feed
// dropped; no line after a final line feed.
std::vector<std::string_view> split_lines(std::string_view text);

// Replaces every "/" with "-" (a folder name that becomes one group segment).
std::string folder_segment(std::string_view name);

// Joins the folder path with "/"; none for the top level.
std::optional<std::string> join_group(const std::vector<std::string>& folders);

}  // namespace velmora::importers::detail
