#pragma once

// The built-in local Ollama integration (section `local_models` of
// config.toml, VELMORA_LOCAL_MODELS_URL and VELMORA_TURN_TOKEN_CEILING),
// resolved into one record. Reading never fails: a refused value falls back
// to its default and the first refusal is described in `warning`.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "velmora/config/settings_views.hpp"
#include "velmora/core/error.hpp"
#include "velmora/json/fields.hpp"

namespace velmora::config {

inline constexpr std::string_view k_default_local_models_url = "http://127.0.0.1:11434";
inline constexpr std::uint32_t k_default_num_ctx = 16384;
inline constexpr std::string_view k_default_keep_alive = "15m";
inline constexpr std::uint32_t k_default_turn_token_ceiling = 4096;

struct LocalModelsConfig {
  bool enabled = false;
  std::string base_url{k_default_local_models_url};
  std::uint32_t num_ctx = k_default_num_ctx;            // 1024..262144
  std::string keep_alive{k_default_keep_alive};
  std::uint32_t turn_token_ceiling = k_default_turn_token_ceiling;  // 256..32768
  bool env_override = false;  // the URL candidate came from the variable
  std::optional<std::string> warning;

  friend bool operator==(const LocalModelsConfig&, const LocalModelsConfig&) = default;
};

LocalModelsConfig local_models_settings();

// The view of get_local_models_settings (without the ceiling).
LocalModelsSettings local_models_settings_view(const LocalModelsConfig& config);

// "0", "-1", or ASCII digits followed by one of "s", "m", "h" (after trimming).
bool local_models_keep_alive_check(std::string_view text);

// The keys the settings page stores in `local_models`.
struct LocalModelsSection {
  bool enabled = false;
  std::string base_url;
  std::uint32_t num_ctx = 0;
  std::string keep_alive;

  static constexpr json::RecordInfo record{.name = "LocalModelsSection"};
  static constexpr auto fields() {
    using S = LocalModelsSection;
    return std::tuple{json::required("enabled", &S::enabled), json::required("base_url", &S::base_url),
                      json::required("num_ctx", &S::num_ctx), json::required("keep_alive", &S::keep_alive)};
  }
};

// Stores the four values in `local_models` (created when missing; left alone
// when it is not a table). Validates nothing: callers pass checked values.
Result<void> save_local_models_settings(const std::filesystem::path& path, bool enabled, std::string_view base_url,
                                        std::uint32_t num_ctx, std::string_view keep_alive);

}  // namespace velmora::config
