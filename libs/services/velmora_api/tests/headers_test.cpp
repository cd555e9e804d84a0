/*
 * Checks that collect_api_headers keeps at most 100 headers, cuts long values at 4096 bytes and
 * repairs invalid UTF-8.
 */
#include "velmora/api/headers.hpp"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace velmora::api {
namespace {

using Pairs = std::vector<std::pair<std::string, std::string>>;

TEST(ApiHeaders, ApiHeadersAreBoundedAndRepaired) {
  std::vector<std::string> names;
  for (int i = 0; i < 150; ++i) names.push_back("x-h" + std::to_string(i));
  // These views point into `names`, which must be complete first, because growing it could move
  // the strings.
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
      {"set-cookie", "a=1"},  {"set-cookie", "b=2"}, {"x-bin", "ok\xFF!"},
      {"x-long", long_ascii}, {"x-split", split},    {"x-exact", exact},
  };
  // Repeated names stay separate and in order. The byte FF becomes U+FFFD, and a shortened value
  // gains an ellipsis beyond the 4096 bytes. The split value is cut at 4095 to avoid half a
  // character; exactly 4096 bytes pass unchanged.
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

}  // namespace
}  // namespace velmora::api
