#pragma once

// Whether a credential backend can be used on this machine, measured once
// when the registry is built.

#include <map>
#include <optional>
#include <string>
#include <tuple>

#include "velmora/json/fields.hpp"

namespace velmora::auth {

struct BackendAvailability {
  enum class Status : unsigned char { ready, needs_install, unsupported };

  Status status = Status::ready;
  std::optional<std::string> hint;  // the remedy, for needs_install

  static BackendAvailability ready() { return {}; }
  static BackendAvailability needs_install(std::string hint) { return {Status::needs_install, std::move(hint)}; }
  static BackendAvailability unsupported() { return {Status::unsupported, std::nullopt}; }

  bool is_ready() const noexcept { return status == Status::ready; }

  static constexpr json::UnionInfo union_info{
      .name = "BackendAvailability", .tag = "status", .tag_place = json::TagPlace::last};
  static constexpr auto alternatives() {
    using B = BackendAvailability;
    return std::tuple{json::flat("ready", &B::status, Status::ready),
                      json::flat("needs_install", &B::status, Status::needs_install, json::optional("hint", &B::hint)),
                      json::flat("unsupported", &B::status, Status::unsupported)};
  }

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
