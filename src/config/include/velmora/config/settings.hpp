#pragma once

// The developer (logging), agent chat and network settings: what start-up
// reads, what the settings views show and how their setters store changes.
// Each setter checks its folders first and then stores all of its keys in one
// read-modify-write cycle of config.toml, so a failure stores none of them.

#include <optional>
#include <string>
#include <string_view>

#include "velmora/config/data_paths.hpp"
#include "velmora/config/settings_views.hpp"
#include "velmora/core/error.hpp"
#include "velmora/core/log.hpp"

namespace velmora::config {

// The number of daily log files kept.
inline constexpr std::size_t k_log_files_kept = 7;

// File logging for start-up: absent when it is off (VELMORA_LOG_TO_FILE,
// developer.log_to_file) or no folder can be determined. The level is never
// below info; file lines carry no target.
std::optional<core::FileLogSettings> apply_log_settings_at_start();

DeveloperSettings developer_settings_body();
// "cannot use that folder for logs: <cause>" when the folder cannot be created.
Result<void> set_developer_settings_body(bool log_to_file, std::optional<std::string_view> log_dir,
                                         std::optional<std::string_view> log_level);

// One half of the agent chat view, from its resolver (chat_history_dir or
// chat_save_dir) and the names of its switch and folder variables and keys.
struct ChatDirSetting {
  std::string dir;
  bool enabled = false;
  std::optional<std::string> error;
};
ChatDirSetting chat_dir_setting(Result<ChatDirs> (*resolver)(), std::string_view switch_variable,
                                std::string_view switch_key, std::string_view folder_variable,
                                std::string_view folder_key);

AgentChatSettings agent_chat_settings_body();
// "cannot use that folder: <cause>" when a folder cannot be created.
Result<void> set_agent_chat_settings_body(bool persist_history, std::optional<std::string_view> history_dir,
                                          bool save_to_file, std::optional<std::string_view> save_dir);

// The reply of get_network_settings.
StrictTlsSettings network_settings_view();

}  // namespace velmora::config
