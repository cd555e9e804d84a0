/*
 * Finds per-user folders from the environment, the password database and the desktop's user-dirs
 * file. A lookup with no usable source gives an empty optional, and callers move on to their next
 * source. The home folder feeds the other lookups: the config folder can be built from it, and the
 * download search uses it both to expand $HOME in a configured value and as its last resort.
 * Nothing here creates a folder or keeps a result between calls.
 */
#include "velmora/core/paths.hpp"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "ascii.hpp"

namespace velmora::core {
namespace {

namespace fs = std::filesystem;

std::optional<std::string> env_text(const char* name) {
  const char* value = std::getenv(name);
  // A variable set to an empty text counts as unset, so the fallbacks still apply.
  if (value == nullptr || *value == '\0') return std::nullopt;
  return std::string(value);
}

std::optional<fs::path> env_absolute(const char* name) {
  auto value = env_text(name);
  // A relative path is ignored, as the XDG base directory rules ask; otherwise the result would
  // change with the current folder.
  if (!value || !fs::path(*value).is_absolute()) return std::nullopt;
  return fs::path(*value);
}

std::optional<fs::path> config_home() {
  if (auto xdg = env_absolute("XDG_CONFIG_HOME")) return xdg;
  if (auto home = home_dir()) return *home / ".config";
  return std::nullopt;
}

// The value of one user-dirs.dirs line: a quoted shell-style text that is an
// absolute path or begins with "$HOME"; backslashes escape the next character.
std::optional<fs::path> user_dir_value(std::string_view raw, const std::optional<fs::path>& home) {
  raw = trim_ascii(raw);
  if (raw.size() >= 2 && raw.front() == '"' && raw.back() == '"') raw = raw.substr(1, raw.size() - 2);
  std::string value;
  for (std::size_t i = 0; i < raw.size(); ++i) {
    // A backslash at the very end has nothing to escape and is kept.
    if (raw[i] == '\\' && i + 1 < raw.size()) ++i;
    value.push_back(raw[i]);
  }
  constexpr std::string_view home_word = "$HOME";
  // The word must end here or be followed by a slash, so "$HOMEWORK/x" is not expanded and,
  // lacking a leading slash, gives no value.
  if (value.starts_with(home_word) && (value.size() == home_word.size() || value[home_word.size()] == '/')) {
    if (!home) return std::nullopt;
    const std::string rest = value.substr(home_word.size());
    // Joining an absolute path would replace the home folder, so leading slashes go first: with
    // home /home/u, "$HOME//Files" gives /home/u/Files and "$HOME/" gives /home/u.
    return rest.find_first_not_of('/') == std::string::npos
               ? *home
               : *home / fs::path(rest.substr(rest.find_first_not_of('/')));
  }
  if (!value.empty() && value.front() == '/') return fs::path(value);
  return std::nullopt;
}

std::optional<fs::path> download_dir_from_user_dirs(const std::optional<fs::path>& home) {
  const auto config = config_home();
  if (!config) return std::nullopt;
  std::ifstream file(*config / "user-dirs.dirs");
  std::string line;
  std::optional<fs::path> found;
  while (std::getline(file, line)) {
    std::string_view text = trim_ascii(line);
    if (text.empty() || text.front() == '#') continue;
    const auto eq = text.find('=');
    if (eq == std::string_view::npos || trim_ascii(text.substr(0, eq)) != "XDG_DOWNLOAD_DIR") continue;
    found = user_dir_value(text.substr(eq + 1), home);  // the last line wins, as in a shell
  }
  return found;
}

}  // namespace

std::optional<fs::path> home_dir() {
  if (auto home = env_text("HOME")) return fs::path(*home);
  long size = sysconf(_SC_GETPW_R_SIZE_MAX);
  // sysconf returns -1 when the system states no limit, hence the fixed size.
  std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 16384);
  passwd entry{};
  passwd* result = nullptr;
  // A user without an entry is reported as success with a null result, so both are checked.
  if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &result) != 0 || result == nullptr ||
      result->pw_dir == nullptr || *result->pw_dir == '\0') {
    return std::nullopt;
  }
  return fs::path(result->pw_dir);
}

std::optional<fs::path> app_data_dir() {
  auto config = config_home();
  if (!config) return std::nullopt;
  return *config / "Velmora";
}

std::optional<fs::path> downloads_dir() {
  if (auto xdg = env_absolute("XDG_DOWNLOAD_DIR")) return xdg;
  const auto home = home_dir();
  if (auto from_file = download_dir_from_user_dirs(home)) return from_file;
  if (!home) return std::nullopt;
  std::error_code ec;
  const fs::path downloads = *home / "Downloads";
  // The error code overload turns a failed lookup into false instead of an exception.
  if (fs::is_directory(downloads, ec)) return downloads;
  return std::nullopt;
}

}  // namespace velmora::core
