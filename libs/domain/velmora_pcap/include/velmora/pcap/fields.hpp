#pragma once

// The field registry of fields.def: the handles dissectors name fields by
// (`fields::dhcp::op`), and the entries display filters bind names to.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace velmora::pcap {

// In the order of `FieldValue`'s alternatives.
enum class FieldType : std::uint8_t { unsigned_number, signed_number, real, flag, text, address, mac };

// A field's position in the registry.
enum class FieldId : std::uint16_t {
#define VELMORA_FIELD(group, handle, name, label, type) group##_##handle,
#define VELMORA_FILTER_FIELD(group, handle, name, label, type, access, description) group##_##handle,
#include "velmora/pcap/fields.def"
};
inline constexpr FieldId k_no_field{0xFFFF};

// A field as a dissector shows it: its registry entry, and the label beside it.
struct FieldDef {
  std::string_view name;
  std::string_view label;
  FieldId id = k_no_field;
};

// The same field shown under another label, where one layer words it its own way.
constexpr FieldDef with_label(const FieldDef& def, std::string_view label) { return {def.name, label, def.id}; }

namespace fields {
#define VELMORA_FIELD(group, handle, name, label, type)                     \
  namespace group {                                                         \
  inline constexpr FieldDef handle{name, label, FieldId::group##_##handle}; \
  }
#define VELMORA_FILTER_FIELD(group, handle, name, label, type, access, description) \
  VELMORA_FIELD(group, handle, name, label, type)
#include "velmora/pcap/fields.def"
}  // namespace fields

namespace filter {
struct FieldAccess;
}

struct FieldSpec {
  std::string_view name;
  std::string_view label;
  FieldType type = FieldType::unsigned_number;
  FieldId id = k_no_field;
  // How a display filter reads the field; none for a field filters cannot name.
  const filter::FieldAccess* access = nullptr;
  std::string_view description;  // what the page says of a field filters can name
};

// Every field, in `FieldId` order.
std::span<const FieldSpec> field_registry();
const FieldSpec& field_spec(FieldId id);
// The entry of that exact name, or none.
const FieldSpec* find_field_spec(std::string_view name);

}  // namespace velmora::pcap
