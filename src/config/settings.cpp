/*
 * Builds the developer, agent chat and strict-TLS settings for display, prepares the file-log
 * settings, and saves changes to the configuration. The views report the values in effect, and for
 * chat and TLS also whether an environment variable overrides them. The setters prepare the chosen
 * folders first and only then update the configuration, so a refused folder leaves the stored
 * settings unchanged. Each read goes to the environment and configuration again, and no state is
 * kept here.
 */
#include "velmora/config/settings.hpp"

#include <filesystem>

#include "velmora/config/config_file.hpp"
#include "velmora/config/switches.hpp"

namespace velmora::config {
namespace {

namespace fs = std::filesystem;

// Each name is used both to read a setting and to report its override, so the two cannot drift
// apart.
constexpr std::string_view k_log_to_file_variable = "VELMORA_LOG_TO_FILE";
constexpr std::string_view k_persist_variable = "VELMORA_AGENT_CHAT_PERSIST_HISTORY";
constexpr std::string_view k_history_dir_variable = "VELMORA_AGENT_CHAT_HISTORY_DIR";
constexpr std::string_view k_save_variable = "VELMORA_AGENT_CHAT_SAVE_TO_FILE";
constexpr std::string_view k_save_dir_variable = "VELMORA_AGENT_CHAT_SAVE_DIR";

}  // namespace

// Absent when the switch is off or when no folder can be found; otherwise the caller gets a
// complete set of file-log settings.
std::optional<core::FileLogSettings> apply_log_settings_at_start() {
  if (!env_or_config_bool(k_log_to_file_variable, "developer", "log_to_file")) return std::nullopt;
  std::optional<fs::path> folder;
  // A configured folder is taken as it stands, and the application's own `logs` folder is looked
  // up only when there is none.
  if (auto configured = config_string("developer", "log_dir")) {
    folder = fs::path(*configured);
  } else {
    folder = app_data_subfolder("logs");
  }
  if (!folder) return std::nullopt;
  const std::string level = config_string("developer", "log_level").value_or("info");
  core::FileLogSettings settings;
  settings.level = core::file_log_level(core::parse_log_level(level));
  settings.folder = std::move(*folder);
  settings.files_kept = k_log_files_kept;
  settings.show_target = false;
  return settings;
}

DeveloperSettings developer_settings_body() {
  DeveloperSettings view;
  view.log_to_file = env_or_config_bool(k_log_to_file_variable, "developer", "log_to_file");
  // Follows the same order of choice as `apply_log_settings_at_start`; if the two differed, the
  // view would name a folder the log does not use.
  if (auto configured = config_string("developer", "log_dir")) {
    view.log_dir = std::move(*configured);
  } else if (auto folder = app_data_subfolder("logs")) {
    view.log_dir = path_display_text(*folder);
  }
  view.log_level = config_string("developer", "log_level").value_or("info");
  // Debug and trace events are not recorded by this build.
  view.max_level = "info";
  view.verbose_available = false;
  return view;
}

Result<void> set_developer_settings_body(bool log_to_file, std::optional<std::string_view> log_dir,
                                         std::optional<std::string_view> log_level) {
  // Must come before the update, so that a folder that cannot be prepared is reported without any
  // key having been changed.
  if (auto ready = prepare_chosen_folder(log_dir, "cannot use that folder for logs: "); !ready) return ready;
  return update_config(config_file_path(), [&](ConfigTable& root) -> Result<void> {
    put_bool(root, "developer", "log_to_file", log_to_file);
    put_string(root, "developer", "log_dir", log_dir);
    put_string(root, "developer", "log_level", log_level);
    return {};
  });
}

// Describes one chat folder and its switch. When the resolver succeeds, its answer is used whole.
// When it fails, the error is returned beside the raw folder text, so the user can still see which
// value caused it.
ChatDirSetting chat_dir_setting(Result<ChatDirs> (*resolver)(), std::string_view switch_variable,
                                std::string_view switch_key, std::string_view folder_variable,
                                std::string_view folder_key) {
  auto resolved = resolver();
  if (resolved) return ChatDirSetting{path_display_text(resolved->folder), resolved->enabled, std::nullopt};
  ChatDirSetting setting;
  // A failed result carries no switch state, so the switch is read directly.
  setting.enabled = env_or_config_bool(switch_variable, "agent_chat", switch_key);
  // The variable goes before the configured folder, and a blank one counts as absent. With
  // neither, `dir` keeps its initial value.
  if (auto value = env_trimmed(folder_variable)) {
    setting.dir = std::move(*value);
  } else if (auto configured = config_string("agent_chat", folder_key)) {
    setting.dir = std::move(*configured);
  }
  setting.error = std::move(resolved.error().message);
  return setting;
}

AgentChatSettings agent_chat_settings_body() {
  auto history = chat_dir_setting(&chat_history_dir, k_persist_variable, "persist_history", k_history_dir_variable,
                                  "history_dir");
  auto save = chat_dir_setting(&chat_save_dir, k_save_variable, "save_to_file", k_save_dir_variable, "save_dir");
  AgentChatSettings view;
  view.persist_history = history.enabled;
  view.history_dir = std::move(history.dir);
  // This is the stored text, given even when a variable overrides it, whereas `history_dir` is the
  // folder in effect. `save_dir_configured` below differs from `save_dir` in the same way.
  view.history_dir_configured = config_string("agent_chat", "history_dir");
  view.history_dir_error = std::move(history.error);
  // A blank variable does not count as an override, which agrees with how the switch itself is
  // read.
  view.persist_history_env_override = env_is_set(k_persist_variable);
  view.history_dir_env_override = env_is_set(k_history_dir_variable);
  view.save_to_file = save.enabled;
  view.save_dir = std::move(save.dir);
  view.save_dir_configured = config_string("agent_chat", "save_dir");
  view.save_dir_error = std::move(save.error);
  view.save_to_file_env_override = env_is_set(k_save_variable);
  view.save_dir_env_override = env_is_set(k_save_dir_variable);
  return view;
}

Result<void> set_agent_chat_settings_body(bool persist_history, std::optional<std::string_view> history_dir,
                                          bool save_to_file, std::optional<std::string_view> save_dir) {
  // Both folders are prepared before anything is written. If the second is refused, neither
  // setting is saved, although the first folder has already been prepared.
  if (auto ready = prepare_chosen_folder(history_dir, "cannot use that folder: "); !ready) return ready;
  if (auto ready = prepare_chosen_folder(save_dir, "cannot use that folder: "); !ready) return ready;
  // All four keys change in one update, so the switches and their folders are stored together.
  return update_config(config_file_path(), [&](ConfigTable& root) -> Result<void> {
    put_bool(root, "agent_chat", "persist_history", persist_history);
    put_string(root, "agent_chat", "history_dir", history_dir);
    put_bool(root, "agent_chat", "save_to_file", save_to_file);
    put_string(root, "agent_chat", "save_dir", save_dir);
    return {};
  });
}

// The first value is the state in effect, the second whether the variable decided it. With
// VELMORA_STRICT_TLS set to "0" the result is off and overridden, whatever the configuration
// holds.
StrictTlsSettings network_settings_view() {
  return StrictTlsSettings{network_settings_body(), env_is_set("VELMORA_STRICT_TLS")};
}

}  // namespace velmora::config
