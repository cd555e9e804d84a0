#include "velmora/app/page_event_table.hpp"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <tuple>

#include "velmora/bridge/events.hpp"

namespace velmora::app {
namespace {

// Every entry of the event table is a name the bridge lets out, each pattern
// declared once and each entry placed in an area.
TEST(PageEventTable, NamesAreSendableAndDeclaredOnce) {
  std::set<std::string> patterns;
  std::size_t entries = 0;
  std::apply(
      [&](const auto&... event) {
        const auto check = [&](const auto& e) {
          ++entries;
          const std::string pattern = e.pattern();
          SCOPED_TRACE(pattern);
          EXPECT_FALSE(e.area.empty());
          EXPECT_TRUE(patterns.insert(pattern).second) << "declared twice";
          std::string sample = pattern;
          if (const auto at = sample.find("{id}"); at != std::string::npos) sample.replace(at, 4, "0b5e-4c1a");
          EXPECT_TRUE(bridge::check_event_name(sample)) << sample;
        };
        (check(event), ...);
      },
      page_event_table());
  EXPECT_EQ(patterns.size(), entries);
  EXPECT_TRUE(patterns.contains("chat:{id}:completed"));
  EXPECT_TRUE(patterns.contains("network:state-changed"));
}

}  // namespace
}  // namespace velmora::app
