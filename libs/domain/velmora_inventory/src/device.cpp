#include "velmora/inventory/device.hpp"

#include <array>

#include "velmora/json/value_reader.hpp"
#include "velmora/json/writer.hpp"

namespace velmora::inventory {

namespace {

using Kind = DeviceVendor::Kind;

constexpr const auto& k_vendor_texts = k_device_vendor_kind_texts;

}  // namespace

DeviceVendor DeviceVendor::custom_vendor(std::string_view text) {
  DeviceVendor v;
  v.kind_ = Kind::custom;
  v.custom_ = std::make_shared<const std::string>(text);
  return v;
}

std::string_view DeviceVendor::text() const {
  if (kind_ == Kind::custom) return custom_ ? std::string_view(*custom_) : std::string_view();
  return k_vendor_texts[static_cast<std::size_t>(kind_)];
}

DeviceVendor parse_device_vendor(std::string_view text) {
  if (text == "cisco_nxos") return DeviceVendor(Kind::nxos);
  for (std::size_t i = 0; i < k_vendor_texts.size(); ++i) {
    if (static_cast<Kind>(i) != Kind::custom && k_vendor_texts[i] == text) return DeviceVendor(static_cast<Kind>(i));
  }
  return DeviceVendor::custom_vendor(text);
}

std::string_view device_vendor_text(const DeviceVendor& vendor) { return vendor.text(); }

TomlResult<DeviceVendor> read_device_vendor_toml(const toml::Value& v) {
  auto text = read_toml_string(v);
  if (!text) return std::unexpected(std::move(text.error()));
  return parse_device_vendor(*text);
}

TomlResult<Device> decode_device_toml(const toml::Value& v) { return declared_toml_reader<Device>().read(v); }

void write_json(json::Writer& w, const DeviceVendor& v) { w.value(v.text()); }

}  // namespace velmora::inventory

namespace velmora::json {

Result<inventory::DeviceVendor> ValueReader<inventory::DeviceVendor>::read(const nlohmann::json& v) {
  auto text = read_string(v);
  if (!text) return std::unexpected(std::move(text.error()));
  return inventory::parse_device_vendor(*text);
}

}  // namespace velmora::json
