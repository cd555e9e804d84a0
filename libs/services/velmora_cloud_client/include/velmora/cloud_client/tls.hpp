#pragma once

// Certificate trust of the program's HTTPS clients.
//   * platform trust: the system trust store (/etc/ssl/certs), which holds the
//     roots an administrator installs (an inspecting proxy's, say);
//   * built-in roots (strict TLS): only the Mozilla root programme's anchors as
//     the distribution ships them (/usr/share/ca-certificates/mozilla);
//   * pinned: platform trust, widened for a host by the SHA-256 of one
//     certificate (the controller API client's stores, never the cloud's).

#include <chrono>
#include <memory>
#include <string>

#include "velmora/core/error.hpp"
#include "velmora/http/client.hpp"
#include "velmora/http/pins.hpp"

namespace velmora::cloud_client {

inline constexpr std::string_view k_user_agent = "velmora-app/6.5.5";
inline constexpr std::chrono::milliseconds k_cloud_connect_timeout{10000};

struct TrustPaths {
  std::string system_store = "/etc/ssl/certs";                      // hashed folder
  std::string builtin_roots = "/usr/share/ca-certificates/mozilla";  // one PEM file per root
};

// The cloud client's HTTP settings: built-in roots when `strict_tls`, else
// platform trust; a 10 s connect timeout and no total timeout. Fails when
// the built-in roots cannot be read.
Result<http::ClientSettings> cloud_http_settings(bool strict_tls, const TrustPaths& paths = {});
Result<std::shared_ptr<const http::Client>> build_cloud_http_client(bool strict_tls, const TrustPaths& paths = {});

// Platform trust only, for model servers.
http::ClientSettings platform_tls_settings(const TrustPaths& paths = {});

using http::Fingerprint;
using http::pin_host_key;
using http::PinStore;

// Platform trust with the pin-aware check: a certificate that the platform
// refuses passes when its SHA-256 equals the host's pin; otherwise its
// fingerprint is recorded in `rejected` under the host and it is refused.
http::ClientSettings pinned_tls_settings(std::shared_ptr<PinStore> pins, std::shared_ptr<PinStore> rejected,
                                         const TrustPaths& paths = {});

}  // namespace velmora::cloud_client
