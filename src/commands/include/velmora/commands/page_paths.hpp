#pragma once

// Paths the page chose for the program to write to. A command that writes to
// such a path first asks check_page_destination, which refuses the program's
// own files: the inventory, config.toml and known_hosts.toml. They are
// compared as files: the same device and inode when both exist, else the
// paths with every symbolic link, "." and ".." resolved (so a file not made
// yet, or reached through another spelling, is still recognised).

#include <filesystem>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "velmora/core/error.hpp"

namespace velmora::commands {

struct OwnFile {
  std::string_view what;  // "inventory", ...
  std::filesystem::path path;
};

// Whether `a` and `b` name the same file, as described above.
bool same_file(const std::filesystem::path& a, const std::filesystem::path& b);

// Refuses `destination` when it is one of `own`.
Result<void> refuse_own_files(const std::filesystem::path& destination, std::span<const OwnFile> own);

// The inventory, config.toml and known_hosts.toml at their paths of this run;
// `inventory` adds the file of the loaded inventory.
std::vector<OwnFile> own_files(const std::optional<std::filesystem::path>& inventory = std::nullopt);

// refuse_own_files over own_files().
Result<void> check_page_destination(const std::filesystem::path& destination);

}  // namespace velmora::commands
