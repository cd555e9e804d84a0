/*
 * Feeds one raw distribution list through collect_shell_entries and checks which lines become
 * shell entries and what every field of them holds.
 */
#include "velmora/commands/wsl_shells.hpp"

#include <gtest/gtest.h>


namespace velmora::commands {
namespace {

TEST(WslShells, ShellEntriesFromTheDistributionList) {
  const auto entries = collect_shell_entries(
      "Ubuntu-22.04\r\ndocker-desktop\r\n\r\n  \r\nDocker-Desktop-Data\r\nDebian GNU",
      "/mnt/c/Windows/System32/wsl.exe");
  // Of the six lines, the empty one, the blank one and both Docker names are dropped, the second
  // despite its capitals; the last line counts although no newline ends it.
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
