/*
 * Turns vendor texts and TOML tables into device records. A text that equals a fixed vendor text
 * gives that kind; other text is kept verbatim as a custom vendor, so an unfamiliar vendor is not
 * an error. The device table decoder passes its vendor value through that same parser, and the
 * text accessor leads back from a vendor to its text.
 */
#include "velmora/inventory/device.hpp"

#include <array>

namespace velmora::inventory {

namespace {

using Kind = DeviceVendor::Kind;

// Texts of the kinds with a fixed text, indexed by kind.
constexpr std::array<std::string_view, 12> k_vendor_texts = {
    "junos", "cisco_ios", "cisco_ios_xe", "cisco_ios_xr", "nxos",  "arista_eos",
    "pan_os", "unifi",    "linux",        "local_shell",  "",      "unknown"};

}  // namespace

DeviceVendor DeviceVendor::custom_vendor(std::string_view text) {
  DeviceVendor v;
  v.kind_ = Kind::custom;
  v.custom_ = std::make_shared<const std::string>(text);
  return v;
}

std::string_view DeviceVendor::text() const {
  // The view points into the shared string or the static table, so for a custom vendor it stays
  // valid only while some copy still holds that string.
  if (kind_ == Kind::custom) return custom_ ? std::string_view(*custom_) : std::string_view();
  // The kind itself is the index, so the enumerators and the table must keep the same order.
  return k_vendor_texts[static_cast<std::size_t>(kind_)];
}

DeviceVendor parse_device_vendor(std::string_view text) {
  // A second spelling for one kind: it reads as nxos, and text() then gives "nxos", so the input
  // spelling is not kept.
  if (text == "cisco_nxos") return DeviceVendor(Kind::nxos);
  for (std::size_t i = 0; i < k_vendor_texts.size(); ++i) {
    // The custom slot in the table is only a placeholder. Without this skip, a text equal to it
    // would give a custom kind that has no string of its own.
    if (static_cast<Kind>(i) != Kind::custom && k_vendor_texts[i] == text) return DeviceVendor(static_cast<Kind>(i));
  }
  // The comparison is exact, case included: "junos" gives the fixed kind, while "Junos" ends here
  // as custom text.
  return DeviceVendor::custom_vendor(text);
}

std::string_view device_vendor_text(const DeviceVendor& vendor) { return vendor.text(); }

TomlResult<DeviceVendor> read_device_vendor_toml(const toml::Value& v) {
  auto text = read_toml_string(v);
  if (!text) return std::unexpected(std::move(text.error()));
  return parse_device_vendor(*text);
}

TomlResult<Device> decode_device_toml(const toml::Value& v) {
  // Built on the first call and reused by later ones. A key not named here is refused, so a new
  // Device member needs its own line before files may carry it.
  static const auto reader = TomlRecordReader<Device>("Device", UnknownKeys::refuse)
                                 .field("id", &Device::id, read_toml_string)
                                 .field("host", &Device::host, read_toml_string)
                                 .defaulted("port", &Device::port, read_toml_u16)
                                 .field("vendor", &Device::vendor, read_device_vendor_toml)
                                 .optional("group", &Device::group, read_toml_string)
                                 .optional("color", &Device::color, read_toml_string)
                                 .defaulted("tags", &Device::tags, read_toml_string_list)
                                 .field("auth", &Device::auth, read_toml_string)
                                 .optional("syntax_highlighting", &Device::syntax_highlighting, read_toml_bool)
                                 .optional("quick_copy_paste", &Device::quick_copy_paste, read_toml_bool)
                                 .optional("font_family", &Device::font_family, read_toml_string)
                                 .optional("font_size", &Device::font_size, read_toml_u16)
                                 .optional("bold_color", &Device::bold_color, read_toml_bool)
                                 .optional("allow_weak_crypto", &Device::allow_weak_crypto, read_toml_bool)
                                 .optional("netbox_id", &Device::netbox_id, read_toml_string)
                                 .optional("jump_via", &Device::jump_via, read_toml_string)
                                 .optional("forward_agent", &Device::forward_agent, read_toml_bool);
  return reader.read(v);
}

}  // namespace velmora::inventory
