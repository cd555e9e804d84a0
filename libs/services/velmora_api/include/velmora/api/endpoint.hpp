#pragma once

// The base URL of a controller API session by its endpoint kind, and the
// confinement of a request path to that base.
//
//   auto endpoint = check_base_url("https://ctl.example:8443/api");   // base /api/
//   auto url = join_api_path(endpoint->base, "sites");               // /api/sites
//   join_api_path(endpoint->base, "../x");                            // escapes_base

#include <expected>
#include <string>
#include <string_view>

#include "velmora/api/error.hpp"
#include "velmora/http/url.hpp"
#include "velmora/inventory/api_session.hpp"

namespace velmora::api {

template <class T>
using ApiResult = std::expected<T, ApiError>;

// The controller vendor's cloud API base.
inline constexpr std::string_view k_site_manager_base = "https://api.ui.com/";
inline constexpr std::string_view k_site_manager_host = "api.ui.com";

struct ApiEndpoint {
  http::Url base;  // https (or http for the generic kind), a host, a path ending in "/"
  inventory::ApiEndpointKind kind = inventory::ApiEndpointKind::generic;
};

ApiEndpoint site_manager_endpoint();
ApiResult<ApiEndpoint> network_local_endpoint(std::string_view host);
ApiResult<ApiEndpoint> connector_proxy_endpoint(std::string_view console_id);
ApiResult<ApiEndpoint> check_base_url(std::string_view base_url);
ApiResult<ApiEndpoint> endpoint_from_url(inventory::ApiEndpointKind kind, http::Url url);
// The endpoint of a stored session by its kind; absent fields count as "".
ApiResult<ApiEndpoint> endpoint_for_session(const inventory::ApiSession& session);

// The path resolved under the base, which must stay on the base's origin and
// under its path, without "%" or ";" in the resulting path.
ApiResult<http::Url> join_api_path(const http::Url& base, std::string_view path);

// `http::Url::may_carry_credentials`, failing with cleartext_credentials.
ApiResult<void> check_credentials_transport(const http::Url& url);

// "scheme://host:port" with the default port written out.
std::string endpoint_origin_text(const http::Url& url);
// The ASCII serialisation of the URL's origin: the port only when it is not
// the scheme's default.
std::string origin_serialization(const http::Url& url);

}  // namespace velmora::api
