#pragma once

// The settings commands: the feature gates, the developer (logging), agent
// chat, capture folder and network settings, and opening the log folder.

#include <memory>

#include "velmora/bridge/dispatcher.hpp"
#include "velmora/config/data_paths.hpp"

namespace velmora::commands {

// Registers the bodies of terminal_enabled, files_enabled, pcap_enabled,
// pcap_agent_access_enabled, developer_settings, set_developer_settings,
// open_log_dir, get_agent_chat_settings, set_agent_chat_settings,
// set_pcap_dir, pcap_configured_dir, get_network_settings and set_strict_tls.
// `opener` (not null) shows the log folder for open_log_dir.
void register_settings_commands(bridge::CommandRegistry& registry, std::shared_ptr<config::FolderOpener> opener);

}  // namespace velmora::commands
