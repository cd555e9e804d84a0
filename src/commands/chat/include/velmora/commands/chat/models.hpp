#pragma once

// The model provider commands: own provider keys (byok_*), local endpoints
// and their tokens (local_endpoint*), the local model settings and the status
// probes; and the provider resolver over the same stores.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>

#include "velmora/bridge/dispatcher.hpp"
#include "velmora/config/local_endpoints.hpp"
#include "velmora/core/secret_string.hpp"
#include "velmora/json/enums.hpp"
#include "velmora/json/fields.hpp"
#include "velmora/llm/cloud_client.hpp"
#include "velmora/llm/resolver.hpp"

namespace velmora::commands {

// The arguments of set_local_models_settings: the page sends this object as
// the argument object itself, so its keys are the command's argument keys.
struct LocalModelsSettingsInput {
  bool enabled = false;
  std::optional<std::string> base_url;
  std::uint32_t num_ctx = 0;
  std::string keep_alive;

  static constexpr json::RecordInfo record{.name = "LocalModelsSettingsInput"};
  static constexpr auto fields() {
    using L = LocalModelsSettingsInput;
    return std::tuple{json::required("enabled", &L::enabled), json::optional("baseUrl", &L::base_url),
                      json::required("numCtx", &L::num_ctx), json::required("keepAlive", &L::keep_alive)};
  }
};

struct ByokStatus {
  bool anthropic = false;
  bool openai = false;
  bool use_byok = false;

  static constexpr json::RecordInfo record{.name = "ByokStatus"};
  static constexpr auto fields() {
    return std::tuple{json::required("anthropic", &ByokStatus::anthropic),
                      json::required("openai", &ByokStatus::openai), json::required("use_byok", &ByokStatus::use_byok)};
  }
};

// A configured endpoint and whether a token is stored for it.
struct LocalEndpointInfo {
  std::string id;
  std::string name;
  config::LocalEndpointKind kind = config::LocalEndpointKind::ollama;
  std::string base_url;
  std::uint32_t context_length = 0;
  bool has_token = false;

  static constexpr json::RecordInfo record{.name = "LocalEndpointInfo"};
  static constexpr auto fields() {
    using I = LocalEndpointInfo;
    return std::tuple{json::required("id", &I::id),
                      json::required("name", &I::name),
                      json::required("kind", &I::kind),
                      json::required("base_url", &I::base_url),
                      json::required("context_length", &I::context_length),
                      json::required("has_token", &I::has_token)};
  }
};

// Registers byok_status, byok_set_key, byok_clear_key, byok_set_use,
// local_endpoints_list, local_endpoints_status, local_endpoint_upsert,
// local_endpoint_delete, local_endpoint_set_token, local_endpoint_clear_token,
// local_models_status, get_local_models_settings and set_local_models_settings.
void register_model_commands(bridge::CommandRegistry& registry);

// The switch of own keys: on only when the store holds exactly "1".
bool read_use_byok();
// The stored key; none when there is none or it cannot be read (logged).
std::optional<core::SecretString> read_byok_key(json::ByokProvider provider);
// The endpoint's stored token; none when there is none or it cannot be read.
std::optional<core::SecretString> read_local_endpoint_token(std::string_view endpoint_id);

// The resolver over config.toml, the environment and the credential store.
llm::ProviderResolver make_provider_resolver(std::shared_ptr<llm::CloudClient> cloud);

}  // namespace velmora::commands
