#pragma once

// One device of the inventory and its platform kind.

#include <array>
#include <cassert>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "velmora/core/error.hpp"
#include "velmora/inventory/toml_read.hpp"

namespace velmora::json {
class Writer;
template <class T>
struct ValueReader;
}  // namespace velmora::json

namespace velmora::inventory {

// The platform kind that selects pager-off lines and policy rules. Read from
// any text and written back as a text by one mapping, for every place that
// meets a vendor text.
class DeviceVendor {
 public:
  enum class Kind : std::uint8_t {
    junos,
    cisco_ios,
    cisco_ios_xe,
    cisco_ios_xr,
    nxos,
    arista_eos,
    pan_os,
    unifi,
    linux,
    local_shell,
    custom,
    unknown,
  };

  DeviceVendor() = default;  // unknown
  // A kind with a fixed text; a custom vendor is made by custom_vendor().
  explicit DeviceVendor(Kind kind) : kind_(kind) { assert(kind != Kind::custom); }
  static DeviceVendor custom_vendor(std::string_view text);

  Kind kind() const { return kind_; }
  // The kind's text, or the custom vendor's own text.
  std::string_view text() const;

  friend bool operator==(const DeviceVendor& a, const DeviceVendor& b) {
    return a.kind_ == b.kind_ && a.text() == b.text();
  }

 private:
  Kind kind_ = Kind::unknown;
  // Immutable and shared: copying a vendor never copies the text.
  std::shared_ptr<const std::string> custom_;
};

// The texts of the kinds with a fixed text, indexed by kind (a custom
// vendor's text is its own).
inline constexpr std::array<std::string_view, 12> k_device_vendor_kind_texts = {
    "junos",  "cisco_ios", "cisco_ios_xe", "cisco_ios_xr", "nxos", "arista_eos",
    "pan_os", "unifi",     "linux",        "local_shell",  "",     "unknown"};

// The vendors a device is given by name: every fixed kind but the local
// shell's, which only local shells carry.
inline constexpr auto k_device_vendor_texts = [] {
  std::array<std::string_view, k_device_vendor_kind_texts.size() - 2> out{};
  std::size_t n = 0;
  for (std::size_t i = 0; i < k_device_vendor_kind_texts.size(); ++i) {
    const auto kind = static_cast<DeviceVendor::Kind>(i);
    if (kind != DeviceVendor::Kind::local_shell && kind != DeviceVendor::Kind::custom) {
      out[n++] = k_device_vendor_kind_texts[i];
    }
  }
  return out;
}();

// Exact, case-sensitive: "cisco_nxos" also gives nxos; any other text, the
// empty text included, is a custom vendor holding it. Never fails.
DeviceVendor parse_device_vendor(std::string_view text);
// "nxos" for nxos; a custom vendor's own text.
std::string_view device_vendor_text(const DeviceVendor& vendor);
// A TOML string mapped by parse_device_vendor (the `vendor` of devices and
// API sessions).
TomlResult<DeviceVendor> read_device_vendor_toml(const toml::Value& v);

template <>
struct TomlCodec<DeviceVendor> {
  static TomlResult<DeviceVendor> read(const toml::Value& v) { return read_device_vendor_toml(v); }
  static toml::NewValue write(const DeviceVendor& v) { return toml::NewValue::string(v.text()); }
};
// In JSON the vendor is its text.
void write_json(json::Writer& w, const DeviceVendor& v);

// Read from the inventory (as "Device", other keys refused) and from the
// page's device form (as "DeviceInput", other keys ignored). The table's
// order is the order of the positional form, of the unknown-key message and
// of the keys every writer emits.
struct Device {
  std::string id;
  std::string host;
  std::uint16_t port = 22;
  DeviceVendor vendor;
  std::optional<std::string> group;
  std::optional<std::string> color;
  std::vector<std::string> tags;
  std::string auth;  // name of an auth profile
  std::optional<bool> syntax_highlighting;
  std::optional<bool> quick_copy_paste;
  std::optional<std::string> font_family;
  std::optional<std::uint16_t> font_size;
  std::optional<bool> bold_color;
  std::optional<bool> allow_weak_crypto;
  std::optional<std::string> netbox_id;
  std::optional<std::string> jump_via;  // id of the device to connect through
  std::optional<bool> forward_agent;

  friend bool operator==(const Device&, const Device&) = default;

  static constexpr json::RecordInfo record{.name = "Device", .json_name = "DeviceInput"};
  static constexpr auto fields() {
    using json::defaulted, json::required;
    return std::tuple{required("id", &Device::id),
                      required("host", &Device::host),
                      defaulted("port", &Device::port),
                      required("vendor", &Device::vendor),
                      defaulted("group", &Device::group),
                      defaulted("color", &Device::color),
                      defaulted("tags", &Device::tags),
                      required("auth", &Device::auth),
                      defaulted("syntax_highlighting", &Device::syntax_highlighting),
                      defaulted("quick_copy_paste", &Device::quick_copy_paste),
                      defaulted("font_family", &Device::font_family),
                      defaulted("font_size", &Device::font_size),
                      defaulted("bold_color", &Device::bold_color),
                      defaulted("allow_weak_crypto", &Device::allow_weak_crypto),
                      defaulted("netbox_id", &Device::netbox_id),
                      defaulted("jump_via", &Device::jump_via),
                      defaulted("forward_agent", &Device::forward_agent)};
  }
};

// One element of the inventory's `device` list: a table, or an array of the
// values in declaration order. Checks no references to other records.
TomlResult<Device> decode_device_toml(const toml::Value& v);

}  // namespace velmora::inventory

// The vendor as the page sends it: any text ("a string" otherwise).
template <>
struct velmora::json::ValueReader<velmora::inventory::DeviceVendor> {
  static Result<velmora::inventory::DeviceVendor> read(const nlohmann::json& v);
};
