/*
 * Reads, queries and rewrites config.toml. Readers go from load_config through the section and key
 * lookups, and take any failure as an empty table. Writers go through update_config, which reads
 * the file, lets a callback edit the table in memory and replaces the file, all under one
 * process-wide lock. Both sides share read_text, but only the writers' path tells a missing file
 * from an unreadable one.
 */
#include "velmora/config/config_file.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>
#include <system_error>
#include <utility>

#include "velmora/config/switches.hpp"
#include "velmora/core/atomic_file.hpp"
#include "velmora/core/os_error.hpp"
#include "velmora/core/paths.hpp"
#include "velmora/core/utf8.hpp"
#include "velmora/core/white_space.hpp"

namespace velmora::config {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view k_not_utf8 = "stream did not contain valid UTF-8";

// Held by every writer from its read to its rename.
std::mutex& config_lock() {
  // A function-local static is created on first use, so writers running during static
  // initialisation of other files also find it ready.
  static std::mutex lock;
  return lock;
}

// Keeps "not there" apart from other failures, because a writer may start afresh only in the first
// case.
struct ReadFailure {
  bool missing = false;  // the file or a folder on its path does not exist
  std::string cause;
};

std::expected<std::string, ReadFailure> read_text(const fs::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    // errno is copied at once, before another call can change it.
    const int err = errno;
    return std::unexpected(ReadFailure{err == ENOENT, core::os_error_text(err)});
  }
  std::string text;
  char buffer[16384];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    // A signal interrupted the read before any data arrived, so the same read is tried again.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      // Saved before close, which may set errno itself.
      const int err = errno;
      ::close(fd);
      return std::unexpected(ReadFailure{false, core::os_error_text(err)});
    }
    if (n == 0) break;
    text.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fd);
  // Checked on the whole text, since a character may be split between two buffer fills.
  if (!core::is_valid_utf8(text)) return std::unexpected(ReadFailure{false, std::string(k_not_utf8)});
  return text;
}

// A malformed file is an error here, not an empty table: otherwise the next write would replace
// everything the user had in it with a single key.
Result<ConfigTable> read_config_for_update(const fs::path& path) {
  auto text = read_text(path);
  if (!text) {
    if (text.error().missing) return ConfigTable{};
    return fail("reading config.toml: " + text.error().cause);
  }
  auto root = parse_config_text(*text);
  if (!root) return fail("existing config.toml is malformed: " + root.error().message);
  return root;
}

Result<void> write_config_atomically(const fs::path& path, const ConfigTable& root) {
  const std::string text = write_config_text(root);
  // An empty path is refused by hand with the text of ENOENT, before any folder or temporary file
  // is made.
  if (path.empty()) return fail("persisting config.toml: " + core::os_error_text(ENOENT));

  const fs::path folder = path.parent_path();
  // A bare file name has an empty parent path, for which there is nothing to create.
  if (!folder.empty()) {
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (ec) return fail("creating config dir: " + core::os_error_text(ec.value()));
  }

  // The temporary file goes in the file's own folder (the current folder for
  // a bare "config.toml"), so the rename never crosses file systems.
  auto saved = core::persist_via_temp_file(path, text);
  if (saved) return {};
  // The path in the error tells which step failed: the target itself means the final replacement,
  // its folder means creating the temporary file, and any other path means writing that file.
  const core::IoError& e = saved.error();
  if (e.path == path) return fail("persisting config.toml: " + e.cause);
  if (e.path == folder) return fail("creating temp config: " + e.cause);
  return fail("writing temp config: " + e.cause);
}

}  // namespace

fs::path config_file_path() {
  if (auto value = env_value("VELMORA_CONFIG")) return fs::path(*value);
  if (auto folder = core::app_data_dir()) return *folder / "config.toml";
  return fs::path("config.toml");
}

// Both kinds of failure collapse into an empty table, so callers fall back to their defaults
// without a special case.
ConfigTable load_config(const fs::path& path) {
  auto text = read_text(path);
  if (!text) return {};
  auto root = parse_config_text(*text);
  if (!root) return {};
  return std::move(*root);
}

ConfigTable load_config() { return load_config(config_file_path()); }

// Goes through the writers' reader so that a missing file counts as no problem while unreadable or
// malformed text is reported.
std::optional<std::string> config_file_problem(const fs::path& path) {
  auto root = read_config_for_update(path);
  if (root) return std::nullopt;
  return root.error().message;
}

