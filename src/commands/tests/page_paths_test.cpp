/*
 * Covers the guard that keeps an export from overwriting the program's own files. The first test
 * checks the comparison of two paths under many spellings, for a file that exists and for one that
 * does not. The second checks the refusal built around such files, including the wording of the
 * error.
 */
#include "velmora/commands/page_paths.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <vector>

#include "velmora/testing/testing.hpp"

namespace velmora::commands {
namespace {

namespace fs = std::filesystem;
using velmora::testing::EnvGuard;
using velmora::testing::TempDir;
using velmora::testing::write_file;

TEST(PagePaths, OwnFilesAreRecognisedAsFiles) {
  TempDir tmp;
  const fs::path own = tmp / "data" / "velmora.toml";
  const fs::path missing = tmp / "data" / "config.toml";  // not made yet
  write_file(own, "# inventory\n");
  write_file(tmp / "other.csv", "x");
  fs::create_directories(tmp / "links");
  fs::create_symlink(own, tmp / "links" / "to-own");
  // A link to a link, so one step of resolution is not enough to reach the file.
  fs::create_symlink(tmp / "links" / "to-own", tmp / "links" / "to-link");
  fs::create_symlink(tmp / "data", tmp / "folder-link");
  // This link dangles, since its target is never created; it must still count as the same file,
  // because writing through it would create that target.
  fs::create_symlink(missing, tmp / "links" / "to-missing");
  // A hard link has no target path to follow, so resolving names cannot reveal the match; only the
  // identity of the file on disk does.
  ASSERT_EQ(::link(own.c_str(), (tmp / "hard-link").c_str()), 0);

  struct Case {
    fs::path destination;
    fs::path own;
    bool same;
  } const cases[] = {
      {own, own, true},
      {tmp / "data" / "." / "velmora.toml", own, true},
      {tmp / "data" / ".." / "data" / "velmora.toml", own, true},
      {tmp / "links" / "to-own", own, true},
      {tmp / "links" / "to-link", own, true},
      {tmp / "folder-link" / "velmora.toml", own, true},
      {tmp / "hard-link", own, true},
      {tmp / "other.csv", own, false},
      {tmp / "data" / "velmora.toml.bak", own, false},
      {missing, missing, true},
      {tmp / "folder-link" / "config.toml", missing, true},
      {tmp / "links" / "to-missing", missing, true},
      {tmp / "data" / "config.toml.csv", missing, false},
      {tmp / "other.csv", missing, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.destination.string() + " vs " + c.own.string());
    EXPECT_EQ(same_file(c.destination, c.own), c.same);
  }

  // A relative spelling of the same file.
  const fs::path before = fs::current_path();
  fs::current_path(tmp / "links");
  EXPECT_TRUE(same_file("../data/velmora.toml", own));
  EXPECT_TRUE(same_file("to-missing", missing));
  // The working directory belongs to the whole process, so it is put back for the tests that run
  // later.
  fs::current_path(before);
}

TEST(PagePaths, TheProgramsFilesAreRefusedWithTheirName) {
  TempDir tmp;
  EnvGuard env;
  // These variables place the three protected files inside the temporary directory, which keeps
  // the outcome independent of the user's real setup.
  env.set("VELMORA_INVENTORY", (tmp / "velmora.toml").string())
      .set("VELMORA_CONFIG", (tmp / "config.toml").string())
      .set("VELMORA_KNOWN_HOSTS", (tmp / "known_hosts.toml").string());
  // Only the inventory exists on disk. The other two must be refused as well, although nothing is
  // there yet.
  write_file(tmp / "velmora.toml", "");
  const std::pair<fs::path, const char*> refused[] = {
      {tmp / "velmora.toml", "inventory"},
      {tmp / "config.toml", "settings file"},
      {tmp / "." / "known_hosts.toml", "known hosts file"},
  };
  for (const auto& [destination, what] : refused) {
    SCOPED_TRACE(destination.string());
    auto r = check_page_destination(destination);
    ASSERT_FALSE(r);
    EXPECT_NE(r.error().message.find(std::string("it is the program's own ") + what), std::string::npos)
        << r.error().message;
    EXPECT_TRUE(r.error().message.starts_with("cannot write to " + destination.string())) << r.error().message;
  }
  EXPECT_TRUE(check_page_destination(tmp / "sessions.csv"));
  // A longer name that merely begins with a protected file's name is a different file and is
  // accepted.
  EXPECT_TRUE(check_page_destination(tmp / "velmora.toml.csv"));
}

}  // namespace
}  // namespace velmora::commands
