#pragma once

#include <expected>
#include <filesystem>
#include <string>

namespace velmora::shell {

// Opens a URL (or a folder) with the user's default handler for it; false
// when no handler took it.
bool open_with_default_handler(const std::string& uri);

// Shows a folder in the desktop's file manager; the error is the desktop's
// own text. The path travels as a file URI, never through a shell.
std::expected<void, std::string> open_folder_with_default_handler(const std::filesystem::path& folder);

}  // namespace velmora::shell
