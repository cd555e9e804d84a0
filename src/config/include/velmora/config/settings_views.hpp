/*
 * Plain records that carry values from the settings and export code to the encoder; nothing is
 * checked or computed here, so the code that fills a record answers for its contents. Each struct
 * pairs its data members with a fields() tuple, whose entries join a key text to a member pointer,
 * and a defaulted equality. A new member needs its own entry in that tuple: without one it still
 * compiles and still counts in the comparison, but the encoded result lacks it.
 */
#pragma once

// The views of the settings screens and the result of the export commands;
// their field tables give the key order of the command results.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "velmora/json/fields.hpp"
#include "velmora/json/writer.hpp"

namespace velmora::config {

// get_network_settings
struct StrictTlsSettings {
  bool strict_tls = false;
  bool env_override = false;
  static constexpr json::RecordInfo record{.name = "StrictTlsSettings"};
  static constexpr auto fields() {
    // The key text and the member pointer are separate, so renaming a member leaves the key as it
    // was, and a changed key text alters the result that the page reads.
    return std::tuple{json::required("strict_tls", &StrictTlsSettings::strict_tls),
                      json::required("env_override", &StrictTlsSettings::env_override)};
  }
  friend bool operator==(const StrictTlsSettings&, const StrictTlsSettings&) = default;
};

// developer_settings
struct DeveloperSettings {
  bool log_to_file = false;
  // Held as text rather than as a path, so any conversion from a path happens before the record is
  // filled; ExportResult keeps a path and leaves that to the encoding.
  std::string log_dir;
  std::string log_level;
  std::string max_level;
  bool verbose_available = false;
  static constexpr json::RecordInfo record{.name = "DeveloperSettings"};
  static constexpr auto fields() {
    // The three text members share one type, so exchanging two of their pointers would still
    // compile and put, say, the level under log_dir.
    return std::tuple{json::required("log_to_file", &DeveloperSettings::log_to_file),
                      json::required("log_dir", &DeveloperSettings::log_dir),
                      json::required("log_level", &DeveloperSettings::log_level),
                      json::required("max_level", &DeveloperSettings::max_level),
                      json::required("verbose_available", &DeveloperSettings::verbose_available)};
  }
  friend bool operator==(const DeveloperSettings&, const DeveloperSettings&) = default;
};

// get_agent_chat_settings
struct AgentChatSettings {
  bool persist_history = false;
  std::string history_dir;
  std::optional<std::string> history_dir_configured;
  // History and saving have separate error members, so a failure to resolve one folder can be
  // shown while the other half stays usable.
  std::optional<std::string> history_dir_error;
  bool persist_history_env_override = false;
  bool history_dir_env_override = false;
  bool save_to_file = false;
  std::string save_dir;
  std::optional<std::string> save_dir_configured;
  std::optional<std::string> save_dir_error;
  bool save_to_file_env_override = false;
  bool save_dir_env_override = false;
  static constexpr json::RecordInfo record{.name = "AgentChatSettings"};
  static constexpr auto fields() {
    // The optional() entries belong to the std::optional members, and the others are required;
    // keep both in step when a member's type changes.
    return std::tuple{json::required("persist_history", &AgentChatSettings::persist_history),
                      json::required("history_dir", &AgentChatSettings::history_dir),
                      json::optional("history_dir_configured", &AgentChatSettings::history_dir_configured),
                      json::optional("history_dir_error", &AgentChatSettings::history_dir_error),
                      json::required("persist_history_env_override", &AgentChatSettings::persist_history_env_override),
                      json::required("history_dir_env_override", &AgentChatSettings::history_dir_env_override),
                      json::required("save_to_file", &AgentChatSettings::save_to_file),
                      json::required("save_dir", &AgentChatSettings::save_dir),
                      json::optional("save_dir_configured", &AgentChatSettings::save_dir_configured),
                      json::optional("save_dir_error", &AgentChatSettings::save_dir_error),
                      json::required("save_to_file_env_override", &AgentChatSettings::save_to_file_env_override),
                      json::required("save_dir_env_override", &AgentChatSettings::save_dir_env_override)};
  }
  friend bool operator==(const AgentChatSettings&, const AgentChatSettings&) = default;
};

// get_local_models_settings
struct LocalModelsSettings {
  bool enabled = false;
  std::string base_url;
  // The initial 0 is a placeholder outside the 1024..262144 range of LocalModelsConfig, so a
  // record that was never filled holds no usable window.
  std::uint32_t num_ctx = 0;
  std::string keep_alive;
  bool env_override = false;
  // Holds one text at most: the settings reader describes just the first refused value, even when
  // several fell back to their defaults.
  std::optional<std::string> warning;
  // Separate from num_ctx, which belongs to the built-in integration and defaults to 16384 there.
  std::uint32_t new_endpoint_context_length = 0;  // the window the form for a new endpoint starts with
  static constexpr json::RecordInfo record{.name = "LocalModelsSettings"};
  static constexpr auto fields() {
    return std::tuple{json::required("enabled", &LocalModelsSettings::enabled),
                      json::required("base_url", &LocalModelsSettings::base_url),
                      json::required("num_ctx", &LocalModelsSettings::num_ctx),
                      json::required("keep_alive", &LocalModelsSettings::keep_alive),
                      json::required("env_override", &LocalModelsSettings::env_override),
                      json::optional("warning", &LocalModelsSettings::warning),
                      json::required("new_endpoint_context_length", &LocalModelsSettings::new_endpoint_context_length)};
  }
  friend bool operator==(const LocalModelsSettings&, const LocalModelsSettings&) = default;
};

// get_policy_settings
struct PolicySettings {
  // None and an empty text are different states, and they compare unequal.
  std::optional<std::string> user_dir;
  bool env_override = false;
  std::vector<std::string> vendors;
  std::vector<std::string> warnings;
  static constexpr json::RecordInfo record{.name = "PolicySettings"};
  static constexpr auto fields() {
    return std::tuple{json::optional("user_dir", &PolicySettings::user_dir),
                      json::required("env_override", &PolicySettings::env_override),
                      json::required("vendors", &PolicySettings::vendors),
                      json::required("warnings", &PolicySettings::warnings)};
  }
  // The lists compare element by element in order, so the same vendors in another order make two
  // records unequal.
  friend bool operator==(const PolicySettings&, const PolicySettings&) = default;
};

// export_connections, export_settings_bundle. A path that is not UTF-8 fails
// the encoding with "path contains invalid UTF-8 characters".
struct ExportResult {
  std::uint64_t bytes_written = 0;
  std::filesystem::path path;
  std::uint64_t count = 0;
  static constexpr json::RecordInfo record{.name = "ExportResult"};
  static constexpr auto fields() {
    return std::tuple{json::required("bytes_written", &ExportResult::bytes_written),
                      json::required("path", &ExportResult::path), json::required("count", &ExportResult::count)};
  }
  // Paths compare by their spelling without touching the disk: a/b and a/./b are unequal although
  // they lead to the same file.
  friend bool operator==(const ExportResult&, const ExportResult&) = default;
};


}  // namespace velmora::config
