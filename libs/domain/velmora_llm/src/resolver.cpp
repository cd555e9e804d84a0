/*
 * Turns a model id into the provider that will serve it. An "ollama:" or "endpoint:" prefix means
 * a local server, and everything else goes to the cloud client. Settings, endpoints and keys are
 * asked for on each call and not kept between calls. An endpoint that is no longer listed gives a
 * provider that fails with an explanation, not a null pointer.
 */
#include "velmora/llm/resolver.hpp"

#include "velmora/llm/providers.hpp"
#include "velmora/llm/transport.hpp"

namespace velmora::llm {

ProviderResolver::ProviderResolver(std::shared_ptr<CloudClient> cloud, ResolverSources sources)
    : cloud_(std::move(cloud)), sources_(std::move(sources)) {}

std::unique_ptr<ModelProvider> ProviderResolver::resolve(std::string_view id) const {
  const bool local = id.starts_with("ollama:") || id.starts_with("endpoint:");
  if (local) {
    std::optional<std::pair<std::string_view, std::string_view>> split;
    if (id.starts_with("endpoint:")) {
      const std::string_view rest = id.substr(9);
      const auto slash = rest.find('/');
      // Both sides of the first slash must be non-empty. "endpoint:lab/org/m1" splits into "lab"
      // and "org/m1", so a model name may itself hold slashes.
      if (slash != std::string_view::npos && slash > 0 && slash + 1 < rest.size()) {
        split.emplace(rest.substr(0, slash), rest.substr(slash + 1));
      }
    }
    if (!split) {
      OllamaSettings settings = sources_.local_models_settings();
      return make_ollama_provider(OllamaProviderConfig{settings.base_url, settings.keep_alive, settings.num_ctx,
                                                       build_provider_client(false, std::nullopt), false});
    }
    const auto endpoints = sources_.list_endpoints();
    // Points into endpoints, which therefore has to stay alive and unchanged while found is used.
    const EndpointTarget* found = nullptr;
    for (const auto& e : endpoints) {
      if (e.id == split->first) {
        found = &e;
        break;
      }
    }
    if (found == nullptr) {
      return std::make_unique<UnavailableProvider>(
          "endpoint `" + std::string(split->first) +
          "` is no longer configured \u2014 pick another model in Settings \u2192 Local models");
    }
    auto client = endpoint_http_client(found->base_url, std::nullopt);
    if (found->kind == EndpointKind::openai_compat) {
      CompatProviderConfig config;
      config.base_url = found->base_url;
      config.token = sources_.read_endpoint_token(found->id);
      config.context_length = found->context_length;
      config.client = std::move(client);
      return make_openai_compat_provider(std::move(config));
    }
    OllamaSettings settings = sources_.local_models_settings();
    return make_ollama_provider(OllamaProviderConfig{found->base_url, settings.keep_alive, found->context_length,
                                                     std::move(client), true});
  }
  // A case-sensitive search through the whole id, so position does not matter; the result picks
  // both the wire format and the key family.
  const bool messages = id.find("claude") != std::string_view::npos;
  std::optional<core::SecretString> key;
  if (sources_.read_use_byok()) key = sources_.read_byok_key(messages ? ByokFamily::anthropic : ByokFamily::openai);
  return messages ? make_cloud_messages_provider(cloud_, std::move(key))
                  : make_cloud_responses_provider(cloud_, std::move(key));
}

}  // namespace velmora::llm
