#pragma once

// NetBox synchronisation without the network: reading fetched device-list
// pages, and comparing the devices with the inventory's.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <unordered_set>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "velmora/inventory/device.hpp"
#include "velmora/json/fields.hpp"

namespace velmora::importers {

struct NetBoxDevice {
  std::string id;
  std::optional<std::string> name{};
  std::string status = "unknown";
  std::optional<std::string> site{};
  std::optional<std::string> role{};
  std::optional<std::string> platform{};
  std::optional<std::string> address{};  // without its prefix length
  std::vector<std::string> tags{};

  friend bool operator==(const NetBoxDevice&, const NetBoxDevice&) = default;
};

struct NetBoxDeviceList {
  std::vector<NetBoxDevice> devices;
  std::vector<std::string> warnings;
  // Every page held a device list; false when a page's devices were lost.
  bool every_page_read = true;
};

// Never fails: a page without a device list and an entry without a usable id
// each become a warning, and so do a page's entries of devices read before,
// which are left out.
NetBoxDeviceList parse_netbox_device_list(std::span<const nlohmann::json> pages);
// The primary address, else a name without whitespace.
std::optional<std::string> netbox_device_host(const NetBoxDevice& device);
// A vendor tag, never empty; "unknown" without a slug.
std::string map_vendor_slug(const std::optional<std::string>& slug);

struct NetBoxNewDevice {
  std::string netbox_id;
  std::string proposed_device_id;
  std::string host;
  std::string name;
  std::string status;
  std::string vendor_tag;
  std::optional<std::string> group;
  std::vector<std::string> tags;
  bool collides = false;

  static constexpr json::RecordInfo record{.name = "NetBoxNewDevice"};
  static constexpr auto fields() {
    using R = NetBoxNewDevice;
    return std::tuple{
        json::required("netbox_id", &R::netbox_id), json::required("proposed_device_id", &R::proposed_device_id),
        json::required("host", &R::host),           json::required("name", &R::name),
        json::required("status", &R::status),       json::required("vendor_tag", &R::vendor_tag),
        json::optional("group", &R::group),         json::required("tags", &R::tags),
        json::required("collides", &R::collides)};
  }
  friend bool operator==(const NetBoxNewDevice&, const NetBoxNewDevice&) = default;
};

struct NetBoxFieldChange {
  std::string field;  // "host", "vendor" or "group"
  std::string current;
  std::string incoming;

  static constexpr json::RecordInfo record{.name = "NetBoxFieldChange"};
  static constexpr auto fields() {
    using R = NetBoxFieldChange;
    return std::tuple{json::required("field", &R::field), json::required("current", &R::current),
                      json::required("incoming", &R::incoming)};
  }
  friend bool operator==(const NetBoxFieldChange&, const NetBoxFieldChange&) = default;
};

struct NetBoxChangedDevice {
  std::string device_id;
  std::string netbox_id;
  std::vector<NetBoxFieldChange> changes;

  static constexpr json::RecordInfo record{.name = "NetBoxChangedDevice"};
  static constexpr auto fields() {
    using R = NetBoxChangedDevice;
    return std::tuple{json::required("device_id", &R::device_id), json::required("netbox_id", &R::netbox_id),
                      json::required("changes", &R::changes)};
  }
  friend bool operator==(const NetBoxChangedDevice&, const NetBoxChangedDevice&) = default;
};

struct NetBoxStaleDevice {
  std::string device_id;
  std::string netbox_id;
  std::string host;

  static constexpr json::RecordInfo record{.name = "NetBoxStaleDevice"};
  static constexpr auto fields() {
    using R = NetBoxStaleDevice;
    return std::tuple{json::required("device_id", &R::device_id), json::required("netbox_id", &R::netbox_id),
                      json::required("host", &R::host)};
  }
  friend bool operator==(const NetBoxStaleDevice&, const NetBoxStaleDevice&) = default;
};

struct NetBoxSyncPreview {
  std::vector<NetBoxNewDevice> new_devices;
  std::vector<NetBoxChangedDevice> changed;
  std::vector<NetBoxStaleDevice> stale;
  std::uint64_t unchanged = 0;
  std::vector<std::string> skipped;
  std::vector<std::string> warnings;
  std::uint64_t fetched = 0;

  static constexpr json::RecordInfo record{.name = "NetBoxSyncPreview"};
  static constexpr auto fields() {
    using R = NetBoxSyncPreview;
    return std::tuple{json::required("new", &R::new_devices), json::required("changed", &R::changed),
                      json::required("stale", &R::stale),     json::required("unchanged", &R::unchanged),
                      json::required("skipped", &R::skipped), json::required("warnings", &R::warnings),
                      json::required("fetched", &R::fetched)};
  }
};

struct NetBoxApplyResult {
  std::uint64_t added = 0;
  std::uint64_t updated = 0;
  std::uint64_t deleted = 0;

  static constexpr json::RecordInfo record{.name = "NetBoxApplyResult"};
  static constexpr auto fields() {
    using R = NetBoxApplyResult;
    return std::tuple{json::required("added", &R::added), json::required("updated", &R::updated),
                      json::required("deleted", &R::deleted)};
  }
};

// New, changed, stale, unchanged and skipped; `include_stale` is false when
// the NetBox list is known to be incomplete, since a device missing from it
// may still be in NetBox. Proposed ids are the derived ones, not yet unique.
NetBoxSyncPreview build_netbox_sync_preview(std::span<const inventory::Device> inventory,
                                            std::span<const NetBoxDevice> netbox, bool include_stale = true);

// Makes each proposed id unique against `inventory_ids` and the earlier
// proposals ("-2" to "-99"), and sets `collides` where the final id is an
// inventory id.
void build_netbox_diff(std::vector<NetBoxNewDevice>& new_devices, const std::unordered_set<std::string>& inventory_ids);

}  // namespace velmora::importers
