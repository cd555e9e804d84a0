#pragma once

// The user's own model endpoints: at most 8, stored as the array of tables
// `endpoints` of the section `local_models` in config.toml. The reader skips
// whatever it cannot use; the validator is strict, and callers run it before
// they add or replace an endpoint.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "velmora/config/config_table.hpp"
#include "velmora/core/error.hpp"
#include "velmora/json/fields.hpp"
#include "velmora/llm/endpoint_kind.hpp"

namespace velmora::json {
class Writer;
}

namespace velmora::config {

inline constexpr std::size_t k_max_local_endpoints = 8;
// The context window a new endpoint starts with: the agent's instructions and
// tools alone take about a third of it, so a first message fits with room
// for a conversation.
inline constexpr std::uint32_t k_default_endpoint_context_length = 32768;

using LocalEndpointKind = llm::EndpointKind;

struct LocalEndpoint {
  std::string id;
  std::string name;
  LocalEndpointKind kind = LocalEndpointKind::ollama;
  std::string base_url;
  std::uint32_t context_length = 0;

  friend bool operator==(const LocalEndpoint&, const LocalEndpoint&) = default;

  static constexpr json::RecordInfo record{.name = "LocalEndpoint", .toml_unknown = json::UnknownKeys::skip};
  static constexpr auto fields() {
    using E = LocalEndpoint;
    return std::tuple{json::required("id", &E::id), json::required("name", &E::name), json::required("kind", &E::kind),
                      json::required("base_url", &E::base_url), json::required("context_length", &E::context_length)};
  }
};

// The first rule that fails, in this order:
//   "endpoint id must be 1–32 chars of a-z, 0-9, or '-' (starting alphanumeric)"
//   "endpoint name must be 1–64 characters"   (bytes of the trimmed name)
//   the refusal of validate_endpoint_url
//   "context_length must be between 1024 and 2097152"
Result<void> validate_local_endpoint(const LocalEndpoint& endpoint);

// One element of `endpoints`: a table with the five keys (others ignored), or
// an array of the five values in declaration order. `kind` is the text of a
// variant or a table whose only key names it with an empty table or array.
Result<LocalEndpoint> decode_local_endpoint_toml(const ConfigValue& value);
// The table of one endpoint.
ConfigValue encode_local_endpoint_toml(const LocalEndpoint& endpoint);

// The list in file order: undecodable, invalid and repeated-id entries
// skipped, at most 8. Never fails.
std::vector<LocalEndpoint> list_local_endpoints();

// One change of the list, made under the lock of every config.toml writer on
// the list as the file holds it then (as list_local_endpoints reads it), so
// overlapping changes keep each other. A refusal of `edit` stores nothing.
Result<void> edit_local_endpoints(const std::function<Result<void>(std::vector<LocalEndpoint>&)>& edit);

// Replaces the stored array by `endpoints` unchanged (an empty list removes
// the key); creates `local_models` when missing, and leaves a non-table value
// there as it is.
Result<void> save_local_endpoints(const std::vector<LocalEndpoint>& endpoints);

}  // namespace velmora::config
