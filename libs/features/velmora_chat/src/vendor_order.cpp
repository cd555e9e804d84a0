/*
 * Gives vendors and open sessions a repeatable display order. Vendors compare by the bytes of
 * their text, sessions by the number in their listed label and then by session id.
 */
#include "velmora/chat/vendor_order.hpp"

#include <charconv>
#include <limits>

namespace velmora::chat {

std::strong_ordering compare_vendor_names(const inventory::DeviceVendor& a, const inventory::DeviceVendor& b) {
  // string_view compares as unsigned bytes (char_traits<char>::compare uses memcmp).
  const int c = inventory::device_vendor_text(a).compare(inventory::device_vendor_text(b));
  return c < 0 ? std::strong_ordering::less : c > 0 ? std::strong_ordering::greater : std::strong_ordering::equal;
}

// Accepts "s", an optional single plus sign and decimal digits: "s12" and "s+12" both give 12,
// "s007" gives 7. A bare "s", "s-1", "s++1" and "s4294967296", which overflows 32 bits, give
// nullopt.
std::optional<std::uint32_t> session_label_number(std::optional<std::string_view> label) {
  if (!label || !label->starts_with('s')) return std::nullopt;
  std::string_view rest = label->substr(1);
  // from_chars takes no leading plus sign, so it is removed first.
  if (rest.starts_with('+')) rest.remove_prefix(1);
  if (rest.empty()) return std::nullopt;
  for (char c : rest)
    if (c < '0' || c > '9') return std::nullopt;
  std::uint32_t value = 0;
  const auto [end, ec] = std::from_chars(rest.data(), rest.data() + rest.size(), value);
  if (ec != std::errc() || end != rest.data() + rest.size()) return std::nullopt;
  return value;
}

void sort_vendors_by_name(std::vector<inventory::DeviceVendor>& vendors) {
  sort_by_vendor_name(vendors, [](const inventory::DeviceVendor& v) -> const inventory::DeviceVendor& { return v; });
}

void sort_session_entries_by_label(std::vector<agent::OpenSessionEntry>& entries) {
  auto key = [](const agent::OpenSessionEntry& e) {
    const auto label = e.listed_id ? std::optional<std::string_view>(*e.listed_id) : std::nullopt;
    // A missing or unreadable label gets the largest key, which places it after "s1", "s2" and so
    // on.
    return session_label_number(label).value_or(std::numeric_limits<std::uint32_t>::max());
  };
  std::stable_sort(entries.begin(), entries.end(),
                   [&](const agent::OpenSessionEntry& a, const agent::OpenSessionEntry& b) {
                     const auto ka = key(a);
                     const auto kb = key(b);
                     if (ka != kb) return ka < kb;
                     // Equal keys, as with several unlabelled sessions, fall back to the id's
                     // bytes.
                     return std::string_view(a.session_id) < std::string_view(b.session_id);
                   });
}

}  // namespace velmora::chat
