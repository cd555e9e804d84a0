#pragma once

// Turns a chat's model id into the provider of one turn:
//   "ollama:<name>"              the built-in Ollama server
//   "endpoint:<id>/<name>"       a configured endpoint (its kind decides)
//   anything else                the cloud proxy: Messages when the id
//                                contains "claude", else Responses
// Settings, endpoints, the own-key switch, keys and tokens are read afresh
// through `ResolverSources` at every call.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "velmora/core/secret_string.hpp"
#include "velmora/llm/cloud_client.hpp"
#include "velmora/llm/local_status.hpp"
#include "velmora/llm/provider.hpp"

namespace velmora::llm {

enum class ByokFamily : unsigned char { anthropic, openai };

struct OllamaSettings {
  std::string base_url;
  std::string keep_alive;
  std::uint32_t num_ctx = 0;
};

struct ResolverSources {
  std::function<OllamaSettings()> local_models_settings;
  std::function<std::vector<EndpointTarget>()> list_endpoints;
  std::function<bool()> read_use_byok;
  // None when no key is stored or it cannot be read.
  std::function<std::optional<core::SecretString>(ByokFamily)> read_byok_key;
  std::function<std::optional<core::SecretString>(std::string_view endpoint_id)> read_endpoint_token;
};

class ProviderResolver {
 public:
  ProviderResolver(std::shared_ptr<CloudClient> cloud, ResolverSources sources);

  // Never fails: an id naming an endpoint that is no longer configured gives
  // an UnavailableProvider.
  std::unique_ptr<ModelProvider> resolve(std::string_view model_id) const;

 private:
  std::shared_ptr<CloudClient> cloud_;
  ResolverSources sources_;
};

}  // namespace velmora::llm
