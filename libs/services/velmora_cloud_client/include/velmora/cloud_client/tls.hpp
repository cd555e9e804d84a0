#pragma once

// The cloud client's HTTPS settings: the trust of `velmora/http/trust.hpp`
// (platform trust, or the built-in roots under strict TLS, never the
// controller pins) with the cloud's connect timeout.

#include <chrono>
#include <memory>
#include <string_view>

#include "velmora/core/error.hpp"
#include "velmora/http/client.hpp"
#include "velmora/http/trust.hpp"

namespace velmora::cloud_client {

inline constexpr std::string_view k_user_agent = "velmora-app/6.5.5";
inline constexpr std::chrono::milliseconds k_cloud_connect_timeout{10000};

using http::TrustPaths;

// Built-in roots when `strict_tls`, else platform trust; a 10 s connect
// timeout and no total timeout. Fails when the built-in roots cannot be read.
Result<http::ClientSettings> cloud_http_settings(bool strict_tls, const TrustPaths& paths = {});
Result<std::shared_ptr<const http::Client>> build_cloud_http_client(bool strict_tls, const TrustPaths& paths = {});

}  // namespace velmora::cloud_client
