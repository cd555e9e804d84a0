/*
 * Checks how the home, app data and downloads folders are chosen from environment variables, the
 * password database and the user-dirs.dirs file. The tests run tables of cases, and each case sets
 * its variables through an EnvGuard that must be alive while the function under test runs. Cases
 * that need real folders or a user-dirs file build them below a TempDir and point HOME or
 * XDG_CONFIG_HOME there.
 */
#include "velmora/core/paths.hpp"

#include <pwd.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "test_support.hpp"

namespace velmora::core {
namespace {

namespace fs = std::filesystem;
using test_support::EnvGuard;
using test_support::TempDir;
using test_support::write_file;

using Env = std::vector<std::pair<std::string, std::optional<std::string>>>;

// An empty HOME counts as unset: both fall back to the password entry of the current user.
TEST(Paths, HomeIsTheVariableElseThePasswordEntry) {
  const fs::path from_passwd = getpwuid(getuid())->pw_dir;
  const struct {
    std::optional<std::string> home;
    fs::path expected;
  } cases[] = {{"/home/ann", "/home/ann"}, {std::nullopt, from_passwd}, {"", from_passwd}};
  for (const auto& c : cases) {
    EnvGuard env({{"HOME", c.home}});
    EXPECT_EQ(home_dir(), c.expected) << c.home.value_or("(unset)");
  }
}

TEST(Paths, AppDataFolderFollowsXdgConfigHome) {
  const struct {
    std::optional<std::string> xdg;
    fs::path expected;
  } cases[] = {
      {"/srv/cfg", "/srv/cfg/Velmora"},
      {"relative/cfg", "/home/ann/.config/Velmora"},
      {"", "/home/ann/.config/Velmora"},
      {std::nullopt, "/home/ann/.config/Velmora"},
  };
  for (const auto& c : cases) {
    EnvGuard env({{"HOME", "/home/ann"}, {"XDG_CONFIG_HOME", c.xdg}});
    EXPECT_EQ(app_data_dir(), c.expected) << c.xdg.value_or("(unset)");
  }
}

// The order is an absolute variable, then an absolute or $HOME entry in user-dirs.dirs, then an
// existing Downloads folder, and otherwise no value.
TEST(Paths, DownloadsFolderFromVariableThenUserDirsThenHome) {
  TempDir home;
  const std::string h = home.path().string();
  const struct {
    const char* name;
    std::optional<std::string> variable;
    std::optional<std::string> user_dirs;
    bool make_downloads;
    std::optional<fs::path> expected;
  } cases[] = {
      {"variable", "/data/dl", "XDG_DOWNLOAD_DIR=\"$HOME/Other\"\n", true, "/data/dl"},
      {"relative variable is skipped", "dl", std::nullopt, true, home / "Downloads"},
      {"user-dirs with $HOME", std::nullopt,
       "# written by xdg-user-dirs-update\nXDG_DESKTOP_DIR=\"$HOME/Desktop\"\n"
       "XDG_DOWNLOAD_DIR=\"$HOME/T\\u00e9l\\\"s\"\n",
       true, home / "Tu00e9l\"s"},
      {"user-dirs absolute", std::nullopt, "XDG_DOWNLOAD_DIR=\"/srv/downloads\"\n", false, "/srv/downloads"},
      {"user-dirs relative is skipped", std::nullopt, "XDG_DOWNLOAD_DIR=\"Downloads2\"\n", true, home / "Downloads"},
      {"no user-dirs entry, folder exists", std::nullopt, "XDG_MUSIC_DIR=\"$HOME/Music\"\n", true, home / "Downloads"},
      {"nothing known", std::nullopt, std::nullopt, false, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::error_code ec;
    // The cases share one home, so what the last one made has to go first; a leftover Downloads
    // folder would give "nothing known" a result.
    fs::remove_all(home / ".config", ec);
    fs::remove_all(home / "Downloads", ec);
    if (c.user_dirs) {
      fs::create_directories(home / ".config");
      write_file(home / ".config/user-dirs.dirs", *c.user_dirs);
    }
    if (c.make_downloads) fs::create_directories(home / "Downloads");
    EnvGuard env({{"HOME", h}, {"XDG_CONFIG_HOME", std::nullopt}, {"XDG_DOWNLOAD_DIR", c.variable}});
    EXPECT_EQ(downloads_dir(), c.expected);
  }
}

// The "home" folder is never made, so an entry from the file is returned without its folder having
// to exist. $HOME inside the entry still comes from HOME, not from the config folder.
TEST(Paths, UserDirsFileIsReadFromXdgConfigHome) {
  TempDir root;
  fs::create_directories(root / "cfg");
  write_file(root / "cfg/user-dirs.dirs", "XDG_DOWNLOAD_DIR=\"$HOME/Fetched\"\n");
  EnvGuard env({{"HOME", (root / "home").string()},
                {"XDG_CONFIG_HOME", (root / "cfg").string()},
                {"XDG_DOWNLOAD_DIR", std::nullopt}});
  EXPECT_EQ(downloads_dir(), root / "home/Fetched");
}

}  // namespace
}  // namespace velmora::core
