#pragma once

// The listing of a packet capture folder.

#include <filesystem>
#include <string>
#include <vector>

namespace velmora::commands {

// The entries of a capture folder as "<name> (<size> B)", in listing order,
// sizes as the listing reports them (folders included, links not followed).
// Entries that cannot be read are left out; a folder that cannot be opened
// gives none.
std::vector<std::string> next_capture_dir_entry(const std::filesystem::path& folder);

}  // namespace velmora::commands
