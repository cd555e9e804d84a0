/*
 * Pins down how one dotted piece parses to a number and how whole versions compare with a minimum,
 * both as tables of inputs, with two direct checks for uneven lengths and an unreadable minimum.
 */
#include "velmora/commands/version_order.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <vector>

namespace velmora::commands {
namespace {

TEST(VersionOrder, VersionComponentsAndComparison) {
  struct Piece {
    const char* text;
    std::optional<std::uint64_t> value;
  };
  // The largest 64-bit value is accepted and one more gives nothing instead of wrapping. "-3" is
  // cut at its dash, so an empty piece remains, while "4-rc1" keeps its 4.
  const std::vector<Piece> pieces = {
      {"4", 4},  {"4-rc1", 4}, {"+7", 7},  {"007", 7}, {"18446744073709551615", 18446744073709551615ull},
      {"", {}},  {"+", {}},    {"-", {}},  {"-3", {}}, {"18446744073709551616", {}},
      {"x", {}}, {" 1", {}},   {"1a", {}},
  };
  for (const auto& p : pieces) {
    SCOPED_TRACE(p.text);
    EXPECT_EQ(next_version_component(p.text), p.value);
  }

  struct Case {
    const char* version;
    VersionOrder expected;
  };
  const std::vector<Case> cases = {
      {"v0.6.4", VersionOrder::at_least}, {"0.6.4", VersionOrder::at_least},     {" vv0.6.4 ", VersionOrder::at_least},
      {"0.6.10", VersionOrder::at_least}, {"0.7.0-rc1", VersionOrder::at_least}, {"1", VersionOrder::at_least},
      {"0.6.3", VersionOrder::below},     {"0.6", VersionOrder::below},          {"0.5.99", VersionOrder::below},
      {"0.6.x", VersionOrder::unknown},   {"", VersionOrder::unknown},           {"0..6", VersionOrder::unknown},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.version);
    EXPECT_EQ(version_at_least(c.version, "0.6.4"), c.expected);
  }
  // Missing components are not filled with zeros: {0, 6} is a prefix of {0, 6, 0} and so orders
  // below it.
  EXPECT_EQ(version_at_least("0.6", "0.6.0"), VersionOrder::below);
  EXPECT_EQ(version_at_least("0.6.4", "bad"), VersionOrder::unknown);
}

}  // namespace
}  // namespace velmora::commands
