#pragma once

// Small conversion steps that commands of several areas use to build their
// replies. They keep no state, keep their input's order and never fail.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "velmora/inventory/device.hpp"

namespace velmora::commands {

// The text of each vendor (inventory::device_vendor_text: the kind's name, a
// custom vendor's own name), in the same order; the caller sorts.
std::vector<std::string> collect_vendor_names(std::vector<inventory::DeviceVendor> vendors);

inline constexpr std::size_t k_max_api_headers = 100;
inline constexpr std::size_t k_max_api_header_value_bytes = 4096;

// A response's headers as (name, raw value bytes), in the HTTP client's order
// and one pair per value: at most the first 100, values decoded as UTF-8 with
// U+FFFD for invalid bytes and cut to 4096 bytes (at a character boundary)
// followed by "…".
std::vector<std::pair<std::string, std::string>> collect_api_headers(
    std::span<const std::pair<std::string_view, std::string_view>> headers);

// One dot-separated piece of a version text: the part before the first "-",
// an optional "+" and decimal digits that fit 64 bits; absent when unreadable.
std::optional<std::uint64_t> next_version_component(std::string_view piece);

enum class VersionOrder { at_least, below, unknown };

// Compares two version texts (trimmed, leading "v"s removed, split at ".")
// component by component; a proper prefix is the smaller. Unknown when either
// has an unreadable piece.
VersionOrder version_at_least(std::string_view version, std::string_view minimum);

// The entries of a capture folder as "<name> (<size> B)", in listing order,
// sizes as the listing reports them (folders included, links not followed).
// Entries that cannot be read are left out; a folder that cannot be opened
// gives none.
std::vector<std::string> next_capture_dir_entry(const std::filesystem::path& folder);

}  // namespace velmora::commands
