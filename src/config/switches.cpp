/*
 * Resolves on/off settings from an environment variable first, then from a config file key, then
 * from a fallback. The flag functions supply the names and the fallback to read_switch, which gets
 * the trimmed variable from env_trimmed and judges it with is_switch_word. Nothing is kept here
 * between calls, so a changed variable takes effect at the next call.
 */
#include "velmora/config/switches.hpp"

#include <cstdlib>

#include "velmora/config/config_file.hpp"
#include "velmora/core/utf8.hpp"
#include "velmora/core/white_space.hpp"

namespace velmora::config {

std::optional<std::string> env_value(std::string_view name) {
  const char* value = std::getenv(std::string(name).c_str());
  // An empty value still comes back as an empty string; env_trimmed is the one that treats blank
  // as unset.
  if (value == nullptr || !core::is_valid_utf8(value)) return std::nullopt;
  return std::string(value);
}

std::optional<std::string> env_trimmed(std::string_view name) {
  auto value = env_value(name);
  if (!value) return std::nullopt;
  const std::string_view trimmed = core::trim_white_space(*value);
  if (trimmed.empty()) return std::nullopt;
  return std::string(trimmed);
}

bool env_is_set(std::string_view name) { return env_trimmed(name).has_value(); }

bool is_switch_word(std::string_view text) {
  std::string word(core::trim_white_space(text));
  // Folds ASCII letters only, so " TRUE " becomes "true".
  for (char& c : word) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return word == "1" || word == "on" || word == "yes" || word == "true";
}

namespace {

// The file is read only when the variable does not decide.
bool read_switch(std::string_view variable, std::string_view section, std::string_view key, bool fallback) {
  // A set variable decides even when its word is unknown: "nope" gives false although the file may
  // say true.
  if (auto value = env_trimmed(variable)) return is_switch_word(*value);
  return config_bool(load_config(), section, key).value_or(fallback);
}

}  // namespace

bool env_or_config_bool(std::string_view variable, std::string_view section, std::string_view key) {
  return read_switch(variable, section, key, false);
}

bool env_or_config_flag(std::string_view variable, std::string_view key) {
  return read_switch(variable, "pcap", key, true);
}

bool files_enabled_flag() { return read_switch("VELMORA_FILES_ENABLED", "files", "enabled", true); }
bool terminal_enabled_flag() { return read_switch("VELMORA_TERMINAL_ENABLED", "terminal", "enabled", true); }
bool pcap_enabled_flag() { return env_or_config_flag("VELMORA_PCAP_ENABLED", "enabled"); }
bool pcap_agent_access_flag() {
  // With capture off, the agent variable and key are not consulted.
  return pcap_enabled_flag() && env_or_config_flag("VELMORA_PCAP_AGENT_ACCESS", "agent_access");
}
bool network_settings_body() { return read_switch("VELMORA_STRICT_TLS", "network", "strict_tls", false); }

}  // namespace velmora::config
