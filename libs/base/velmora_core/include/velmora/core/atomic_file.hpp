#pragma once

#include <expected>
#include <filesystem>
#include <string_view>

#include "velmora/core/io_error.hpp"

namespace velmora::core {

// Replaces the whole content of `path` so that a reader sees either the old or
// the new bytes, never a mix: the bytes go to a fresh ".tmp??????" file in the
// target's folder (created with missing parents), are forced to disk and
// renamed over the target. On failure the target is unchanged and no
// temporary file is left. The caller holds whatever lock guards the file.
std::expected<void, IoError> persist_via_temp_file(const std::filesystem::path& path, std::string_view bytes);

}  // namespace velmora::core
