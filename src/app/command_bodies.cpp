#include "velmora/app/command_bodies.hpp"

#include <array>

#include "velmora/bridge/dispatcher.hpp"
#include "velmora/commands/agent_gate.hpp"
#include "velmora/commands/api_commands.hpp"
#include "velmora/commands/capture_commands.hpp"
#include "velmora/commands/chat_commands.hpp"
#include "velmora/commands/chat_snippet.hpp"
#include "velmora/commands/cloud_commands.hpp"
#include "velmora/commands/files_commands.hpp"
#include "velmora/commands/fonts.hpp"
#include "velmora/commands/framework.hpp"
#include "velmora/commands/import_commands.hpp"
#include "velmora/commands/inventory_commands.hpp"
#include "velmora/commands/lifecycle.hpp"
#include "velmora/commands/local_terminal_commands.hpp"
#include "velmora/commands/menu.hpp"
#include "velmora/commands/models.hpp"
#include "velmora/commands/netbox_commands.hpp"
#include "velmora/commands/network.hpp"
#include "velmora/commands/pcap_commands.hpp"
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
  commands::register_pcap_commands(registry, pool, folder_opener);
  commands::register_settings_commands(registry, std::move(folder_opener));
  commands::register_policy_commands(registry);
  commands::register_inventory_commands(registry);
  commands::register_api_commands(registry);
  commands::register_import_commands(registry);
  commands::register_netbox_commands(registry);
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
  commands::register_files_commands(registry, pool);
  commands::register_framework_commands(registry);
}

namespace {

constexpr std::array<std::string_view, 0> k_not_built{};

}  // namespace

std::span<const std::string_view> commands_not_built() { return k_not_built; }

}  // namespace velmora::app
