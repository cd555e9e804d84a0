#pragma once

// Entry-name checks and the text rules of remote ("/"-separated) paths.
// Plain functions: no file system, no network.

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "velmora/files/error.hpp"

namespace velmora::files {

// The portable rules: not empty, not "." or "..", no "/" or "\", no control
// character (below U+0020, U+007F to U+009F).
std::expected<void, NameError> check_entry_name(std::string_view name);
// The portable rules, then those of names Windows cannot hold.
std::expected<void, NameError> check_windows_entry_name(std::string_view name);
// A name to be made on this system's disk: the Windows rules on Windows,
// the portable ones elsewhere.
std::expected<void, NameError> check_local_entry_name(std::string_view name);

// A path with a NUL cannot be sent or opened as it stands (the system would
// cut it short): InvalidName, naming the path.
std::expected<void, FilesError> check_path_text(std::string_view path);

// Repeated, leading-kept and trailing slashes collapsed; "." and ".." kept.
std::string normalize_remote_path(std::string_view path);
std::string join_remote_path(std::string_view base, std::string_view name);
std::optional<std::string> remote_parent(std::string_view path);
std::string remote_file_name(std::string_view path);
std::expected<std::string, FilesError> local_file_name(const std::filesystem::path& path);

// Server text made safe to show: printable ASCII only, at most 160 kept.
std::string sanitize_remote_text(std::string_view text);

}  // namespace velmora::files
