#pragma once

// The views of the settings screens and the result of the export commands,
// written as command results with their keys in the order below.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "velmora/json/writer.hpp"

namespace velmora::config {

// get_network_settings
struct StrictTlsSettings {
  bool strict_tls = false;
  bool env_override = false;
  friend bool operator==(const StrictTlsSettings&, const StrictTlsSettings&) = default;
};

// developer_settings
struct DeveloperSettings {
  bool log_to_file = false;
  std::string log_dir;
  std::string log_level;
  std::string max_level;
  bool verbose_available = false;
  friend bool operator==(const DeveloperSettings&, const DeveloperSettings&) = default;
};

// get_agent_chat_settings
struct AgentChatSettings {
  bool persist_history = false;
  std::string history_dir;
  std::optional<std::string> history_dir_configured;
  std::optional<std::string> history_dir_error;
  bool persist_history_env_override = false;
  bool history_dir_env_override = false;
  bool save_to_file = false;
  std::string save_dir;
  std::optional<std::string> save_dir_configured;
  std::optional<std::string> save_dir_error;
  bool save_to_file_env_override = false;
  bool save_dir_env_override = false;
  friend bool operator==(const AgentChatSettings&, const AgentChatSettings&) = default;
};

// get_local_models_settings
struct LocalModelsSettings {
  bool enabled = false;
  std::string base_url;
  std::uint32_t num_ctx = 0;
  std::string keep_alive;
  bool env_override = false;
  std::optional<std::string> warning;
  friend bool operator==(const LocalModelsSettings&, const LocalModelsSettings&) = default;
};

// get_policy_settings
struct PolicySettings {
  std::optional<std::string> user_dir;
  bool env_override = false;
  std::vector<std::string> vendors;
  std::vector<std::string> warnings;
  friend bool operator==(const PolicySettings&, const PolicySettings&) = default;
};

// export_connections, export_settings_bundle. A path that is not UTF-8 fails
// the encoding with "path contains invalid UTF-8 characters".
struct ExportResult {
  std::uint64_t bytes_written = 0;
  std::filesystem::path path;
  std::uint64_t count = 0;
  friend bool operator==(const ExportResult&, const ExportResult&) = default;
};

void write_json(json::Writer& w, const StrictTlsSettings& v);
void write_json(json::Writer& w, const DeveloperSettings& v);
void write_json(json::Writer& w, const AgentChatSettings& v);
void write_json(json::Writer& w, const LocalModelsSettings& v);
void write_json(json::Writer& w, const PolicySettings& v);
void write_json(json::Writer& w, const ExportResult& v);

}  // namespace velmora::config
