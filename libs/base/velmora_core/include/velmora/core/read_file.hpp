#pragma once

#include <filesystem>
#include <string>

#include "velmora/core/error.hpp"

namespace velmora::core {

// The whole content of the file at `path`. The error is the cause alone
// ("No such file or directory (os error 2)"), for the caller to name the
// file as its users know it; a folder is refused as one.
Result<std::string> read_file(const std::filesystem::path& path);

}  // namespace velmora::core
