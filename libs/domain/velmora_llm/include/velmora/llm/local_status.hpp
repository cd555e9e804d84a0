#pragma once

// Probes of local model servers and the status records the settings page
// shows: the built-in Ollama server (local_models_status) and the configured
// endpoints (local_endpoints_status).

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "velmora/core/secret_string.hpp"
#include "velmora/http/client.hpp"
#include "velmora/json/fields.hpp"
#include "velmora/llm/endpoint_kind.hpp"

namespace velmora::json {
class Writer;
}

namespace velmora::llm {


// A configured endpoint, as the providers and probes use it.
struct EndpointTarget {
  std::string id;
  std::string name;
  EndpointKind kind = EndpointKind::ollama;
  std::string base_url;
  std::uint32_t context_length = 0;
};

struct OllamaModelRow {
  std::string name;
  std::uint64_t size = 0;
  bool tools = false;
};

struct OllamaProbe {
  std::string version;
  std::vector<OllamaModelRow> models;
  std::vector<std::string> hidden_cloud_models;
};

// GET /api/version, GET /api/tags, then POST /api/show per local model, one
// after another. A failed /api/show only clears that model's tools flag.
boost::asio::awaitable<std::expected<OllamaProbe, std::string>> probe_ollama_server(const http::Client& client,
                                                                                    std::string_view base_url);

// GET /models, with the token as bearer when one is given and the URL allows
// it; the model ids in reply order.
boost::asio::awaitable<std::expected<std::vector<std::string>, std::string>> probe_models_endpoint(
    const http::Client& client, std::string_view base_url, const std::optional<core::SecretString>& token);

// The tag after the last ":" (or the whole name) is "cloud" or ends with
// "-cloud", in any letter case.
bool is_cloud_model_name(std::string_view name);
// None when either text is not a dotted version.
std::optional<bool> version_at_least(std::string_view version, std::string_view minimum);

struct LocalModelInfo {
  std::string id, name;
  std::uint64_t size_bytes = 0;
  bool tools_capable = false;

  static constexpr json::RecordInfo record{.name = "LocalModelInfo"};
  static constexpr auto fields() {
    return std::tuple{json::required("id", &LocalModelInfo::id), json::required("name", &LocalModelInfo::name),
                      json::required("size_bytes", &LocalModelInfo::size_bytes),
                      json::required("tools_capable", &LocalModelInfo::tools_capable)};
  }
};

struct LocalModelsStatus {
  bool enabled = false;
  bool reachable = false;
  std::string base_url;
  std::optional<std::string> version;
  std::optional<bool> version_supported;
  std::vector<LocalModelInfo> models;
  std::vector<std::string> hidden_cloud_models;
  std::optional<std::string> error;
  std::optional<std::string> warning;

  static constexpr json::RecordInfo record{.name = "LocalModelsStatus"};
  static constexpr auto fields() {
    using S = LocalModelsStatus;
    return std::tuple{json::required("enabled", &S::enabled),
                      json::required("reachable", &S::reachable),
                      json::required("base_url", &S::base_url),
                      json::optional("version", &S::version),
                      json::optional("version_supported", &S::version_supported),
                      json::required("models", &S::models),
                      json::required("hidden_cloud_models", &S::hidden_cloud_models),
                      json::optional("error", &S::error),
                      json::optional("warning", &S::warning)};
  }
};

// The status of the built-in server from the effective settings.
boost::asio::awaitable<LocalModelsStatus> local_models_status(bool enabled, std::string base_url,
                                                              std::optional<std::string> warning);

struct ModelInfo {
  std::string id, name;
  std::optional<bool> tools_capable;

  static constexpr json::RecordInfo record{.name = "EndpointModelInfo"};
  static constexpr auto fields() {
    return std::tuple{json::required("id", &ModelInfo::id), json::required("name", &ModelInfo::name),
                      json::optional("tools_capable", &ModelInfo::tools_capable)};
  }
};

struct EndpointStatus {
  std::string id, name;
  EndpointKind kind = EndpointKind::ollama;
  bool reachable = false;
  std::optional<std::string> error;
  std::vector<ModelInfo> models;
  std::vector<std::string> hidden_cloud_models;

  static constexpr json::RecordInfo record{.name = "EndpointStatus"};
  static constexpr auto fields() {
    using S = EndpointStatus;
    return std::tuple{json::required("id", &S::id),
                      json::required("name", &S::name),
                      json::required("kind", &S::kind),
                      json::required("reachable", &S::reachable),
                      json::optional("error", &S::error),
                      json::required("models", &S::models),
                      json::required("hidden_cloud_models", &S::hidden_cloud_models)};
  }
};

// Reads an endpoint's stored token; none when there is none or it cannot be read.
using TokenReader = std::function<std::optional<core::SecretString>(std::string_view endpoint_id)>;

// Probes each endpoint in order, each request bounded by 5 seconds.
boost::asio::awaitable<std::vector<EndpointStatus>> local_endpoints_status(std::vector<EndpointTarget> endpoints,
                                                                           TokenReader read_token);

}  // namespace velmora::llm
