#pragma once

// Saving a chat's code block to a file: the file name offered in the save
// dialog and the checks before the dialog opens.

#include <cstddef>
#include <string>
#include <string_view>

#include "velmora/core/error.hpp"

namespace velmora::chat {

inline constexpr std::size_t k_max_snippet_bytes = 4194304;

// A file name safe on Windows and on Linux, never empty: the last path part
// of the suggestion without reserved and control characters, trimmed, at
// most 64 characters; "snippet.txt" for a reserved device name or nothing.
std::string sanitize_file_name(std::string_view suggested);

// The refusals before the dialog: saving switched off, a block too large.
Result<void> check_snippet(bool saving_enabled, std::string_view contents);

}  // namespace velmora::chat
