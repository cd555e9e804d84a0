#pragma once

// A read-only controller REST API session kept in the inventory.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "velmora/inventory/device.hpp"
#include "velmora/inventory/secret_ref.hpp"
#include "velmora/inventory/secret_ref_toml.hpp"
#include "velmora/inventory/toml_read.hpp"

namespace velmora::inventory {

enum class ApiEndpointKind : std::uint8_t { site_manager, network_local, connector_proxy, generic };

inline constexpr std::array<std::string_view, 4> k_api_endpoint_kind_texts = {"site_manager", "network_local",
                                                                              "connector_proxy", "generic"};

inline std::string_view api_endpoint_kind_text(ApiEndpointKind kind) {
  return k_api_endpoint_kind_texts[static_cast<std::size_t>(kind)];
}
void write_json(json::Writer& w, ApiEndpointKind kind);

// A string naming the kind, or a table of exactly one entry whose key names
// it and whose value is an empty table or an empty array. Texts:
// "unknown variant, expected one of `site_manager`, ...", "wanted exactly
// 1 element, found 0 elements", "wanted exactly 1 element, more than 1
// element", "expected empty table", "expected empty array", "expected table,
// found <kind>", "wanted string or table".
TomlResult<ApiEndpointKind> decode_api_endpoint_kind_toml(const toml::Value& v);

template <>
struct TomlCodec<ApiEndpointKind> {
  static TomlResult<ApiEndpointKind> read(const toml::Value& v) { return decode_api_endpoint_kind_toml(v); }
  static toml::NewValue write(ApiEndpointKind kind) { return toml::NewValue::string(api_endpoint_kind_text(kind)); }
};

// Keys in declaration order (the positional form's order).
struct ApiSession {
  std::string id;
  std::string name;
  DeviceVendor vendor;
  ApiEndpointKind kind = ApiEndpointKind::site_manager;
  std::optional<std::string> host;
  std::optional<std::string> console_id;
  std::optional<std::string> base_url;
  std::optional<std::string> group;
  std::optional<std::string> color;
  std::vector<std::string> tags;
  AuthScheme auth = default_auth_scheme();
  std::optional<SecretRef> secret;
  std::optional<std::string> pinned_cert_sha256;

  friend bool operator==(const ApiSession&, const ApiSession&) = default;

  static constexpr json::RecordInfo record{.name = "ApiSession"};
  static constexpr auto fields() {
    using json::defaulted, json::optional, json::required;
    return std::tuple{required("id", &ApiSession::id),
                      required("name", &ApiSession::name),
                      required("vendor", &ApiSession::vendor),
                      required("kind", &ApiSession::kind),
                      optional("host", &ApiSession::host),
                      optional("console_id", &ApiSession::console_id),
                      optional("base_url", &ApiSession::base_url),
                      optional("group", &ApiSession::group),
                      optional("color", &ApiSession::color),
                      defaulted("tags", &ApiSession::tags),
                      defaulted("auth", &ApiSession::auth).written_always(),
                      optional("secret", &ApiSession::secret),
                      optional("pinned_cert_sha256", &ApiSession::pinned_cert_sha256)};
  }
};

// One element of the inventory's `api_session` list. Checks nothing across
// keys (a generic session without base_url reads fine).
TomlResult<ApiSession> decode_api_session_toml(const toml::Value& v);

}  // namespace velmora::inventory
