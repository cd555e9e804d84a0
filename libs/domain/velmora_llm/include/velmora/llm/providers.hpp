#pragma once

// The four streaming back ends.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "velmora/core/secret_string.hpp"
#include "velmora/http/client.hpp"
#include "velmora/llm/cloud_client.hpp"
#include "velmora/llm/provider.hpp"

namespace velmora::llm {

// Through the cloud proxy, Messages format ("/v1/messages").
std::unique_ptr<ModelProvider> make_cloud_messages_provider(std::shared_ptr<CloudClient> cloud,
                                                            std::optional<core::SecretString> own_key);
// Through the cloud proxy, Responses format ("/v1/responses").
std::unique_ptr<ModelProvider> make_cloud_responses_provider(std::shared_ptr<CloudClient> cloud,
                                                             std::optional<core::SecretString> own_key);

struct CompatProviderConfig {
  std::string base_url;  // as configured; "/chat/completions" follows it
  std::optional<core::SecretString> token{};
  std::uint32_t context_length = 0;
  std::shared_ptr<const http::Client> client{};
};
// An OpenAI-compatible endpoint. The token goes out as a bearer token only
// over https or to a loopback host.
std::unique_ptr<ModelProvider> make_openai_compat_provider(CompatProviderConfig config);

struct OllamaProviderConfig {
  std::string base_url;
  std::string keep_alive;
  std::uint32_t num_ctx = 0;
  std::shared_ptr<const http::Client> client{};
  bool is_endpoint = false;  // the endpoint URL rule instead of the loopback-only one
};
std::unique_ptr<ModelProvider> make_ollama_provider(OllamaProviderConfig config);

// May a bearer token travel to this base URL: https, or http to loopback.
bool bearer_allowed(std::string_view base_url);

}  // namespace velmora::llm
