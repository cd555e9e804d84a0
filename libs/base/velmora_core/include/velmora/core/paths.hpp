#pragma once

#include <filesystem>
#include <optional>

namespace velmora::core {

// The user's home folder: $HOME when set and not empty, else the password
// database entry of the current user.
std::optional<std::filesystem::path> home_dir();

// The application data folder: $XDG_CONFIG_HOME/Velmora when XDG_CONFIG_HOME
// is an absolute path, else <home>/.config/Velmora.
std::optional<std::filesystem::path> app_data_dir();

// The user's download folder: $XDG_DOWNLOAD_DIR, else the XDG_DOWNLOAD_DIR
// line of user-dirs.dirs in the XDG configuration folder, else
// <home>/Downloads when that folder exists.
std::optional<std::filesystem::path> downloads_dir();

}  // namespace velmora::core
