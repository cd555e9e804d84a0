#include "velmora/app/command_bodies.hpp"

#include <array>

#include "velmora/bridge/dispatcher.hpp"
#include "velmora/commands/agent_gate.hpp"
#include "velmora/commands/capture_commands.hpp"
#include "velmora/commands/chat_commands.hpp"
#include "velmora/commands/chat_snippet.hpp"
#include "velmora/commands/cloud_commands.hpp"
#include "velmora/commands/fonts.hpp"
#include "velmora/commands/framework.hpp"
#include "velmora/commands/inventory_commands.hpp"
#include "velmora/commands/lifecycle.hpp"
#include "velmora/commands/local_terminal_commands.hpp"
#include "velmora/commands/menu.hpp"
#include "velmora/commands/models.hpp"
#include "velmora/commands/network.hpp"
#include "velmora/commands/policy_commands.hpp"
#include "velmora/commands/secret_commands.hpp"
#include "velmora/commands/session_record_commands.hpp"
#include "velmora/commands/settings_commands.hpp"
#include "velmora/commands/ssh_connect.hpp"
#include "velmora/commands/ssh_prompts.hpp"
#include "velmora/commands/terminal_commands.hpp"

namespace velmora::app {

void register_command_bodies(bridge::CommandRegistry& registry, runtime::BlockingPool& pool,
                             std::shared_ptr<config::FolderOpener> folder_opener) {
  commands::register_lifecycle_commands(registry);
  commands::register_menu_commands(registry);
  commands::register_network_commands(registry);
  commands::register_font_commands(registry, pool);
  commands::register_capture_commands(registry);
  commands::register_settings_commands(registry, std::move(folder_opener));
  commands::register_policy_commands(registry);
  commands::register_inventory_commands(registry);
  commands::register_secret_commands(registry);
  commands::register_model_commands(registry);
  commands::register_chat_commands(registry);
  commands::register_chat_snippet_command(registry);
  commands::register_cloud_commands(registry);
  commands::register_ssh_prompt_commands(registry);
  commands::register_terminal_commands(registry);
  commands::register_local_terminal_commands(registry, pool);
  commands::register_agent_gate_commands(registry);
  commands::register_session_record_commands(registry, pool);
  commands::register_weak_crypto_commands(registry);
  commands::register_connect_commands(registry);
  commands::register_framework_commands(registry);
}

namespace {

constexpr std::array<std::string_view, 50> k_not_built{
    // REST API sessions
    "add_api_session", "api_pending_cert", "api_send_request", "api_session_history", "api_set_session_auth",
    "api_trust_cert", "close_api_session", "delete_api_session", "enroll_api_session_secret", "list_api_sessions",
    "register_api_session", "update_api_session",
    // NetBox synchronisation
    "apply_netbox_sync", "preview_netbox_sync",
    // connection import and the settings bundle
    "export_settings_bundle", "import_connections", "import_settings_bundle", "preview_import",
    // file transfer
    "files_cancel", "files_check_conflicts", "files_connect", "files_delete", "files_disconnect", "files_enqueue",
    "files_list_dir", "files_local_delete", "files_local_list_dir", "files_local_mkdir", "files_local_rename",
    "files_local_roots", "files_mkdir", "files_reconnect", "files_rename",
    // packet captures
    "pcap_capture_start", "pcap_capture_stop", "pcap_captures_dir", "pcap_close", "pcap_conversations",
    "pcap_filter_fields", "pcap_findings", "pcap_list_interfaces", "pcap_list_open", "pcap_open_captures_dir",
    "pcap_open_file", "pcap_overview", "pcap_packet_bytes", "pcap_packet_detail", "pcap_protocol_tree", "pcap_rows",
    "pcap_validate_filter",
};

}  // namespace

std::span<const std::string_view> commands_not_built() { return k_not_built; }

}  // namespace velmora::app
