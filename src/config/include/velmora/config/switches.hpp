#pragma once

// Environment overrides and the on/off switches read from the environment and
// config.toml. Every call reads both again; nothing is cached.
//
// The switch rule: a variable that is set, valid UTF-8 and not blank after
// trimming decides alone (on exactly for "1", "on", "yes", "true", trimmed,
// ASCII letters in any case); otherwise a TOML boolean at the key decides;
// otherwise the default.

#include <optional>
#include <string>
#include <string_view>

namespace velmora::config {

// A variable's value when it is set and valid UTF-8, exactly as set.
std::optional<std::string> env_value(std::string_view name);
// The value trimmed of Unicode White_Space; absent when blank.
std::optional<std::string> env_trimmed(std::string_view name);
// Whether the variable overrides its setting: set, valid UTF-8, not blank.
bool env_is_set(std::string_view name);

// "1", "on", "yes" or "true" after trimming and lower-casing ASCII letters.
bool is_switch_word(std::string_view text);

// Default off.
bool env_or_config_bool(std::string_view variable, std::string_view section, std::string_view key);
// A key of the section `pcap`; default on.
bool env_or_config_flag(std::string_view variable, std::string_view key);

bool files_enabled_flag();     // VELMORA_FILES_ENABLED, files.enabled, on
bool terminal_enabled_flag();  // VELMORA_TERMINAL_ENABLED, terminal.enabled, on
bool pcap_enabled_flag();      // VELMORA_PCAP_ENABLED, pcap.enabled, on
// On only while packet capture is on; the agent-access switch is not read otherwise.
bool pcap_agent_access_flag();
// The strict-TLS switch: VELMORA_STRICT_TLS, network.strict_tls, off.
bool network_settings_body();

}  // namespace velmora::config
