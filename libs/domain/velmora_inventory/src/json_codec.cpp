#include "velmora/inventory/json_codec.hpp"

namespace velmora::inventory {

Result<SecretRef> decode_secret_ref_json(const nlohmann::json& v) { return json::read_value<SecretRef>(v); }

Result<AuthScheme> decode_auth_scheme_json(const nlohmann::json& v) { return json::read_value<AuthScheme>(v); }

Result<ApiEndpointKind> decode_api_endpoint_kind_json(const nlohmann::json& v) {
  auto index = json::read_text_or_map(v, k_api_endpoint_kind_texts);
  if (!index) return std::unexpected(std::move(index.error()));
  return static_cast<ApiEndpointKind>(*index);
}

}  // namespace velmora::inventory
