#pragma once

// The fixed orders in which vendors, policy entries and sessions are listed
// for the model; every sort is stable.

#include <algorithm>
#include <compare>
#include <cstdint>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "velmora/agent/sources.hpp"
#include "velmora/inventory/device.hpp"

namespace velmora::chat {

// By wire name, byte by byte; a prefix sorts first.
std::strong_ordering compare_vendor_names(const inventory::DeviceVendor& a, const inventory::DeviceVendor& b);

// The N of a label "s<N>" (one optional '+', digits only, at most 2^32-1).
std::optional<std::uint32_t> session_label_number(std::optional<std::string_view> label);

void sort_vendors_by_name(std::vector<inventory::DeviceVendor>& vendors);

// Any elements by the vendor `vendor_of` gives: policy entries, (vendor, view) pairs.
template <class T, class VendorOf>
void sort_by_vendor_name(std::vector<T>& items, VendorOf vendor_of) {
  std::stable_sort(items.begin(), items.end(),
                   [&](const T& a, const T& b) { return compare_vendor_names(vendor_of(a), vendor_of(b)) < 0; });
}

// By label number (no number last), then by session id.
void sort_session_entries_by_label(std::vector<agent::OpenSessionEntry>& entries);

// Any elements by the heading text `heading_of` gives, byte by byte.
template <class T, class HeadingOf>
void sort_by_heading(std::vector<T>& items, HeadingOf heading_of) {
  std::stable_sort(items.begin(), items.end(), [&](const T& a, const T& b) {
    return std::string_view(heading_of(a)) < std::string_view(heading_of(b));
  });
}

}  // namespace velmora::chat
