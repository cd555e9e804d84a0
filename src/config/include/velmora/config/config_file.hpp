#pragma once

// config.toml: where it lives, how readers take keys out of it and how
// writers change it.
//
// Nothing is cached: every read locates, reads and parses the file again.
// Readers never fail; a missing, unreadable or malformed file, a section that
// is not a table and a key of the wrong type all read as absent.
//
// Every writer is one read-modify-write cycle run by update_config under one
// process-wide lock held from the read to the rename, so overlapping writers
// on any thread never lose each other's changes, and a writer that changes
// several keys changes all of them or none. The file is replaced through a
// synced temporary file in its own folder.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "velmora/config/config_table.hpp"
#include "velmora/core/error.hpp"

namespace velmora::config {

// VELMORA_CONFIG exactly as set (not trimmed; empty stays empty) when it is
// valid UTF-8; else <app data>/config.toml; else the relative "config.toml".
std::filesystem::path config_file_path();

// The file as readers see it: its root table, or an empty table when it
// cannot be read or parsed.
ConfigTable load_config(const std::filesystem::path& path);
ConfigTable load_config();  // at config_file_path()

// Why the file at `path` cannot be read (then every setting reads its
// default); nothing when it reads or does not exist.
std::optional<std::string> config_file_problem(const std::filesystem::path& path);

// Lookups in a root table. A section counts only when it is a table, a key
// only with the expected type. Strings are trimmed of Unicode White_Space and
// count as absent when nothing remains.
const ConfigTable* config_section(const ConfigTable& root, std::string_view section);
const ConfigValue* config_value(const ConfigTable& root, std::string_view section, std::string_view key);
std::optional<std::string> config_string(const ConfigTable& root, std::string_view section, std::string_view key);
std::optional<bool> config_bool(const ConfigTable& root, std::string_view section, std::string_view key);

// One key of the file at config_file_path().
std::optional<std::string> config_string(std::string_view section, std::string_view key);

// The section's table for a writer: inserted empty when the root lacks it;
// nullptr when the root holds a value of another type there (which writers
// then leave as it is).
ConfigTable* section_for_update(ConfigTable& root, std::string_view section);

// In-memory edits of one key, as the setters below make them.
// put_bool: sets the boolean, creating the section when it is missing.
void put_bool(ConfigTable& root, std::string_view section, std::string_view key, bool value);
// put_string: stores the trimmed text, or removes the key when the text is
// absent or blank (a missing section is then not created).
void put_string(ConfigTable& root, std::string_view section, std::string_view key, std::optional<std::string_view> text);

// The read-modify-write cycle of every writer: `edit` sees the file as it is
// under the lock and may refuse, which writes nothing and is the result. A
// missing file (or folder) starts from an empty table. Fails with:
//   "reading config.toml: <cause>"            other read failures (not UTF-8 included)
//   "existing config.toml is malformed: <parser text>"
//   "creating config dir: <cause>"
//   "creating temp config: <cause>"
//   "writing temp config: <cause>"
//   "persisting config.toml: <cause>"
// On failure the file is unchanged and no temporary file is left.
Result<void> update_config(const std::filesystem::path& path, const std::function<Result<void>(ConfigTable&)>& edit);

// Single-key writers.
Result<void> set_config_bool(const std::filesystem::path& path, std::string_view section, std::string_view key,
                             bool value);
Result<void> set_config_string(const std::filesystem::path& path, std::string_view section, std::string_view key,
                               std::optional<std::string_view> text);
// `strict_tls` of `network`.
Result<void> set_strict_tls_config(const std::filesystem::path& path, bool enabled);
// `user_dir` of `policy`, in the file at config_file_path().
Result<void> set_user_policies_dir_config(std::optional<std::string_view> dir);

}  // namespace velmora::config
