/*
 * Pins how pages of NetBox JSON become a sync preview against the local inventory. Pages are read
 * into one device list with warnings, the list is sorted against the inventory into unchanged,
 * changed, new, skipped and stale devices, and a last step gives the new ones ids that clash with
 * nothing. That step rewrites rows the preview has already built, so it runs after it. Warnings
 * are compared as whole ordered lists, which makes their wording and order part of what is fixed
 * here.
 */
#include "velmora/importers/netbox.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace velmora::importers {
namespace {

using Json = nlohmann::json;

// The text is a JSON array with one element per page. Malformed JSON throws out of the parse call,
// so a typo in a test's literal ends that test instead of reaching the importer.
NetBoxDeviceList read_pages(std::string_view text) {
  const Json pages = Json::parse(text);
  const std::vector<Json> list(pages.begin(), pages.end());
  return parse_netbox_device_list(list);
}

TEST(NetBoxDeviceListTest, ReadsFieldsAndWarnsPerPage) {
  // Page 1 loses two entries, the one with the empty id and the bare number 7. Page 2 has no
  // results array, and page 3 is a bare array that is still accepted, which leaves devices 42, 43
  // and 44.
  const auto list = read_pages(R"([
    {"results": [
      {"id": 42, "name": "  sw1.lab ", "status": {"value": "active"}, "site": {"name": "DC1"},
       "role": {"slug": "access"}, "platform": {"slug": "Cisco-IOS-XE"},
       "primary_ip4": {"address": "10.0.0.1/24"}, "primary_ip6": {"address": "2001:db8::9/64"},
       "tags": [{"slug": "core"}, {"name": "no slug"}, "bare"]},
      {"id": ""},
      {"id": "43", "name": "   ", "status": {"value": ""}, "primary_ip4": null,
       "primary_ip6": {"address": "2001:db8::1/64"}},
      7
    ]},
    {"count": 0},
    [{"id": "44", "name": "core switch 1"}]
  ])");
  ASSERT_EQ(list.devices.size(), 3u);
  const NetBoxDevice& a = list.devices[0];
  EXPECT_EQ(a.id, "42");
  EXPECT_EQ(a.name, "sw1.lab");
  EXPECT_EQ(a.status, "active");
  EXPECT_EQ(a.site, "DC1");
  EXPECT_EQ(a.role, "access");
  EXPECT_EQ(a.platform, "Cisco-IOS-XE");
  // IPv4 wins where both addresses are present, and the prefix length is cut off. Device 43 has a
  // null IPv4 entry and falls back to its IPv6 address.
  EXPECT_EQ(a.address, "10.0.0.1");
  // A tag counts by its slug, so the entry with just a name and the plain string are dropped, and
  // neither adds a warning.
  EXPECT_EQ(a.tags, std::vector<std::string>{"core"});
  const NetBoxDevice& b = list.devices[1];
  EXPECT_EQ(b.id, "43");
  EXPECT_EQ(b.name, std::nullopt);
  // A status given as empty text stays empty. The word "unknown" stands in where the entry has no
  // status at all, as with device 44.
  EXPECT_EQ(b.status, "");
  EXPECT_EQ(b.address, "2001:db8::1");
  EXPECT_EQ(list.devices[2].status, "unknown");
  EXPECT_EQ(list.warnings, (std::vector<std::string>{"page 1: skipped a device entry with no usable id",
                                                     "page 1: skipped a device entry with no usable id",
                                                     "page 2: not a NetBox device list (no `results` array)"}));
  EXPECT_FALSE(list.every_page_read);
  // The address comes first, then the name, and a name with whitespace in it is no host. The last
  // case uses the UTF-8 bytes of U+2003, an em space, so a check for ASCII blanks alone would not
  // pass.
  EXPECT_EQ(netbox_device_host(a), "10.0.0.1");
  EXPECT_EQ(netbox_device_host(list.devices[2]), std::nullopt);
  EXPECT_EQ(netbox_device_host(NetBoxDevice{.id = "1", .name = "sw1.lab"}), "sw1.lab");
  EXPECT_EQ(netbox_device_host(NetBoxDevice{.id = "1", .name = "core\xE2\x80\x83sw"}), std::nullopt);
}

