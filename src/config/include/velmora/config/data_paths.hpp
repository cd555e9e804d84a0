#pragma once

// Where the durable data lives: from an environment variable, a key of
// config.toml or a built-in default, resolved anew at every call.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "velmora/core/error.hpp"

namespace velmora::config {

// Shows a folder in the desktop's file manager. The shell provides it (on
// Linux: xdg-open or GIO, with the path as one argument, never through a
// shell); tests use a fake.
class FolderOpener {
 public:
  virtual ~FolderOpener() = default;
  // The error is the opener's own text.
  virtual Result<void> open_folder(const std::filesystem::path& folder) = 0;
};

// <app data>/<name>; absent when no application data folder can be determined.
std::optional<std::filesystem::path> app_data_subfolder(std::string_view name);

// VELMORA_INVENTORY as set; else <app data>/velmora.toml; else "velmora.toml".
std::filesystem::path inventory_file_path();

// VELMORA_POLICIES as set; else <resource folder>/policies; else the
// "policies" folder beside this module's source folder as recorded at build
// time; else "policies".
std::filesystem::path resolve_policies_dir(const std::optional<std::filesystem::path>& resource_folder);

// VELMORA_USER_POLICIES (trimmed), else `user_dir` of `policy`, else none.
std::optional<std::filesystem::path> user_policies_settings();

// VELMORA_PCAP_DIR (trimmed), else `dir` of `pcap`, else none. Checks nothing.
std::optional<std::filesystem::path> captures_dir_path_config();
// The body of `pcap_configured_dir`: the configured capture folder as text.
std::optional<std::string> pcap_configured_dir_body();
// The body of `set_pcap_dir`: checks and creates the folder, then stores it
// as `dir` of `pcap` (or removes the key for an absent or blank text).
Result<void> set_pcap_dir_config(std::optional<std::string_view> dir);

// A folder typed by the user (already trimmed): an absolute path ("/...")
// without control characters. It need not exist.
//   "the capture folder must be an absolute path"
//   "the capture folder contains a control character (<escaped>), which cannot be used in a capture command"
// The texts speak of the capture folder whichever setting is checked.
Result<void> check_folder_path(std::string_view folder);

// A folder the user chose: the trimmed text, when not blank, must pass
// check_folder_path and is then created with its missing parents; a creation
// failure is `create_failure` followed by the system's cause. A blank or
// absent text passes.
Result<void> prepare_chosen_folder(std::optional<std::string_view> text, std::string_view create_failure);

// A path shown as text (bytes that are not UTF-8 become U+FFFD).
std::string path_display_text(const std::filesystem::path& path);

struct ChatDirs {
  std::filesystem::path folder;
  bool enabled = false;
};

// The chat folders with their switches (section `agent_chat`). A configured
// folder must pass check_folder_path; the default is not checked and fails
// with "no home directory to derive a default folder from" when it cannot be
// determined. Nothing is created.
Result<ChatDirs> chat_history_dir();  // VELMORA_AGENT_CHAT_PERSIST_HISTORY/persist_history, .._HISTORY_DIR/history_dir
Result<ChatDirs> chat_save_dir();  // VELMORA_AGENT_CHAT_SAVE_TO_FILE/save_to_file, .._SAVE_DIR/save_dir
std::optional<std::filesystem::path> default_history_dir();  // <app data>/chats
std::optional<std::filesystem::path> default_save_dir();  // Downloads, else <app data>/snippets

// The body of `open_log_dir`: `log_dir` of `developer` as it stands, else
// <app data>/logs; created, then shown through `opener`.
Result<void> open_log_dir_path(FolderOpener& opener);

}  // namespace velmora::config
