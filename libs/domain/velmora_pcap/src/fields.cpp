/*
 * Builds the table of packet fields from fields.def at compile time and finds a spec by id or by
 * name; as an id is used directly as the table index, the build stops if ids and row positions
 * differ.
 */
#include "velmora/pcap/fields.hpp"

#include <iterator>

#include "filter/access.hpp"

namespace velmora::pcap {
namespace {

constexpr FieldSpec k_registry[] = {
#define VELMORA_FIELD(group, handle, name, label, type) \
  {name, label, FieldType::type, FieldId::group##_##handle, nullptr, {}},
#define VELMORA_FILTER_FIELD(group, handle, name, label, type, accessor, description) \
  {name, label, FieldType::type, FieldId::group##_##handle, &filter::access::accessor, description},
#include "velmora/pcap/fields.def"
};

constexpr bool ids_are_positions() {
  for (std::size_t i = 0; i < std::size(k_registry); ++i)
    if (static_cast<std::size_t>(k_registry[i].id) != i) return false;
  return true;
}
static_assert(ids_are_positions());
static_assert(std::size(k_registry) < static_cast<std::size_t>(k_no_field));

}  // namespace

std::span<const FieldSpec> field_registry() { return k_registry; }

const FieldSpec& field_spec(FieldId id) { return k_registry[static_cast<std::size_t>(id)]; }

// A linear, case-sensitive search for the exact name; null when no row has it.
const FieldSpec* find_field_spec(std::string_view name) {
  for (const auto& f : k_registry)
    if (f.name == name) return &f;
  return nullptr;
}

}  // namespace velmora::pcap
