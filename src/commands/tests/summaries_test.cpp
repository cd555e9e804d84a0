/*
 * Checks helpers that turn stored state or raw text into rows for display: active session logs,
 * the prompts of a login challenge, and the shells in a list of distributions. Each test passes
 * literal input and compares the resulting rows, including their order.
 */
#include "velmora/commands/summaries.hpp"

#include <gtest/gtest.h>

namespace velmora::commands {
namespace {

TEST(Summaries, SessionLogRowsInMapOrder) {
  std::map<std::string, SessionLogState::Active> active;
  active["ssh-b"].path = "/logs/b log.txt";
  active["console-a"].path = "relative/a.log";
  active["ssh-a"].path = "/logs/a.log";
  std::vector<std::pair<std::string, std::string>> rows;
  for (const auto& row : collect_session_logs(active)) rows.emplace_back(row.session_id, row.path.string());
  // The rows follow the sorted keys of the map, not the order of insertion, in which "ssh-b" came
  // first.
  EXPECT_EQ(rows, (std::vector<std::pair<std::string, std::string>>{
                      {"console-a", "relative/a.log"}, {"ssh-a", "/logs/a.log"}, {"ssh-b", "/logs/b log.txt"}}));
  EXPECT_TRUE(collect_session_logs({}).empty());
}

TEST(Summaries, KbiPromptsAreCleanedInOrder) {
  const std::string long_text(600, 'p');
  // The 600 letters are cut to 512. The control byte 01 and the two bytes of the accented letter
  // are removed, and the empty prompt stays, so the number of prompts does not change.
  const auto cleaned = sanitize_kbi_prompts({{long_text, false}, {"Pass\r\nword:\t\x01\xC3\xA9", true}, {"", false}});
  ASSERT_EQ(cleaned.size(), 3u);
  EXPECT_EQ(cleaned[0].text, long_text.substr(0, 512));
  EXPECT_FALSE(cleaned[0].echo);
  EXPECT_EQ(cleaned[1].text, "Pass\nword:\t") << "a carriage return goes, a line feed and a tab stay";
  EXPECT_TRUE(cleaned[1].echo);
  EXPECT_EQ(cleaned[2].text, "");

  const auto copied = collect_kbi_prompts({{"Token: ", true}, {"PIN: ", false}});
  ASSERT_EQ(copied.size(), 2u);
  EXPECT_EQ(copied[0].text, "Token: ");
  EXPECT_TRUE(copied[0].echo);
  EXPECT_EQ(copied[1].text, "PIN: ");
  EXPECT_FALSE(copied[1].echo);
}

TEST(Summaries, ShellEntriesFromTheDistributionList) {
  // Blank lines and both docker-desktop entries are dropped whatever their case, and the last name
  // counts although no line break follows it. The id is lower-cased with a dash for the space,
  // while the argument keeps the name exactly as listed.
  const auto entries = collect_shell_entries("Ubuntu-22.04\r\ndocker-desktop\r\n\r\n  \r\nDocker-Desktop-Data\r\nDebian GNU",
                                             "/mnt/c/Windows/System32/wsl.exe");
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0].id, "wsl-ubuntu-22.04");
  EXPECT_EQ(entries[0].label, "Ubuntu-22.04 (WSL)");
  EXPECT_EQ(entries[0].args, (std::vector<std::string>{"-d", "Ubuntu-22.04"}));
  EXPECT_EQ(entries[1].id, "wsl-debian-gnu");
  EXPECT_EQ(entries[1].label, "Debian GNU (WSL)");
  EXPECT_EQ(entries[1].args, (std::vector<std::string>{"-d", "Debian GNU"}));
  for (const auto& e : entries) {
    EXPECT_EQ(e.path, "/mnt/c/Windows/System32/wsl.exe");
    EXPECT_EQ(e.program, "wsl.exe");
    EXPECT_EQ(e.kind, "wsl");
    EXPECT_FALSE(e.version.has_value());
    EXPECT_FALSE(e.is_default);
  }
  EXPECT_TRUE(collect_shell_entries("", "wsl").empty());
}

}  // namespace
}  // namespace velmora::commands
