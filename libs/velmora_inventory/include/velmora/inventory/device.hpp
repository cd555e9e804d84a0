#pragma once

// One device of the inventory and its platform kind.

#include <cassert>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "velmora/inventory/toml_read.hpp"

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

// Exact, case-sensitive: "cisco_nxos" also gives nxos; any other text, the
// empty text included, is a custom vendor holding it. Never fails.
DeviceVendor parse_device_vendor(std::string_view text);
// "nxos" for nxos; a custom vendor's own text.
std::string_view device_vendor_text(const DeviceVendor& vendor);
// A TOML string mapped by parse_device_vendor (the `vendor` of devices and
// API sessions).
TomlResult<DeviceVendor> read_device_vendor_toml(const toml::Value& v);

// Keys in declaration order: the order of the positional form, of the
// unknown-key message and of the keys the inventory writer emits.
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
};

// One element of the inventory's `device` list: a table, or an array of the
// values in declaration order. Checks no references to other records.
TomlResult<Device> decode_device_toml(const toml::Value& v);

}  // namespace velmora::inventory
