/*
 * Checks that drawing from a queue of paths gives each path once, with the caller's set carrying
 * the memory from call to call.
 */
#include "velmora/commands/distinct_candidates.hpp"

#include <gtest/gtest.h>


namespace velmora::commands {
namespace {

TEST(DistinctCandidates, FirstMatchYieldsEachPathOnce) {
  std::deque<std::string> remaining = {"A", "B", "A", "C"};
  std::set<std::string> handed_out;
  std::vector<std::string> got;
  // Ten rounds are more than four entries need, so a helper that never ran dry would still end.
  for (int i = 0; i < 10; ++i) {
    auto next = find_first_match(remaining, handed_out);
    if (!next) break;
    got.push_back(*next);
  }
  EXPECT_EQ(got, (std::vector<std::string>{"A", "B", "C"}));
  EXPECT_FALSE(find_first_match(remaining, handed_out));

  // A path handed out before is skipped.
  std::deque<std::string> again = {"B", "D"};
  EXPECT_EQ(find_first_match(again, handed_out), "D");
}

}  // namespace
}  // namespace velmora::commands
