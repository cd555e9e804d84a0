#pragma once

// The local shells of WSL distributions, read from the distribution list
// that wsl.exe prints.

#include <string>
#include <string_view>
#include <vector>

#include "velmora/localpty/discovery.hpp"

namespace velmora::commands {

// One shell entry per distribution line of the WSL list: lines end at "\n"
// (a "\r" before it goes too), are trimmed, and empty lines and Docker
// Desktop's own distributions are skipped.
std::vector<localpty::ShellInfo> collect_shell_entries(std::string_view distribution_list, const std::string& wsl_path);

}  // namespace velmora::commands
