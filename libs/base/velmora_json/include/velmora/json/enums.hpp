#pragma once

// The plain enumerations that command arguments name as a whole argument.
// Both read by the text-or-map rule (tagged.hpp: read_text_or_map).

#include <array>
#include <string_view>

#include <nlohmann/json.hpp>

#include "velmora/core/error.hpp"
#include "velmora/json/value_reader.hpp"

namespace velmora::json {

// The format of a file that an import previews.
enum class ImportSource { ssh_config, csv, secure_crt, mt_putty, moba_xterm };
inline constexpr std::array<std::string_view, 5> k_import_source_texts = {"ssh_config", "csv", "secure_crt", "mt_putty",
                                                                          "moba_xterm"};

// The outside model provider an own key belongs to.
enum class ByokProvider { anthropic, openai };
inline constexpr std::array<std::string_view, 2> k_byok_provider_texts = {"anthropic", "openai"};

std::string_view to_text(ImportSource v);
std::string_view to_text(ByokProvider v);

Result<ImportSource> read_import_source(const nlohmann::json& v);
Result<ByokProvider> read_byok_provider(const nlohmann::json& v);

template <>
struct ValueReader<ImportSource> {
  static constexpr std::string_view name = "ImportSource";
  static Result<ImportSource> read(const nlohmann::json& v) { return read_import_source(v); }
};

template <>
struct ValueReader<ByokProvider> {
  static constexpr std::string_view name = "ByokProvider";
  static Result<ByokProvider> read(const nlohmann::json& v) { return read_byok_provider(v); }
};

}  // namespace velmora::json
