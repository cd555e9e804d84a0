/*
 * Turns pages of NetBox JSON into flat device records and works out how those records differ from
 * an inventory. Pages pass through parse_netbox_device_list, whose devices feed
 * build_netbox_sync_preview; that sorts them into new, changed, unchanged and skipped, and can add
 * the inventory's stale links. The new rows can then go through build_netbox_diff, which settles
 * their ids. Devices are matched by NetBox id, not by name or address. The inventory is only read,
 * so every result is a proposal.
 */
#include "velmora/importers/netbox.hpp"

#include <unordered_map>
#include <unordered_set>

#include <nlohmann/json.hpp>

#include "velmora/core/white_space.hpp"
#include "velmora/importers/import.hpp"

namespace velmora::importers {
namespace {

using Json = nlohmann::json;

// Goes down one object key per segment, so "/status/value" looks up "status" and then "value"
// inside it. A missing key or a non-object on the way gives null, arrays are not indexed, and an
// empty pointer gives v itself. The result points into v and must not outlive it.
const Json* netbox_at(const Json& v, std::string_view pointer) {
  const Json* at = &v;
  std::size_t start = 1;
  // The last segment ends at size(), which moves start to size() + 1 and stops the loop: for
  // "/name", of 5 characters, start goes from 1 to 6.
  while (start <= pointer.size()) {
    const std::size_t end = std::min(pointer.find('/', start), pointer.size());
    const std::string key(pointer.substr(start, end - start));
    if (!at->is_object()) return nullptr;
    const auto it = at->find(key);
    if (it == at->end()) return nullptr;
    at = &*it;
    start = end + 1;
  }
  return at;
}

std::optional<std::string> netbox_string(const Json& v, std::string_view pointer) {
  const Json* at = netbox_at(v, pointer);
  if (at == nullptr || !at->is_string()) return std::nullopt;
  return at->get<std::string>();
}

std::optional<std::string> netbox_trimmed(const Json& v, std::string_view pointer) {
  auto text = netbox_string(v, pointer);
  if (!text) return std::nullopt;
  const std::string_view trimmed = core::trim_white_space(*text);
  if (trimmed.empty()) return std::nullopt;
  // The trimmed view refers to the local text, so the caller has to get a copy.
  return std::string(trimmed);
}

// A number and a string with the same digits give the same id: 42 and "42" both become "42", so
// parse_netbox_device_list counts the second as a repeat. An empty string, a null or a boolean
// gives no id.
std::optional<std::string> netbox_id_text(const Json& entry) {
  if (!entry.is_object()) return std::nullopt;
  const auto it = entry.find("id");
  if (it == entry.end()) return std::nullopt;
  if (it->is_string()) {
    std::string id = it->get<std::string>();
    if (id.empty()) return std::nullopt;
    return id;
  }
  if (it->is_number()) return it->dump();
  return std::nullopt;
}

// Nothing before the prefix length is no address: the other family's, or
// else the name, may serve instead.
std::optional<std::string> netbox_address(const Json& entry) {
  for (const std::string_view pointer : {"/primary_ip4/address", "/primary_ip6/address"}) {
    auto address = netbox_string(entry, pointer);
    if (!address) continue;
    std::string host = address->substr(0, address->find('/'));
    if (!core::trim_white_space(host).empty()) return host;
  }
  return std::nullopt;
}

NetBoxDevice read_netbox_device(const Json& entry, std::string id) {
  NetBoxDevice d;
  d.id = std::move(id);
  d.name = netbox_trimmed(entry, "/name");
  // Without a string here, the status keeps the value a new NetBoxDevice starts with.
  if (auto status = netbox_string(entry, "/status/value")) d.status = std::move(*status);
  d.site = netbox_trimmed(entry, "/site/name");
  d.role = netbox_string(entry, "/role/slug");
  d.platform = netbox_string(entry, "/platform/slug");
  d.address = netbox_address(entry);
  if (const auto tags = entry.find("tags"); tags != entry.end() && tags->is_array()) {
    for (const Json& tag : *tags) {
      if (auto slug = netbox_string(tag, "/slug")) d.tags.push_back(std::move(*slug));
    }
  }
  return d;
}

// Well-formed UTF-8 is decoded; any other byte stands for itself.
bool holds_white_space(std::string_view text) {
  for (std::size_t i = 0; i < text.size();) {
    const auto b = static_cast<unsigned char>(text[i]);
    std::size_t len = 1;
    char32_t c = b;
    // The lead byte sets the length, and its low bits start the code point: C2 A0 begins with c =
    // 0x02 and ends as (0x02 << 6) | 0x20 = 0xA0.
    if (b >= 0xC0 && b < 0xE0) len = 2, c = b & 0x1F;
    else if (b >= 0xE0 && b < 0xF0) len = 3, c = b & 0x0F;
    else if (b >= 0xF0 && b < 0xF8) len = 4, c = b & 0x07;
    // A sequence cut off by the end of the text counts as a single byte; otherwise the loop below
    // would read past the end.
    if (i + len > text.size()) len = 1, c = b;
    for (std::size_t k = 1; k < len; ++k) {
      const auto cont = static_cast<unsigned char>(text[i + k]);
      if ((cont & 0xC0) != 0x80) {
        // Going back to one byte means the byte that broke the sequence is examined next in its
        // own right: in C3 20, the 20 is still tested.
        len = 1;
        c = b;
        break;
      }
      c = (c << 6) | (cont & 0x3F);
    }
    if (core::is_white_space(c)) return true;
    i += len;
  }
  return false;
}

}  // namespace

// Takes each page either as an object with a `results` array or as a bare array. The first entry
// with a given id wins across all pages, and later ones are only counted. A page or entry that
// can't be used adds a warning, and reading goes on.
NetBoxDeviceList parse_netbox_device_list(std::span<const nlohmann::json> pages) {
  NetBoxDeviceList out;
  // One NetBox device is one proposal, however often the pages list it.
  std::unordered_set<std::string> seen;
  for (std::size_t i = 0; i < pages.size(); ++i) {
    const std::size_t page = i + 1;
    const Json& p = pages[i];
    const Json* list = nullptr;
    if (p.is_object()) {
      if (const auto it = p.find("results"); it != p.end() && it->is_array()) list = &*it;
    } else if (p.is_array()) {
      list = &p;
    }
    if (list == nullptr) {
      out.warnings.push_back("page " + std::to_string(page) + ": not a NetBox device list (no `results` array)");
      // Cleared only when a page has no array at all; an empty `results` array or a skipped entry
      // leaves it as it was.
      out.every_page_read = false;
      continue;
    }
    std::size_t repeated = 0;
    for (const Json& entry : *list) {
      auto id = netbox_id_text(entry);
      if (!id) {
        out.warnings.push_back("page " + std::to_string(page) + ": skipped a device entry with no usable id");
        continue;
      }
      if (!seen.insert(*id).second) {
        ++repeated;
        continue;
      }
      // The set holds its own copy of the id, so moving it out here does not disturb later repeat
      // checks.
      out.devices.push_back(read_netbox_device(entry, std::move(*id)));
    }
    if (repeated > 0) {
      out.warnings.push_back("page " + std::to_string(page) + ": skipped " + std::to_string(repeated) +
                             (repeated == 1 ? " device entry" : " device entries") + " already read");
    }
  }
  return out;
}

// The address comes first. The name stands in only if it has no white space, so "core-sw1" can
// serve as a host but "Core switch 1" can't.
std::optional<std::string> netbox_device_host(const NetBoxDevice& device) {
  if (device.address) return device.address;
  if (device.name && !holds_white_space(*device.name)) return device.name;
  return std::nullopt;
}

// Folds case and hyphens before the lookup, so "Cisco-IOS-XE" is found as "cisco_ios_xe". A slug
// outside the table is kept as a cleaned tag: "foo.os 9" becomes "foo_os_9". An absent slug, or
// one with nothing left after cleaning, gives "unknown".
std::string map_vendor_slug(const std::optional<std::string>& slug) {
  if (!slug) return "unknown";
  std::string norm(core::trim_white_space(*slug));
  for (char& c : norm) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c == '-') c = '_';
  }
  static const std::unordered_map<std::string_view, std::string_view> known = {{"ios", "cisco_ios"},
                                                                               {"cisco_ios", "cisco_ios"},
                                                                               {"iosxe", "cisco_ios_xe"},
                                                                               {"ios_xe", "cisco_ios_xe"},
                                                                               {"cisco_iosxe", "cisco_ios_xe"},
                                                                               {"cisco_ios_xe", "cisco_ios_xe"},
                                                                               {"iosxr", "cisco_ios_xr"},
                                                                               {"ios_xr", "cisco_ios_xr"},
                                                                               {"cisco_iosxr", "cisco_ios_xr"},
                                                                               {"cisco_ios_xr", "cisco_ios_xr"},
                                                                               {"nxos", "nxos"},
                                                                               {"nx_os", "nxos"},
                                                                               {"cisco_nxos", "nxos"},
                                                                               {"cisco_nx_os", "nxos"},
                                                                               {"eos", "arista_eos"},
                                                                               {"arista_eos", "arista_eos"},
                                                                               {"junos", "junos"},
                                                                               {"juniper_junos", "junos"},
                                                                               {"panos", "pan_os"},
                                                                               {"pan_os", "pan_os"},
                                                                               {"paloalto_panos", "pan_os"},
                                                                               {"paloalto_pan_os", "pan_os"},
                                                                               {"unifi", "unifi"},
                                                                               {"ubiquiti_unifi", "unifi"},
                                                                               {"linux", "linux"}};
  if (const auto it = known.find(norm); it != known.end()) return std::string(it->second);
  std::string tag;
  for (const char c : norm) {
    if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_') {
      tag.push_back(c);
    } else if (!tag.empty() && tag.back() != '_') {
      // A run of other characters becomes a single underscore, and one at the start becomes none,
      // so "..foo..os" gives "foo_os".
      tag.push_back('_');
    }
  }
  while (!tag.empty() && tag.back() == '_') tag.pop_back();
  return tag.empty() ? "unknown" : tag;
}