// The result points into root and is valid only while that table lives and the entry stays in it.
const ConfigTable* config_section(const ConfigTable& root, std::string_view section) {
  const auto it = root.find(section);
  return it == root.end() ? nullptr : value_as<ConfigTable>(it->second);
}

const ConfigValue* config_value(const ConfigTable& root, std::string_view section, std::string_view key) {
  const ConfigTable* table = config_section(root, section);
  if (table == nullptr) return nullptr;
  const auto it = table->find(key);
  return it == table->end() ? nullptr : &it->second;
}

// Returns a copy, so the text outlives the table it came from.
std::optional<std::string> config_string(const ConfigTable& root, std::string_view section, std::string_view key) {
  const ConfigValue* value = config_value(root, section, key);
  const std::string* text = value != nullptr ? value_as<std::string>(*value) : nullptr;
  if (text == nullptr) return std::nullopt;
  const std::string_view trimmed = core::trim_white_space(*text);
  if (trimmed.empty()) return std::nullopt;
  return std::string(trimmed);
}

std::optional<bool> config_bool(const ConfigTable& root, std::string_view section, std::string_view key) {
  const ConfigValue* value = config_value(root, section, key);
  const bool* flag = value != nullptr ? value_as<bool>(*value) : nullptr;
  return flag != nullptr ? std::optional<bool>(*flag) : std::nullopt;
}

std::optional<std::string> config_string(std::string_view section, std::string_view key) {
  // The temporary table lives until this call ends, and the result is a copy, so nothing refers to
  // it afterwards.
  return config_string(load_config(), section, key);
}

ConfigTable* section_for_update(ConfigTable& root, std::string_view section) {
  auto it = root.find(section);
  // emplace returns an iterator and a flag; the iterator leads to the new empty table.
  if (it == root.end()) it = root.emplace(std::string(section), ConfigValue{ConfigTable{}}).first;
  return value_as<ConfigTable>(it->second);
}

void put_bool(ConfigTable& root, std::string_view section, std::string_view key, bool value) {
  if (ConfigTable* table = section_for_update(root, section)) {
    (*table)[std::string(key)] = ConfigValue{value};
  }
}

void put_string(ConfigTable& root, std::string_view section, std::string_view key,
                std::optional<std::string_view> text) {
  // Absent and blank text both become an empty view here, so one test below decides between
  // storing and removing.
  const std::string_view trimmed = text ? core::trim_white_space(*text) : std::string_view();
  if (!trimmed.empty()) {
    if (ConfigTable* table = section_for_update(root, section)) {
      (*table)[std::string(key)] = ConfigValue{std::string(trimmed)};
    }
    return;
  }
  const auto it = root.find(section);
  if (it == root.end()) return;
  // Removing the last key leaves the section behind as an empty table.
  if (ConfigTable* table = value_as<ConfigTable>(it->second)) {
    if (const auto k = table->find(key); k != table->end()) table->erase(k);
  }
}

Result<void> update_config(const fs::path& path, const std::function<Result<void>(ConfigTable&)>& edit) {
  // The mutex is not recursive: an edit callback that calls update_config or one of the setters
  // would lock it twice on the same thread.
  std::lock_guard lock(config_lock());
  auto root = read_config_for_update(path);
  if (!root) return std::unexpected(root.error());
  // A refusal leaves before the write, so partial changes made to root are simply discarded.
  if (auto edited = edit(*root); !edited) return edited;
  return write_config_atomically(path, *root);
}

Result<void> set_config_bool(const fs::path& path, std::string_view section, std::string_view key, bool value) {
  return update_config(path, [&](ConfigTable& root) -> Result<void> {
    put_bool(root, section, key, value);
    return {};
  });
}

Result<void> set_config_string(const fs::path& path, std::string_view section, std::string_view key,
                               std::optional<std::string_view> text) {
  // Capturing by reference is fine because update_config runs the callback before it returns.
  return update_config(path, [&](ConfigTable& root) -> Result<void> {
    put_string(root, section, key, text);
    return {};
  });
}

Result<void> set_strict_tls_config(const fs::path& path, bool enabled) {
  return set_config_bool(path, "network", "strict_tls", enabled);
}

Result<void> set_user_policies_dir_config(std::optional<std::string_view> dir) {
  return set_config_string(config_file_path(), "policy", "user_dir", dir);
}

}  // namespace velmora::config
