#include "velmora/app/command_bodies.hpp"

#include <array>

#include "velmora/bridge/dispatcher.hpp"
#include "velmora/commands/api/api_commands.hpp"
#include "velmora/commands/chat/agent_gate.hpp"
#include "velmora/commands/chat/chat_commands.hpp"
#include "velmora/commands/chat/chat_snippet.hpp"
#include "velmora/commands/chat/models.hpp"
#include "velmora/commands/files/files_commands.hpp"
#include "velmora/commands/frame/cloud_commands.hpp"
#include "velmora/commands/frame/fonts.hpp"
#include "velmora/commands/frame/framework.hpp"
#include "velmora/commands/frame/lifecycle.hpp"
#include "velmora/commands/frame/menu.hpp"
#include "velmora/commands/frame/network.hpp"
#include "velmora/commands/frame/policy_commands.hpp"
#include "velmora/commands/frame/settings_commands.hpp"
#include "velmora/commands/inventory/import_commands.hpp"
#include "velmora/commands/inventory/inventory_commands.hpp"
#include "velmora/commands/inventory/netbox_commands.hpp"
#include "velmora/commands/inventory/secret_commands.hpp"
#include "velmora/commands/kernel/ssh_connect.hpp"
#include "velmora/commands/kernel/ssh_prompts.hpp"
#include "velmora/commands/pcap/pcap_commands.hpp"
#include "velmora/commands/terminal/capture_commands.hpp"
#include "velmora/commands/terminal/connect_device.hpp"
#include "velmora/commands/terminal/local_terminal_commands.hpp"
#include "velmora/commands/terminal/session_record_commands.hpp"
#include "velmora/commands/terminal/terminal_commands.hpp"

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
