/*
 * Compares dotted versions by splitting each into unsigned numbers and ordering the two lists. One
 * unreadable component makes its whole version unreadable, and the comparison then answers unknown
 * rather than guessing.
 */
#include "velmora/commands/version_order.hpp"

#include <charconv>
#include <vector>

#include "velmora/core/white_space.hpp"

namespace velmora::commands {
namespace {

std::optional<std::vector<std::uint64_t>> version_components(std::string_view text) {
  text = core::trim_white_space(text);
  while (text.starts_with('v')) text.remove_prefix(1);
  std::vector<std::uint64_t> components;
  for (;;) {
    const auto dot = text.find('.');
    auto component = next_version_component(text.substr(0, dot));
    // Two dots in a row or a dot at the end yield an empty piece, which ends up here too.
    if (!component) return std::nullopt;
    components.push_back(*component);
    if (dot == std::string_view::npos) break;
    text.remove_prefix(dot + 1);
  }
  return components;
}

}  // namespace

std::optional<std::uint64_t> next_version_component(std::string_view piece) {
  // With no dash, find gives npos and substr keeps the whole piece.
  piece = piece.substr(0, piece.find('-'));
  if (piece.starts_with('+')) piece.remove_prefix(1);
  if (piece.empty()) return std::nullopt;
  for (char c : piece) {
    if (c < '0' || c > '9') return std::nullopt;
  }
  std::uint64_t value = 0;
  const auto [end, ec] = std::from_chars(piece.data(), piece.data() + piece.size(), value);
  // The digits are already checked, so what can still fail here is a value above 64 bits.
  if (ec != std::errc() || end != piece.data() + piece.size()) return std::nullopt;
  return value;
}

VersionOrder version_at_least(std::string_view version, std::string_view minimum) {
  const auto have = version_components(version);
  const auto need = version_components(minimum);
  if (!have || !need) return VersionOrder::unknown;
  // Vectors compare number by number, so {0, 6, 10} is above {0, 6, 4}, where text order would put
  // it below.
  return *have >= *need ? VersionOrder::at_least : VersionOrder::below;
}

}  // namespace velmora::commands
