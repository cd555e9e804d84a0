#pragma once

// Certificate pins: trust widened for one host by the SHA-256 of one
// certificate that the platform trust refuses.
//
//   auto pins = std::make_shared<http::PinStore>();
//   auto rejected = std::make_shared<http::PinStore>();
//   settings.verify = http::pin_aware_verifier(pins, rejected);
//
// A certificate the platform accepts passes without a look at the pins; one
// it refuses passes only when its SHA-256 equals the host's pin, and
// otherwise its SHA-256 is kept in `rejected` under the host.

#include <array>
#include <cstdint>
#include <memory>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <unordered_map>

#include "velmora/http/client.hpp"

namespace velmora::http {

using Fingerprint = std::array<std::uint8_t, 32>;

// Host key → fingerprint; the key is the lower-cased DNS name or the IP
// address text, without port.
struct PinStore {
  std::shared_mutex mutex;
  std::unordered_map<std::string, Fingerprint> entries;
};

// The key of a host as the verifier sees it: ASCII letters lower-cased.
std::string pin_host_key(std::string_view host);

// The check that `ClientSettings::verify` runs; reads `pins` and writes
// `rejected`, each under its own lock, never both at once.
VerifyHook pin_aware_verifier(std::shared_ptr<PinStore> pins, std::shared_ptr<PinStore> rejected);

}  // namespace velmora::http
