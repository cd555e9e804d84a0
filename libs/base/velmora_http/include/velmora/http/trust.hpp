#pragma once

// Which certificates an HTTPS client trusts. Every client that speaks HTTPS
// takes its trust settings from here and sets only its timeouts.
//   * platform trust: the system trust store, which holds the roots an
//     administrator installs (an inspecting proxy's, say);
//   * built-in roots (strict TLS): only the roots of a folder of PEM files
//     (the distribution's copy of the Mozilla root programme);
//   * pinned: platform trust, widened for a host by the SHA-256 of one
//     certificate (pins.hpp).
//
//   auto settings = http::tls_settings(strict_tls);  // fails when the roots cannot be read
//   if (settings) settings->connect_timeout = 10s;
//   http::ClientSettings controller = http::pinned_tls_settings(pins, rejected);

#include <memory>
#include <optional>
#include <string>

#include "velmora/core/error.hpp"
#include "velmora/http/client.hpp"
#include "velmora/http/pins.hpp"

namespace velmora::http {

struct TrustPaths {
  std::string system_store = "/etc/ssl/certs";                      // hashed folder
  std::string builtin_roots = "/usr/share/ca-certificates/mozilla";  // one PEM file per root
};

// Platform trust through OpenSSL's default paths, or through `anchors` in
// their place (a test's certificate authority).
ClientSettings platform_tls_settings(std::optional<TrustAnchors> anchors = std::nullopt);

// The built-in roots when `strict_tls`, else platform trust through
// `paths.system_store`. The roots are the certificates of the folder's
// `.crt` and `.pem` files (other files are ignored); it fails when the folder
// cannot be read or none of them holds a certificate.
Result<ClientSettings> tls_settings(bool strict_tls, const TrustPaths& paths = {});

// Platform trust with the pin-aware check (`pin_aware_verifier`).
ClientSettings pinned_tls_settings(std::shared_ptr<PinStore> pins, std::shared_ptr<PinStore> rejected,
                                   std::optional<TrustAnchors> anchors = std::nullopt);

}  // namespace velmora::http
