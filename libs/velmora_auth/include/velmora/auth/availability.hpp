#pragma once

// Whether a credential backend can be used on this machine, measured once
// when the registry is built.

#include <map>
#include <optional>
#include <string>

namespace velmora::auth {

struct BackendAvailability {
  enum class Status : unsigned char { ready, needs_install, unsupported };

  Status status = Status::ready;
  std::optional<std::string> hint;  // the remedy, for needs_install

  static BackendAvailability ready() { return {}; }
  static BackendAvailability needs_install(std::string hint) {
    return {Status::needs_install, std::move(hint)};
  }
  static BackendAvailability unsupported() { return {Status::unsupported, std::nullopt}; }

  bool is_ready() const noexcept { return status == Status::ready; }

  friend bool operator==(const BackendAvailability&, const BackendAvailability&) = default;
};

// Backend name -> availability.
using AvailabilityMap = std::map<std::string, BackendAvailability, std::less<>>;

// {"status":"ready"}, {"status":"needs_install","hint":...|null} or
// {"status":"unsupported"}.
std::string encode_backend_availability(const BackendAvailability& availability);

// One JSON object whose members are the backend names.
std::string serialize_backend_availability(const AvailabilityMap& snapshot);

}  // namespace velmora::auth
