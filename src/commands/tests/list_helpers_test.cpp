/*
 * Checks two list helpers: one filters ids against a list of deleted names, the other draws paths
 * from a queue without repeats, remembering them in a set that the caller keeps.
 */
#include "velmora/commands/list_helpers.hpp"

#include <gtest/gtest.h>

namespace velmora::commands {
namespace {

TEST(ListHelpers, UnknownNamesKeepTheirOrder) {
  struct Case {
    std::vector<std::string> ids;
    std::vector<std::string> deleted;
    std::vector<std::string> kept;
  };
  // Only listed names are removed, and duplicates are not merged: two "a" entries with nothing
  // deleted stay two.
  const std::vector<Case> cases = {
      {{"jump-b", "jump-a", "jump-c"}, {"jump-a"}, {"jump-b", "jump-c"}},
      {{"r1", "r2"}, {"r1", "r2"}, {}},
      {{"R1", "r1"}, {"r1"}, {"R1"}},  // exact comparison
      {{}, {"x"}, {}},
      {{"a", "a"}, {}, {"a", "a"}},
  };
  for (const auto& c : cases) EXPECT_EQ(retain_unknown_names(c.ids, c.deleted), c.kept);
}

TEST(ListHelpers, FirstMatchYieldsEachPathOnce) {
  std::deque<std::string> remaining = {"A", "B", "A", "C"};
  std::set<std::string> handed_out;
  std::vector<std::string> got;
  for (int i = 0; i < 10; ++i) {
    auto next = find_first_match(remaining, handed_out);
    if (!next) break;
    got.push_back(*next);
  }
  EXPECT_EQ(got, (std::vector<std::string>{"A", "B", "C"}));
  EXPECT_FALSE(find_first_match(remaining, handed_out));

  // A path handed out before is skipped.
  std::deque<std::string> again = {"B", "D"};
  // The set still holds A, B and C from the loop, so B is passed over and D comes out.
  EXPECT_EQ(find_first_match(again, handed_out), "D");
}

}  // namespace
}  // namespace velmora::commands
