#pragma once

// Comparison of dotted version texts ("v1.2.3", "0.6.4-rc1").

#include <cstdint>
#include <optional>
#include <string_view>

namespace velmora::commands {

// One dot-separated piece of a version text: the part before the first "-",
// an optional "+" and decimal digits that fit 64 bits; absent when unreadable.
std::optional<std::uint64_t> next_version_component(std::string_view piece);

enum class VersionOrder { at_least, below, unknown };

// Compares two version texts (trimmed, leading "v"s removed, split at ".")
// component by component; a proper prefix is the smaller. Unknown when either
// has an unreadable piece.
VersionOrder version_at_least(std::string_view version, std::string_view minimum);

}  // namespace velmora::commands
