/*
 * Turns backend availability into JSON text, either one value or a snapshot as an object with a
 * member per map entry; a failed encoding gives an empty string, which isn't valid JSON.
 */
#include "velmora/auth/availability.hpp"

#include "velmora/json/writer.hpp"

namespace velmora::auth {

std::string encode_backend_availability(const BackendAvailability& availability) {
  return json::encode_compact(availability).value_or(std::string());
}

std::string serialize_backend_availability(const AvailabilityMap& snapshot) {
  json::Writer w;
  w.begin_object();
  for (const auto& [name, availability] : snapshot) json::write_member(w, name, availability);
  w.end_object();
  return std::move(w).finish().value_or(std::string());
}

}  // namespace velmora::auth
