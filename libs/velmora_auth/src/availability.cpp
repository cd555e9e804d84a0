/*
 * Writes backend availability as JSON text, one status object per backend, with the map version
 * built from the single-object encoder.
 */
#include "velmora/auth/availability.hpp"

#include <nlohmann/json.hpp>

namespace velmora::auth {
namespace {

nlohmann::json to_json(const BackendAvailability& availability) {
  switch (availability.status) {
    case BackendAvailability::Status::ready:
      return {{"status", "ready"}};
    case BackendAvailability::Status::needs_install: {
      nlohmann::json hint = nullptr;
      // Without a hint the member is still written, as null.
      if (availability.hint) hint = *availability.hint;
      return {{"status", "needs_install"}, {"hint", std::move(hint)}};
    }
    case BackendAvailability::Status::unsupported:
      break;
  }
  return {{"status", "unsupported"}};
}

}  // namespace

std::string encode_backend_availability(const BackendAvailability& availability) {
  return to_json(availability).dump();
}

std::string serialize_backend_availability(const AvailabilityMap& snapshot) {
  std::string out = "{";
  bool first = true;
  // The map is sorted, so the same snapshot gives the same text.
  for (const auto& [name, availability] : snapshot) {
    if (!first) out += ',';
    first = false;
    // Dumping the name through the library adds the quotes and escapes special characters.
    out += nlohmann::json(name).dump();
    out += ':';
    out += encode_backend_availability(availability);
  }
  out += '}';
  return out;
}

}  // namespace velmora::auth
