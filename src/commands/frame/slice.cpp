/*
 * Gathers the frame commands: one function returns a table that describes them, the other
 * registers their handlers. A row gives the command's name, whether it is main or task, its reply
 * in words and its parameters, while the handlers come from the register functions of the
 * neighbouring modules. Only the command name links a row to its handler here, so a command that
 * is added, renamed or given other parameters needs both changed together.
 */
#include "velmora/commands/frame/slice.hpp"

#include "velmora/bridge/command_rows.hpp"
#include "velmora/commands/frame/cloud_commands.hpp"
#include "velmora/commands/frame/fonts.hpp"
#include "velmora/commands/frame/framework.hpp"
#include "velmora/commands/frame/lifecycle.hpp"
#include "velmora/commands/frame/menu.hpp"
#include "velmora/commands/frame/network.hpp"
#include "velmora/commands/frame/policy_commands.hpp"
#include "velmora/commands/frame/settings_commands.hpp"

namespace velmora::commands {

// Kept by hand: each row is its name line and its parameter line.
// clang-format off
std::vector<bridge::CommandSpec> frame_command_rows() {
  using namespace bridge::rows;
  // Parameters stand in the order of the handler's own: set_menu_checked takes id, checked and a
  // MenuState, and its row lists text, boolean and state. Names the page sends are in camel case,
  // so persist_history becomes persistHistory, and a std::optional argument gets an optional_
  // entry. Entries made with state() or app() are not sent by the page, which is why
  // get_policy_settings can be called with an empty object. A handler returning Result<void> has
  // the reply "null".
  return {
    {"set_menu_checked", main, "null",
     {text("id"), boolean("checked"), state("menuState", "MenuState")}},
    {"confirm_quit", main, "null",
     {app(), state("exitState", "ExitState")}},
    {"network_state", main, "NetworkState",
     {state("state", "NetworkWatch")}},
    {"list_monospace_fonts", task, "list of texts",
     {}},
    {"terminal_enabled", main, "boolean",
     {}},
    {"files_enabled", main, "boolean",
     {}},
    {"pcap_enabled", main, "boolean",
     {}},
    {"pcap_agent_access_enabled", main, "boolean",
     {}},
    {"developer_settings", main, "DeveloperSettings",
     {}},
    {"config_file_problem", main, "text or null",
     {}},
    {"set_developer_settings", main, "null",
     {boolean("logToFile"), optional_path("logDir"), optional_text("logLevel")}},
    {"open_log_dir", main, "null",
     {app()}},
    {"get_agent_chat_settings", main, "AgentChatSettings",
     {}},
    arguments_of("AgentChatSettingsInput", {"set_agent_chat_settings", main, "null",
     {boolean("persistHistory"), optional_path("historyDir"), boolean("saveToFile"), optional_path("saveDir")}}),
    {"set_pcap_dir", main, "null",
     {optional_path("dir")}},
    {"pcap_configured_dir", main, "text or null",
     {}},
    {"get_network_settings", task, "StrictTlsSettings",
     {}},
    {"set_strict_tls", task, "null",
     {boolean("enabled")}},
    {"get_policy_settings", task, "PolicySettings",
     {state("policy", "PolicyState")}},
    {"set_user_policies_dir", task, "null",
     {optional_path("dir")}},
    {"cloud_me", task, "MeResponse",
     {state("state", "CloudState")}},
    {"cloud_signin_start", task, "text",
     {state("state", "CloudState")}},
    {"cloud_signin_cancel", task, "null",
     {state("state", "CloudState")}},
    {"cloud_signout", task, "null",
     {state("state", "CloudState")}},
    {"cloud_accept_terms", task, "null",
     {state("state", "CloudState"), text("version")}},
    {"cloud_web_base_url", main, "text",
     {}},
    framework("plugin:app|version", main, "text",
     {state("host", "FrameworkHost")}),
    framework("plugin:app|name", main, "text",
     {state("host", "FrameworkHost")}),
    framework("plugin:app|identifier", main, "text",
     {state("host", "FrameworkHost")}),
    framework("plugin:deep-link|get_current", main, "list of texts or null",
     {state("host", "FrameworkHost")}),
    framework("plugin:opener|open_url", main, "null",
     {state("host", "FrameworkHost"), optional_text("url")}),
    framework("plugin:process|restart", main, "null",
     {state("host", "FrameworkHost")}),
    framework("plugin:updater|check", main, "UpdateMetadata or null",
     {}),
    framework("plugin:updater|download_and_install", main, "null",
     {}),
    framework("plugin:clipboard-manager|read_text", main, "text",
     {state("host", "FrameworkHost")}),
    framework("plugin:clipboard-manager|write_text", main, "null",
     {state("host", "FrameworkHost"), optional_text("text")}),
    framework("plugin:dialog|open", task, "text or list of texts or null",
     {state("host", "FrameworkHost"), optional_record("options", "DialogOptions")}),
    framework("plugin:dialog|save", task, "text or null",
     {state("host", "FrameworkHost"), optional_record("options", "DialogOptions")}),
    {"file_dialog_places", main, "FileDialogPlaces",
     {state("host", "FrameworkHost")}},
  };
}
// clang-format on

void register_frame_slice(bridge::CommandRegistry& registry, const SliceSetup& setup) {
  // Registering only binds names, so the states that handlers take by reference may come under
  // management before or after this, but must be there by the first call. The cloud tests manage
  // their state first, the policy tests register first.
  register_lifecycle_commands(registry);
  register_menu_commands(registry);
  register_network_commands(registry);
  register_font_commands(registry, setup.pool);
  // The opener is copied out of the const setup, which keeps its own share.
  register_settings_commands(registry, setup.folder_opener);
  register_policy_commands(registry);
  // Covers the commands only. Browser callbacks also need install_signin_listener, which is not
  // called here.
  register_cloud_commands(registry);
  register_framework_commands(registry);
}

}  // namespace velmora::commands
