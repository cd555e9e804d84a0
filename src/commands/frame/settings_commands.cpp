/*
 * Lets the page read and change the program's settings through short wrappers over the config
 * functions. A setter that takes folders passes each one through check_chosen and saves only when
 * they all pass. The view helpers carry optional arguments on to config, where an absent value
 * stays absent. register_settings_commands then binds the wrappers to the names the page calls.
 */
#include "velmora/commands/frame/settings_commands.hpp"

#include <filesystem>
#include <optional>
#include <string>
#include <utility>

#include <boost/asio/awaitable.hpp>

#include "velmora/config/config_file.hpp"
#include "velmora/config/data_paths.hpp"
#include "velmora/config/page_paths.hpp"
#include "velmora/config/settings.hpp"
#include "velmora/config/switches.hpp"

namespace velmora::commands {
namespace {

using boost::asio::awaitable;

// The result points into text and must not outlive it; the setters hold their arguments by value
// until the config call returns. An empty text stays a present but empty view, distinct from null.
std::optional<std::string_view> view(const std::optional<std::string>& text) {
  return text ? std::optional<std::string_view>(*text) : std::nullopt;
}
// native() returns a reference to the path's own string, so the view is good for as long as the
// path is.
std::optional<std::string_view> view(const std::optional<std::filesystem::path>& path) {
  return path ? std::optional<std::string_view>(path->native()) : std::nullopt;
}

// A folder the page chose for a setting; a blank one puts the default back.
Result<void> check_chosen(const std::optional<std::filesystem::path>& chosen, std::string_view setting_folder,
                          const std::optional<std::filesystem::path>& default_folder) {
  // setting_folder ends up in the refusal, as in "cannot use /usr as the user policy folder", so
  // callers pass words that fit such a sentence.
  return config::check_setting_folder_text(view(chosen), setting_folder, default_folder);
}

Result<bool> terminal_enabled() { return config::terminal_enabled_flag(); }
Result<bool> files_enabled() { return config::files_enabled_flag(); }
Result<bool> pcap_enabled() { return config::pcap_enabled_flag(); }
Result<bool> pcap_agent_access_enabled() { return config::pcap_agent_access_flag(); }

// Why the settings file is being ignored, for the page to say so.
Result<std::optional<std::string>> config_file_problem() {
  return config::config_file_problem(config::config_file_path());
}

Result<config::DeveloperSettings> developer_settings() { return config::developer_settings_body(); }

Result<void> set_developer_settings(bool log_to_file, std::optional<std::filesystem::path> log_dir,
                                    std::optional<std::string> log_level) {
  // A refused folder returns here, so the switch and the level sent with it are not saved either.
  if (auto ok = check_chosen(log_dir, "log folder", config::app_data_subfolder("logs")); !ok) return ok;
  return config::set_developer_settings_body(log_to_file, view(log_dir), view(log_level));
}

Result<void> open_log_dir(config::FolderOpener& opener, bridge::AppHandle) { return config::open_log_dir_path(opener); }

Result<config::AgentChatSettings> get_agent_chat_settings() { return config::agent_chat_settings_body(); }

Result<void> set_agent_chat_settings(bool persist_history, std::optional<std::filesystem::path> history_dir,
                                     bool save_to_file, std::optional<std::filesystem::path> save_dir) {
  // Both folders are checked before the single save, so a good history folder is not stored when
  // the save folder is refused. If both are bad, the page hears about the history folder.
  if (auto ok = check_chosen(history_dir, "chat history folder", config::default_history_dir()); !ok) {
    return ok;
  }
  if (auto ok = check_chosen(save_dir, "chat save folder", config::default_save_dir()); !ok) return ok;
  return config::set_agent_chat_settings_body(persist_history, view(history_dir), save_to_file, view(save_dir));
}

Result<void> set_pcap_dir(std::optional<std::filesystem::path> dir) {
  if (auto ok = check_chosen(dir, "pcap folder", config::app_data_subfolder("captures")); !ok) return ok;
  return config::set_pcap_dir_config(view(dir));
}

Result<std::optional<std::string>> pcap_configured_dir() { return config::pcap_configured_dir_body(); }

// Awaits nothing itself; the coroutine form is what this file hands to registry.task, while its
// plain functions go to registry.main.
awaitable<Result<config::StrictTlsSettings>> get_network_settings() { co_return config::network_settings_view(); }

awaitable<Result<void>> set_strict_tls(bool enabled) {
  co_return config::set_strict_tls_config(config::config_file_path(), enabled);
}

}  // namespace

// Each name bound here also has a row in frame_command_rows, so a renamed command must change in
// both places.
void register_settings_commands(bridge::CommandRegistry& registry, std::shared_ptr<config::FolderOpener> opener) {
  registry.main("terminal_enabled", &terminal_enabled);
  registry.main("files_enabled", &files_enabled);
  registry.main("pcap_enabled", &pcap_enabled);
  registry.main("pcap_agent_access_enabled", &pcap_agent_access_enabled);

  registry.main("config_file_problem", &config_file_problem);
  registry.main("developer_settings", &developer_settings);
  registry.main("set_developer_settings", &set_developer_settings);
  // The lambda keeps a share of the opener for as long as the command stays registered. It
  // dereferences the pointer without a test, so the caller must not pass null.
  registry.main("open_log_dir",
                [opener = std::move(opener)](bridge::AppHandle app) { return open_log_dir(*opener, app); });

  registry.main("get_agent_chat_settings", &get_agent_chat_settings);
  registry.main("set_agent_chat_settings", &set_agent_chat_settings);

  registry.main("set_pcap_dir", &set_pcap_dir);
  registry.main("pcap_configured_dir", &pcap_configured_dir);

  // The rows in frame_command_rows mark these two as task as well; moving a command between main
  // and task means changing both.
  registry.task("get_network_settings", &get_network_settings);
  registry.task("set_strict_tls", &set_strict_tls);
}

}  // namespace velmora::commands
