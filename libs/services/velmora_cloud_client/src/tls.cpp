/*
 * Builds the HTTP client for the cloud service from the shared TLS settings, replacing only their
 * connect timeout. An error in the settings is returned before a client is made.
 */
#include "velmora/cloud_client/tls.hpp"

#include <utility>

namespace velmora::cloud_client {

Result<http::ClientSettings> cloud_http_settings(bool strict_tls, const TrustPaths& paths) {
  auto settings = http::tls_settings(strict_tls, paths);
  if (settings) settings->connect_timeout = k_cloud_connect_timeout;
  return settings;
}

Result<std::shared_ptr<const http::Client>> build_cloud_http_client(bool strict_tls, const TrustPaths& paths) {
  auto settings = cloud_http_settings(strict_tls, paths);
  if (!settings) return std::unexpected(settings.error());
  return std::make_shared<const http::Client>(std::move(*settings));
}

}  // namespace velmora::cloud_client
