#pragma once

// The HTTP clients of the local model back ends and their probes: no proxy,
// no redirects, a 2-second connect timeout, an optional total timeout.

#include <chrono>
#include <memory>
#include <optional>
#include <string_view>

#include "velmora/http/client.hpp"

namespace velmora::llm {

inline constexpr std::chrono::milliseconds k_connect_timeout{2000};
inline constexpr std::chrono::milliseconds k_probe_timeout{5000};

std::shared_ptr<const http::Client> build_provider_client(bool use_os_trust,
                                                          std::optional<std::chrono::milliseconds> timeout);
// With the OS trust store exactly when `base_url` is an https URL.
std::shared_ptr<const http::Client> endpoint_http_client(std::string_view base_url,
                                                         std::optional<std::chrono::milliseconds> timeout);

}  // namespace velmora::llm
