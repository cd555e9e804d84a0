/*
 * Works out the local-model settings in effect from the environment, the `local_models` section
 * and the defaults, and writes them back to the section. Reading does not fail on a bad value: the
 * value is ignored, the field keeps its initial value, and a warning is recorded. Environment
 * variables take part only in the URL and the turn token ceiling. The range limits are applied
 * while reading, and saving passes its values on unchecked.
 */
#include "velmora/config/local_models.hpp"

#include <charconv>

#include "velmora/config/config_file.hpp"
#include "velmora/config/config_record.hpp"
#include "velmora/config/local_endpoints.hpp"
#include "velmora/config/model_urls.hpp"
#include "velmora/config/switches.hpp"
#include "velmora/core/white_space.hpp"

namespace velmora::config {
namespace {

// An integer of the section within the unsigned 32-bit range.
std::optional<std::uint32_t> section_u32(const ConfigTable* section, std::string_view key) {
  if (section == nullptr) return std::nullopt;
  const auto it = section->find(key);
  if (it == section->end()) return std::nullopt;
  const std::int64_t* value = value_as<std::int64_t>(it->second);
  // The range is tested before the cast, because -1 or 4294967296 would otherwise wrap to a
  // different number. Such a value counts as absent, so it brings no warning.
  if (value == nullptr || *value < 0 || *value > 0xFFFFFFFFll) return std::nullopt;
  return static_cast<std::uint32_t>(*value);
}

// An optional "+", then one or more digits, at most 4294967295.
std::optional<std::uint32_t> parse_u32(std::string_view text) {
  // `from_chars` does not accept a leading plus, so one is removed here: "+512" gives 512, while
  // "++512" fails the digit check.
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
  }
  std::uint32_t value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // Digits alone can still be too large: 4294967296 sets an error code here.
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

}  // namespace

LocalModelsConfig local_models_settings() {
  const auto url_variable = env_trimmed("VELMORA_LOCAL_MODELS_URL");
  const auto ceiling_variable = env_trimmed("VELMORA_TURN_TOKEN_CEILING");
  // One load serves all the settings below, so they come from the same state of the file.
  const ConfigTable root = load_config();
  const ConfigTable* section = config_section(root, "local_models");

  LocalModelsConfig config;
  config.enabled = config_bool(root, "local_models", "enabled").value_or(false);
  const auto configured_url = config_string(root, "local_models", "base_url");
  const auto configured_num_ctx = section_u32(section, "num_ctx");
  const auto configured_keep_alive = config_string(root, "local_models", "keep_alive");
  const auto configured_ceiling = section_u32(section, "turn_token_ceiling");

  const auto warn = [&](std::string text) {
    // Only the first warning is kept, so the order of the checks below decides which problem is
    // reported: URL, `num_ctx`, `keep_alive`, then the ceiling.
    if (!config.warning) config.warning = std::move(text);
  };

  std::string url_candidate(k_default_local_models_url);
  if (url_variable) {
    url_candidate = *url_variable;
    // Set as soon as the variable supplies the candidate, even if the check below then refuses
    // that URL.
    config.env_override = true;
  } else if (configured_url) {
    url_candidate = *configured_url;
  }
  // A refused variable does not fall back to the configured URL; `base_url` keeps its initial
  // value.
  if (auto checked = validate_ollama_base_url(url_candidate)) {
    config.base_url = std::move(url_candidate);
  } else {
    warn("ignoring configured local-models URL: " + checked.error().message);
  }

  if (configured_num_ctx) {
    if (*configured_num_ctx >= 1024 && *configured_num_ctx <= 262144) {
      config.num_ctx = *configured_num_ctx;
    } else {
      warn("ignoring configured num_ctx " + std::to_string(*configured_num_ctx) + " (allowed 1024\u2013262144)");
    }
  }

  if (configured_keep_alive) {
    if (local_models_keep_alive_check(*configured_keep_alive)) {
      config.keep_alive = *configured_keep_alive;
    } else {
      warn("ignoring configured keep_alive `" + *configured_keep_alive + "`");
    }
  }

  // A variable that is not a number leaves the configured ceiling in place, but a number replaces
  // it before the range check. With 4096 configured, "abc" keeps 4096 with a warning, while "100"
  // replaces it and is then refused, so neither is used.
  std::optional<std::uint32_t> ceiling = configured_ceiling;
  if (ceiling_variable) {
    if (auto parsed = parse_u32(*ceiling_variable)) {
      ceiling = parsed;
    } else {
      warn("ignoring VELMORA_TURN_TOKEN_CEILING `" + *ceiling_variable + "` (not a number)");
    }
  }
  if (ceiling) {
    if (*ceiling >= 256 && *ceiling <= 32768) {
      config.turn_token_ceiling = *ceiling;
    } else {
      warn("ignoring configured turn_token_ceiling " + std::to_string(*ceiling) + " (allowed 256\u201332768)");
    }
  }
  return config;
}

LocalModelsSettings local_models_settings_view(const LocalModelsConfig& config) {
  // The values are matched by position, so this order must follow the field order of
  // `LocalModelsSettings`.
  return LocalModelsSettings{config.enabled,
                             config.base_url,
                             config.num_ctx,
                             config.keep_alive,
                             config.env_override,
                             config.warning,
                             k_default_endpoint_context_length};
}

// Accepts "0", "-1", or digits followed by one unit letter. "5m" passes; "10" has no unit, and
// "-5m" and "1h30m" have other characters before the last one.
bool local_models_keep_alive_check(std::string_view text) {
  const std::string_view t = core::trim_white_space(text);
  if (t == "0" || t == "-1") return true;
  // Keeps `back` off an empty text and refuses a unit without digits.
  if (t.size() < 2) return false;
  const char unit = t.back();
  if (unit != 's' && unit != 'm' && unit != 'h') return false;
  for (char c : t.substr(0, t.size() - 1)) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

Result<void> save_local_models_settings(const std::filesystem::path& path, bool enabled, std::string_view base_url,
                                        std::uint32_t num_ctx, std::string_view keep_alive) {
  return update_config(path, [&](ConfigTable& root) -> Result<void> {
    ConfigTable* section = section_for_update(root, "local_models");
    if (section != nullptr) {
      write_config_record(LocalModelsSection{enabled, std::string(base_url), num_ctx, std::string(keep_alive)},
                          *section);
    }
    return {};
  });
}

}  // namespace velmora::config
