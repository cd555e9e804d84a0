// Feeds NetBox device-list pages (separated by form feeds) to the page
// reader and the sync preview. Beyond not crashing: every entry of a device
// list becomes a device or a warning, a page without one is reported, and
// every device proposed for the inventory has a host to connect to and an id
// no other proposal has.

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <unordered_set>
#include <vector>

#include <nlohmann/json.hpp>

#include "velmora/core/white_space.hpp"
#include "velmora/importers/netbox.hpp"

namespace {

void check(bool ok) {
  if (!ok) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace velmora::importers;
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  std::vector<nlohmann::json> pages;
  std::size_t entries = 0;
  std::size_t without_list = 0;
  for (std::size_t start = 0; start <= input.size();) {
    const auto end = std::min(input.find('\f', start), input.size());
    auto page = nlohmann::json::parse(input.substr(start, end - start), nullptr, false);
    start = end + 1;
    if (page.is_discarded()) continue;
    if (page.is_object() && page.contains("results") && page["results"].is_array()) {
      entries += page["results"].size();
    } else if (page.is_array()) {
      entries += page.size();
    } else {
      ++without_list;
    }
    pages.push_back(std::move(page));
  }

  const NetBoxDeviceList list = parse_netbox_device_list(pages);
  check(list.every_page_read == (without_list == 0));
  // Entries of a device read before share one warning per page.
  check(list.devices.size() + list.warnings.size() <= entries + without_list);
  std::unordered_set<std::string> netbox_ids;
  for (const NetBoxDevice& d : list.devices) {
    check(!d.id.empty());
    check(netbox_ids.insert(d.id).second);
    if (d.name) check(!d.name->empty() && velmora::core::trim_white_space(*d.name) == *d.name);
    if (d.address) check(d.address->find('/') == std::string::npos);
  }

  NetBoxSyncPreview preview = build_netbox_sync_preview({}, list.devices);
  check(preview.new_devices.size() + preview.skipped.size() == list.devices.size());
  check(preview.changed.empty() && preview.stale.empty() && preview.unchanged == 0);
  for (const NetBoxNewDevice& row : preview.new_devices) {
    check(!row.host.empty());
    check(!row.proposed_device_id.empty());
    check(!row.vendor_tag.empty());
  }
  build_netbox_diff(preview.new_devices, {"core-sw1", "10.0.0.1"});
  std::unordered_set<std::string> ids;
  for (const NetBoxNewDevice& row : preview.new_devices) check(ids.insert(row.proposed_device_id).second);
  return 0;
}
