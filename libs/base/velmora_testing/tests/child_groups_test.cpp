// Children started by a test die with it however the test ends, so a
// crashed suite fails at once instead of holding ctest's output pipe.

#include <signal.h>

#include <filesystem>
#include <fstream>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "velmora/testing/testing.hpp"

namespace velmora::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The processes of group `group`, found by their stat lines.
std::vector<pid_t> members_of(pid_t group) {
  std::vector<pid_t> out;
  std::error_code ec;
  for (fs::directory_iterator it("/proc", ec), end; !ec && it != end; it.increment(ec)) {
    const auto name = it->path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream stat(it->path() / "stat");
    std::string line;
    if (!std::getline(stat, line)) continue;
    // pid (comm) state ppid pgrp ...; comm may hold spaces and parentheses.
    const auto close = line.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream rest(line.substr(close + 2));
    std::string state;
    pid_t parent = 0;
    pid_t pgrp = 0;
    rest >> state >> parent >> pgrp;
    if (pgrp == group && state != "Z") out.push_back(std::stoi(name));
  }
  return out;
}

struct Ending {
  const char* how;
  bool whole_group;  // SIGKILL leaves no handler to reach the grandchildren
  friend void PrintTo(const Ending& ending, std::ostream* out) { *out << ending.how; }
};

class ChildGroupsTest : public ::testing::TestWithParam<Ending> {};

TEST_P(ChildGroupsTest, TheChildrenEndWithTheTest) {
  const auto& ending = GetParam();
  TempDir dir;
  const auto pid_file = (dir / "pids").string();
  const auto result = run_program({VELMORA_DYING_TEST, pid_file, ending.how}, {}, 60s);
  ASSERT_TRUE(result.exited) << "the dying test or a child of it held its output: " << result.err;
  EXPECT_NE(result.exit_code, 0);
  pid_t child = 0;
  std::ifstream(pid_file) >> child;
  ASSERT_GT(child, 0) << result.err;
  EXPECT_TRUE(eventually([&] { return ::kill(child, 0) != 0 || members_of(child).empty(); }, 20s))
      << "the child " << child << " outlived the test";
  if (ending.whole_group) {
    EXPECT_TRUE(eventually([&] { return members_of(child).empty(); }, 20s))
        << members_of(child).size() << " of the child's group outlived the test";
  }
  kill_child_group(child);
}

std::vector<Ending> endings() {
  std::vector<Ending> out{{"abort", true}, {"segv", true}, {"kill", false}};
#if defined(__SANITIZE_ADDRESS__)
  out.push_back({"sanitizer", true});
#endif
  return out;
}

INSTANTIATE_TEST_SUITE_P(Endings, ChildGroupsTest, ::testing::ValuesIn(endings()),
                         [](const auto& info) { return std::string(info.param.how); });

}  // namespace
}  // namespace velmora::testing
