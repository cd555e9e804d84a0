#pragma once

// The settings commands: the feature gates, the developer (logging), agent
// chat, capture folder and network settings, and opening the log folder.

#include <filesystem>
#include <memory>
#include <optional>
#include <tuple>

#include "velmora/bridge/dispatcher.hpp"
#include "velmora/config/data_paths.hpp"
#include "velmora/json/fields.hpp"

namespace velmora::commands {

// The arguments of set_agent_chat_settings: the page sends this object as the
// argument object itself, so its keys are the command's argument keys.
struct AgentChatSettingsInput {
  bool persist_history = false;
  std::optional<std::filesystem::path> history_dir;
  bool save_to_file = false;
  std::optional<std::filesystem::path> save_dir;

  static constexpr json::RecordInfo record{.name = "AgentChatSettingsInput"};
  static constexpr auto fields() {
    using A = AgentChatSettingsInput;
    return std::tuple{json::required("persistHistory", &A::persist_history),
                      json::optional("historyDir", &A::history_dir), json::required("saveToFile", &A::save_to_file),
                      json::optional("saveDir", &A::save_dir)};
  }
};

// Registers the bodies of terminal_enabled, files_enabled, pcap_enabled,
// pcap_agent_access_enabled, developer_settings, set_developer_settings,
// open_log_dir, get_agent_chat_settings, set_agent_chat_settings,
// set_pcap_dir, pcap_configured_dir, get_network_settings and set_strict_tls.
// `opener` (not null) shows the log folder for open_log_dir.
void register_settings_commands(bridge::CommandRegistry& registry, std::shared_ptr<config::FolderOpener> opener);

}  // namespace velmora::commands