// A device listed again, by a page read twice or one that repeats itself, is
// one device: the first entry counts and each page names what it left out.
TEST(NetBoxDeviceListTest, ADeviceListedAgainIsReadOnce) {
  // Ids are compared as text, so the number 1 and the string "1" are the same device. Page 2
  // therefore repeats two devices, and its nameless entry for 2 must not wipe the name "core" read
  // on page 1.
  const auto list = read_pages(R"([
    {"results": [{"id": 1, "name": "sw"}, {"id": 2, "name": "core"}, {"id": 1, "name": "sw again"}]},
    {"results": [{"id": "1", "name": "sw"}, {"id": 3, "name": "edge"}, {"id": 2}]},
    {"results": [{"id": 1, "name": "sw"}]}
  ])");
  std::vector<std::pair<std::string, std::string>> read;
  for (const auto& d : list.devices) read.emplace_back(d.id, d.name.value_or(""));
  EXPECT_EQ(read, (std::vector<std::pair<std::string, std::string>>{{"1", "sw"}, {"2", "core"}, {"3", "edge"}}));
  EXPECT_EQ(list.warnings, (std::vector<std::string>{"page 1: skipped 1 device entry already read",
                                                     "page 2: skipped 2 device entries already read",
                                                     "page 3: skipped 1 device entry already read"}));
  EXPECT_TRUE(list.every_page_read);
  const auto preview = build_netbox_sync_preview({}, list.devices);
  EXPECT_EQ(preview.new_devices.size(), 3u);
}

TEST(NetBoxDeviceListTest, MapsVendorSlugs) {
  // Some slugs have a tag of their own, such as Juniper-JunOS to junos. Others are lowercased with
  // each run of separators turned into one underscore, so "a.b..c" gives a_b_c and a leading dash
  // is kept as an underscore. A slug with no letter or digit gives "unknown".
  const std::pair<std::optional<std::string>, std::string> cases[] = {
      {"Cisco-IOS-XE", "cisco_ios_xe"},
      {"Juniper-JunOS", "junos"},
      {"PaloAlto-PanOS", "pan_os"},
      {" EOS ", "arista_eos"},
      {"cisco-nxos", "nxos"},
      {"arista", "arista"},
      {"MikroTik RouterOS", "mikrotik_routeros"},
      {"a.b..c", "a_b_c"},
      {"######", "unknown"},
      {"", "unknown"},
      {std::nullopt, "unknown"},
      {"-x", "_x"},
  };
  for (const auto& [slug, tag] : cases) {
    SCOPED_TRACE(slug.value_or("(none)"));
    EXPECT_EQ(map_vendor_slug(slug), tag);
  }
}

inventory::Device inventory_device(std::string id, std::string host, std::string vendor,
                                   std::optional<std::string> group, std::optional<std::string> netbox_id) {
  inventory::Device d;
  d.id = std::move(id);
  d.host = std::move(host);
  d.vendor = inventory::parse_device_vendor(vendor);
  d.group = std::move(group);
  d.netbox_id = std::move(netbox_id);
  return d;
}