// A NetBox device whose id an inventory device carries is compared field by field; the others
// become new rows, or skipped lines if they offer no host. Values NetBox lacks propose no change,
// so a sync can't blank a host, vendor or group.
NetBoxSyncPreview build_netbox_sync_preview(std::span<const inventory::Device> inventory,
                                            std::span<const NetBoxDevice> netbox, bool include_stale) {
  NetBoxSyncPreview out;
  // The keys are views into the inventory's own strings, which stay in place for the whole call.
  // If two inventory devices carry the same NetBox id, the later one is compared.
  std::unordered_map<std::string_view, const inventory::Device*> linked;
  for (const inventory::Device& d : inventory) {
    if (d.netbox_id) linked[*d.netbox_id] = &d;
  }
  std::unordered_set<std::string_view> listed;
  // Holds skipped devices too, so a linked device that NetBox still lists is not reported as stale
  // for want of a host.
  for (const NetBoxDevice& nb : netbox) listed.insert(nb.id);

  for (const NetBoxDevice& nb : netbox) {
    const auto host = netbox_device_host(nb);
    const auto link = linked.find(nb.id);
    if (link == linked.end()) {
      if (!host) {
        out.skipped.push_back("NetBox device " + nb.id + " (" + nb.name.value_or("unnamed") +
                              ") has no primary IP and no usable name \xE2\x80\x94 nothing to connect to");
        continue;
      }
      NetBoxNewDevice row;
      row.netbox_id = nb.id;
      row.host = *host;
      row.name = nb.name.value_or(*host);
      row.tags = nb.tags;
      if (nb.role) row.tags.push_back("role:" + *nb.role);
      // Needs the name and host set above. Two rows can still get the same id here;
      // build_netbox_diff separates them.
      row.proposed_device_id = derive_device_id(row.name, row.host);
      row.status = nb.status;
      row.vendor_tag = map_vendor_slug(nb.platform);
      row.group = nb.site;
      out.new_devices.push_back(std::move(row));
      continue;
    }
    const inventory::Device& d = *link->second;
    std::vector<NetBoxFieldChange> changes;
    if (host && *host != d.host) changes.push_back({"host", d.host, *host});
    // Without this test a missing platform would map to "unknown" and propose overwriting a known
    // vendor.
    if (nb.platform) {
      std::string incoming = map_vendor_slug(nb.platform);
      const std::string_view current = inventory::device_vendor_text(d.vendor);
      if (incoming != current) changes.push_back({"vendor", std::string(current), std::move(incoming)});
    }
    // An inventory device with no group differs from any site, and its old value is shown as empty
    // text.
    if (nb.site && d.group != nb.site) changes.push_back({"group", d.group.value_or(""), *nb.site});
    if (changes.empty()) {
      ++out.unchanged;
    } else {
      out.changed.push_back({d.id, nb.id, std::move(changes)});
    }
  }
  if (include_stale) {
    for (const inventory::Device& d : inventory) {
      // This trusts the list to be complete: devices on a page that could not be read would appear
      // here as stale.
      if (d.netbox_id && !listed.contains(*d.netbox_id)) out.stale.push_back({d.id, *d.netbox_id, d.host});
    }
  }
  return out;
}

// Gives each row an id that neither the inventory nor an earlier row uses, so the order of rows
// decides who gets which number. With "sw" in the inventory, two rows proposing "sw" become "sw-2"
// and "sw-3".
void build_netbox_diff(std::vector<NetBoxNewDevice>& new_devices, const std::unordered_set<std::string>& inventory_ids) {
  std::unordered_set<std::string> taken = inventory_ids;
  for (NetBoxNewDevice& row : new_devices) {
    std::string id = row.proposed_device_id;
    // One more number than ids are taken always finds a free one, so that
    // no two proposals meet and an apply never refuses the batch for it.
    for (std::size_t n = 2; taken.contains(id) && n <= taken.size() + 2; ++n) {
      // Built from the original proposal each time, so suffixes don't pile up as "sw-2-3".
      id = row.proposed_device_id + "-" + std::to_string(n);
    }
    row.collides = inventory_ids.contains(id);
    taken.insert(id);
    row.proposed_device_id = std::move(id);
  }
}

}  // namespace velmora::importers
