/*
 * Exercises four kinds of conversion helper against literal expectations: vendor lists to names,
 * API headers to bounded text, version strings to numbers and an ordering, and a folder to a list
 * of entry texts. The first three work on data held in memory, while the last one fills a
 * temporary directory and compares the listing with what was put there. The tests share no state,
 * so they can run in any order.
 */
#include "velmora/commands/conversions.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "settings_test_support.hpp"

namespace velmora::commands {
namespace {

namespace fs = std::filesystem;
using Pairs = std::vector<std::pair<std::string, std::string>>;

TEST(Conversions, VendorNamesKeepTheirOrder) {
  using Kind = inventory::DeviceVendor::Kind;
  const std::vector<inventory::DeviceVendor> vendors = {
      inventory::DeviceVendor(Kind::unknown), inventory::DeviceVendor(Kind::nxos),
      inventory::DeviceVendor::custom_vendor("fortios"), inventory::DeviceVendor(Kind::arista_eos),
      inventory::DeviceVendor::custom_vendor("")};
  EXPECT_EQ(collect_vendor_names(vendors), (std::vector<std::string>{"unknown", "nxos", "fortios", "arista_eos", ""}));
  EXPECT_TRUE(collect_vendor_names({}).empty());
}

TEST(Conversions, ApiHeadersAreBoundedAndRepaired) {
  std::vector<std::string> names;
  // All 150 names are stored before the first view is taken, because the pairs in the next list
  // only point into these strings. Growing this vector afterwards could move the strings and leave
  // the views dangling.
  for (int i = 0; i < 150; ++i) names.push_back("x-h" + std::to_string(i));
  std::vector<std::pair<std::string_view, std::string_view>> many;
  for (const auto& n : names) many.emplace_back(n, "v");
  const auto capped = collect_api_headers(many);
  ASSERT_EQ(capped.size(), 100u);
  EXPECT_EQ(capped.back().first, "x-h99");

  const std::string long_ascii(5000, 'a');
  // Byte 4096 falls inside the two-byte character that starts at 4095.
  const std::string split = std::string(4095, 'b') + "\xC3\xA9" + "tail";
  const std::string exact(4096, 'c');
  const std::vector<std::pair<std::string_view, std::string_view>> headers = {
      {"set-cookie", "a=1"}, {"set-cookie", "b=2"}, {"x-bin", "ok\xFF!"},
      {"x-long", long_ascii}, {"x-split", split},   {"x-exact", exact},
  };
  // Repeated names stay as separate pairs. The lone byte FF becomes the three-byte replacement
  // character. A value over 4096 bytes is cut and then gets an ellipsis, so 5000 letters become
  // 4096 plus 3 bytes. The split value keeps only 4095 bytes, since its next character would end
  // at byte 4097. Exactly 4096 bytes pass without a mark.
  const Pairs expected = {
      {"set-cookie", "a=1"},
      {"set-cookie", "b=2"},
      {"x-bin", "ok\xEF\xBF\xBD!"},
      {"x-long", std::string(4096, 'a') + "\xE2\x80\xA6"},
      {"x-split", std::string(4095, 'b') + "\xE2\x80\xA6"},
      {"x-exact", exact},
  };
  EXPECT_EQ(collect_api_headers(headers), expected);
}

TEST(Conversions, VersionComponentsAndComparison) {
  struct Piece {
    const char* text;
    std::optional<std::uint64_t> value;
  };
  // One leading plus and a suffix after a dash are tolerated, so "4-rc1" gives 4, but some digits
  // must remain. The largest 64-bit value is still read, and one more gives no value instead of
  // wrapping round to 0.
  const std::vector<Piece> pieces = {
      {"4", 4},     {"4-rc1", 4}, {"+7", 7}, {"007", 7}, {"18446744073709551615", 18446744073709551615ull},
      {"", {}},     {"+", {}},    {"-", {}}, {"-3", {}}, {"18446744073709551616", {}},
      {"x", {}},    {" 1", {}},   {"1a", {}},
  };
  for (const auto& p : pieces) {
    SCOPED_TRACE(p.text);
    EXPECT_EQ(next_version_component(p.text), p.value);
  }

  struct Case {
    const char* version;
    VersionOrder expected;
  };
  // Components compare as numbers: 0.6.10 is above 0.6.4 because 10 exceeds 4, although as text it
  // would sort lower. "1" is settled by its first component, while "0.6" runs out after two equal
  // ones and counts as below.
  const std::vector<Case> cases = {
      {"v0.6.4", VersionOrder::at_least}, {"0.6.4", VersionOrder::at_least}, {" vv0.6.4 ", VersionOrder::at_least},
      {"0.6.10", VersionOrder::at_least}, {"0.7.0-rc1", VersionOrder::at_least}, {"1", VersionOrder::at_least},
      {"0.6.3", VersionOrder::below},     {"0.6", VersionOrder::below},        {"0.5.99", VersionOrder::below},
      {"0.6.x", VersionOrder::unknown},   {"", VersionOrder::unknown},         {"0..6", VersionOrder::unknown},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.version);
    EXPECT_EQ(version_at_least(c.version, "0.6.4"), c.expected);
  }
  // A missing component is not taken as zero, so "0.6" ranks below "0.6.0".
  EXPECT_EQ(version_at_least("0.6", "0.6.0"), VersionOrder::below);
  EXPECT_EQ(version_at_least("0.6.4", "bad"), VersionOrder::unknown);
}

TEST(Conversions, CaptureFolderEntries) {
  velmora::testing::TempDir dir;
  EXPECT_TRUE(next_capture_dir_entry(dir.path()).empty());
  EXPECT_TRUE(next_capture_dir_entry(dir.path() / "missing").empty());

  velmora::testing::write_file(dir.path() / "live-0001.pcapng", std::string(24, 'p'));
  velmora::testing::write_file(dir.path() / "empty", "");
  fs::create_directories(dir.path() / "sub");
  fs::create_symlink("live-0001.pcapng", dir.path() / "link");
  velmora::testing::write_file(dir.path() / "n\xFF", "abc");

  auto texts = next_capture_dir_entry(dir.path());
  // Directory iteration has no fixed order, so the texts are sorted before they are compared.
  std::sort(texts.begin(), texts.end());
  const auto dir_size = fs::path(dir.path() / "sub");
  // The size of a directory depends on the file system, so the expected number is read here
  // instead of being written down.
  struct stat info {};
  ASSERT_EQ(::lstat(dir_size.c_str(), &info), 0);
  // The link's 16 bytes are the length of the target name stored in it; following the link would
  // give 24.
  const std::vector<std::string> expected = {
      "empty (0 B)",
      "link (16 B)",  // the link itself, not its target
      "live-0001.pcapng (24 B)",
      "n\xEF\xBF\xBD (3 B)",
      "sub (" + std::to_string(info.st_size) + " B)",
  };
  EXPECT_EQ(texts, expected);
}

}  // namespace
}  // namespace velmora::commands