TEST(NetBoxSyncPreviewTest, SortsEveryDevice) {
  // Two devices share NetBox id 3, and "sw1" has no NetBox id although its name also occurs in
  // NetBox. Matching goes by NetBox id, so that shared name does not link them.
  const std::vector<inventory::Device> inventory = {
      inventory_device("same", "10.0.0.1", "nxos", "DC1", "1"),
      inventory_device("moved", "10.0.0.2", "cisco_ios", std::nullopt, "2"),
      inventory_device("old-twin", "10.0.0.3", "linux", std::nullopt, "3"),
      inventory_device("twin", "10.0.0.3", "cisco_ios", std::nullopt, "3"),
      inventory_device("gone", "10.0.0.9", "linux", std::nullopt, "9"),
      inventory_device("sw1", "10.0.0.5", "linux", std::nullopt, std::nullopt),
  };
  const std::vector<NetBoxDevice> netbox = {
      {.id = "1", .name = "same", .site = "DC1", .platform = "cisco-nxos", .address = "10.0.0.1"},
      {.id = "2", .name = "moved", .site = "DC1", .platform = "cisco-nxos", .address = "10.0.0.20"},
      {.id = "3", .name = "twin device"},
      {.id = "4", .name = "sw1", .status = "planned", .role = "access", .tags = {"core", "lab"}},
      {.id = "5", .name = "sw1", .address = "10.0.0.7"},
      {.id = "6", .name = "core switch 1"},
      {.id = "7"},
  };
  NetBoxSyncPreview p = build_netbox_sync_preview(inventory, netbox);
  EXPECT_EQ(p.unchanged, 2u);  // "same", and "twin" with no host, platform or site in NetBox
  ASSERT_EQ(p.changed.size(), 1u);
  EXPECT_EQ(p.changed[0].device_id, "moved");
  // A group that is not set shows as empty text on the old side of a change.
  EXPECT_EQ(p.changed[0].changes,
            (std::vector<NetBoxFieldChange>{
                {"host", "10.0.0.2", "10.0.0.20"}, {"vendor", "cisco_ios", "nxos"}, {"group", "", "DC1"}}));
  ASSERT_EQ(p.new_devices.size(), 2u);
  // Device 4 has no address, so its name serves as host. Its role is carried over as an extra tag,
  // "role:access", after its own tags.
  EXPECT_EQ(p.new_devices[0].host, "sw1");
  EXPECT_EQ(p.new_devices[0].status, "planned");
  EXPECT_EQ(p.new_devices[0].vendor_tag, "unknown");
  EXPECT_EQ(p.new_devices[0].group, std::nullopt);
  EXPECT_EQ(p.new_devices[0].tags, (std::vector<std::string>{"core", "lab", "role:access"}));
  EXPECT_EQ(p.skipped, (std::vector<std::string>{
                           "NetBox device 6 (core switch 1) has no primary IP and no usable name \xE2\x80\x94 nothing "
                           "to connect to",
                           "NetBox device 7 (unnamed) has no primary IP and no usable name \xE2\x80\x94 nothing to "
                           "connect to"}));
  // Neither holder of id 3 is stale, since NetBox still lists that id, and "sw1" is not stale
  // because it never came with one.
  EXPECT_EQ(p.stale, (std::vector<NetBoxStaleDevice>{{"gone", "9", "10.0.0.9"}}));

  // Both new rows want "sw1", which the inventory holds. The first takes sw1-2, and that choice
  // counts as taken for the second, which gets sw1-3.
  build_netbox_diff(p.new_devices, {"sw1"});
  EXPECT_EQ(p.new_devices[0].proposed_device_id, "sw1-2");
  EXPECT_EQ(p.new_devices[1].proposed_device_id, "sw1-3");
  EXPECT_FALSE(p.new_devices[0].collides);

  // A cut-short list names no device stale.
  EXPECT_TRUE(build_netbox_sync_preview(inventory, {}, false).stale.empty());
  // With a complete but empty NetBox list, the five inventory devices that carry a NetBox id are
  // stale, both holders of id 3 included.
  EXPECT_EQ(build_netbox_sync_preview(inventory, {}).stale.size(), 5u);
}

// However many devices share a name, each gets an id of its own that no
// inventory device has.
TEST(NetBoxSyncPreviewTest, SuffixesGoOnPastNinetyNine) {
  std::unordered_set<std::string> ids = {"sw1"};
  // Fills sw1-2 to sw1-99, so the first free suffix is 100.
  for (int n = 2; n <= 99; ++n) ids.insert("sw1-" + std::to_string(n));
  std::vector<NetBoxNewDevice> rows(1);
  rows[0].proposed_device_id = "sw1";
  build_netbox_diff(rows, ids);
  EXPECT_EQ(rows[0].proposed_device_id, "sw1-100");
  EXPECT_FALSE(rows[0].collides);

  std::vector<NetBoxNewDevice> many(150);
  for (auto& row : many) row.proposed_device_id = "sw";
  build_netbox_diff(many, {"sw"});
  std::unordered_set<std::string> proposed;
  for (const auto& row : many) {
    EXPECT_FALSE(row.collides) << row.proposed_device_id;
    EXPECT_TRUE(proposed.insert(row.proposed_device_id).second) << row.proposed_device_id;
  }
  EXPECT_EQ(many[0].proposed_device_id, "sw-2");
  // Suffixes start at 2, so the last of 150 rows gets 149 + 2 = 151.
  EXPECT_EQ(many[149].proposed_device_id, "sw-151");
}

}  // namespace
}  // namespace velmora::importers
