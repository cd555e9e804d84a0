/*
 * Works out which folders and files the application uses. Most lookups follow one pattern: an
 * environment variable first, then a key in config.toml where there is one, then a default derived
 * from the app data folder or similar. Folders chosen by the user are checked and created before
 * the setting is stored. Configuration is read anew on each call, so a changed setting takes
 * effect at the next lookup.
 */
#include "velmora/config/data_paths.hpp"

#include <cstdio>
#include <system_error>
#include <utility>

#include "velmora/config/config_file.hpp"
#include "velmora/config/switches.hpp"
#include "velmora/core/os_error.hpp"
#include "velmora/core/paths.hpp"
#include "velmora/core/utf8.hpp"
#include "velmora/core/white_space.hpp"

#ifndef VELMORA_APP_PROJECT_DIR
#error "VELMORA_APP_PROJECT_DIR must name the application module's source folder"
#endif

namespace velmora::config {
namespace {

namespace fs = std::filesystem;

// The next code point of well-formed UTF-8 at `i`; a malformed byte is taken
// alone (it is no control character either way).
char32_t next_code_point(std::string_view text, std::size_t& i) {
  // Expects i to be inside the text, and moves it past what was read, by at least one byte, so a
  // caller's loop always ends.
  const auto lead = static_cast<unsigned char>(text[i]);
  // The high bits of the lead byte give the length; a stray continuation byte matches none of the
  // patterns and counts as one.
  std::size_t size = lead < 0x80             ? 1
                     : (lead & 0xE0) == 0xC0 ? 2
                     : (lead & 0xF0) == 0xE0 ? 3
                     : (lead & 0xF8) == 0xF0 ? 4
                                             : 1;
  // A sequence cut off by the end of the text is read as a single byte.
  if (i + size > text.size()) size = 1;
  for (std::size_t k = 1; k < size; ++k) {
    // Setting size to 1 also ends this loop.
    if ((static_cast<unsigned char>(text[i + k]) & 0xC0) != 0x80) size = 1;
  }
  // The mask keeps the lead byte's payload: 0x1F for two bytes, 0x0F for three, 0x07 for four. For
  // C2 85 that gives 2, and 2 * 64 + 5 = 133, a control character.
  char32_t code = size == 1 ? lead : lead & (0x7F >> size);
  for (std::size_t k = 1; k < size; ++k) code = (code << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
  i += size;
  // A lone byte such as 0x85 would otherwise come out as 133 and be taken for a control character.
  return size == 1 && lead >= 0x80 ? 0xFFFD : code;
}

std::string escape_control(char32_t c) {
  switch (c) {
    case 0: return "\\0";
    case '\t': return "\\t";
    case '\n': return "\\n";
    case '\r': return "\\r";
    default: {
      char buffer[16];
      std::snprintf(buffer, sizeof buffer, "\\u{%x}", static_cast<unsigned>(c));
      return buffer;
    }
  }
}

Result<void> create_folder(const fs::path& folder, std::string_view failure_prefix) {
  std::error_code ec;
  // An existing folder is no error here, so the call can be repeated.
  fs::create_directories(folder, ec);
  if (ec) return fail(std::string(failure_prefix) + core::os_error_text(ec.value()));
  return {};
}

// The result is a view into the caller's text and must not outlive it.
std::optional<std::string_view> non_blank(std::optional<std::string_view> text) {
  if (!text) return std::nullopt;
  const std::string_view trimmed = core::trim_white_space(*text);
  if (trimmed.empty()) return std::nullopt;
  return trimmed;
}

// The configured folder (variable, else key) of the section `agent_chat`.
std::optional<std::string> configured_chat_folder(std::string_view variable, std::string_view key) {
  if (auto value = env_trimmed(variable)) return value;
  return config_string("agent_chat", key);
}

// Shared by the history and save folders, which differ only in names and default. The switch is
// reported beside the folder rather than deciding whether one is returned.
Result<ChatDirs> agent_chat_dirs(std::string_view switch_variable, std::string_view switch_key,
                                 std::string_view folder_variable, std::string_view folder_key,
                                 std::optional<fs::path> (*default_folder)()) {
  const bool enabled = env_or_config_bool(switch_variable, "agent_chat", switch_key);
  if (auto configured = configured_chat_folder(folder_variable, folder_key)) {
    // An unusable configured folder is an error and does not fall back to the default, so files
    // never land somewhere the user did not choose.
    if (auto checked = check_folder_path(*configured); !checked) return std::unexpected(checked.error());
    return ChatDirs{fs::path(*configured), enabled};
  }
  // Called only when nothing is configured, so a missing home directory does no harm to users who
  // set a folder.
  auto folder = default_folder();
  if (!folder) return fail("no home directory to derive a default folder from");
  return ChatDirs{std::move(*folder), enabled};
}

}  // namespace

std::optional<fs::path> app_data_subfolder(std::string_view name) {
  auto folder = core::app_data_dir();
  if (!folder) return std::nullopt;
  return *folder / name;
}

fs::path inventory_file_path() {
  if (auto value = env_value("VELMORA_INVENTORY")) return fs::path(*value);
  if (auto folder = core::app_data_dir()) return *folder / "velmora.toml";
  return fs::path("velmora.toml");
}

fs::path resolve_policies_dir(const std::optional<fs::path>& resource_folder) {
  if (auto value = env_value("VELMORA_POLICIES")) return fs::path(*value);
  if (resource_folder) return *resource_folder / "policies";
  const fs::path project(VELMORA_APP_PROJECT_DIR);
  // The root folder is its own parent, and a bare name has none; both cases use the relative
  // folder below.
  if (project.has_parent_path() && project.parent_path() != project) return project.parent_path() / "policies";
  return fs::path("policies");
}

std::optional<fs::path> user_policies_settings() {
  if (auto value = env_trimmed("VELMORA_USER_POLICIES")) return fs::path(*value);
  if (auto value = config_string("policy", "user_dir")) return fs::path(*value);
  return std::nullopt;
}

std::optional<fs::path> captures_dir_path_config() {
  if (auto value = env_trimmed("VELMORA_PCAP_DIR")) return fs::path(*value);
  if (auto value = config_string("pcap", "dir")) return fs::path(*value);
  return std::nullopt;
}

std::optional<std::string> pcap_configured_dir_body() {
  auto folder = captures_dir_path_config();
  if (!folder) return std::nullopt;
  return path_display_text(*folder);
}

Result<void> set_pcap_dir_config(std::optional<std::string_view> dir) {
  // Runs before the write, so a folder that fails the check or cannot be created leaves the stored
  // setting as it was. Blank text passes and then removes the key.
  if (auto ready = prepare_chosen_folder(dir, "cannot use that folder for captures: "); !ready) return ready;
  return set_config_string(config_file_path(), "pcap", "dir", non_blank(dir));
}

Result<void> check_folder_path(std::string_view folder) {
  // Also rejects empty text.
  if (!folder.starts_with('/')) return fail("the capture folder must be an absolute path");
  for (std::size_t i = 0; i < folder.size();) {
    const char32_t c = next_code_point(folder, i);
    // Covers codes 0 to 31, delete at 127, and the second control block from 128 to 159, which
    // takes two bytes in UTF-8 and would be missed by a test on single bytes.
    if (c < 32 || (c >= 127 && c <= 159)) {
      return fail("the capture folder contains a control character (" + escape_control(c) +
                  "), which cannot be used in a capture command");
    }
  }
  return {};
}

Result<void> prepare_chosen_folder(std::optional<std::string_view> text, std::string_view create_failure) {
  const auto folder = non_blank(text);
  // No choice is a success with nothing to create, which lets callers use the same path to clear a
  // setting.
  if (!folder) return {};
  if (auto checked = check_folder_path(*folder); !checked) return checked;
  return create_folder(fs::path(*folder), create_failure);
}

// For display only: bytes that are not UTF-8 are replaced, so the text may not lead back to the
// same path.
std::string path_display_text(const fs::path& path) { return core::decode_utf8_lossy(path.native()); }

std::optional<fs::path> default_history_dir() { return app_data_subfolder("chats"); }

std::optional<fs::path> default_save_dir() {
  if (auto downloads = core::downloads_dir()) return downloads;
  return app_data_subfolder("snippets");
}

Result<ChatDirs> chat_history_dir() {
  return agent_chat_dirs("VELMORA_AGENT_CHAT_PERSIST_HISTORY", "persist_history", "VELMORA_AGENT_CHAT_HISTORY_DIR",
                         "history_dir", &default_history_dir);
}

Result<ChatDirs> chat_save_dir() {
  return agent_chat_dirs("VELMORA_AGENT_CHAT_SAVE_TO_FILE", "save_to_file", "VELMORA_AGENT_CHAT_SAVE_DIR", "save_dir",
                         &default_save_dir);
}

Result<void> open_log_dir_path(FolderOpener& opener) {
  std::optional<fs::path> folder;
  if (auto configured = config_string("developer", "log_dir")) {
    folder = fs::path(*configured);
  } else {
    folder = app_data_subfolder("logs");
  }
  if (!folder) return fail("no log folder is configured");
  // The folder is created first because logs may never have been written, and the opener needs
  // something to show.
  if (auto made = create_folder(*folder, "cannot open the log folder: "); !made) return made;
  if (auto opened = opener.open_folder(*folder); !opened) {
    return fail("could not open the log folder: " + opened.error().message);
  }
  return {};
}

}  // namespace velmora::config
