/*
 * Checks on a real file system how make_private_folder creates, tightens or refuses a folder, and
 * how read_file returns content or a system error. The folder cases first set up what is already
 * there, then call the function with a set of rules and compare the resulting mode or the end of
 * the error text. Each test works in its own TempDir, so modes and links from one do not reach
 * another.
 */
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "test_support.hpp"
#include "velmora/core/private_folder.hpp"
#include "velmora/core/read_file.hpp"

namespace velmora::core {
namespace {

namespace fs = std::filesystem;
using test_support::TempDir;
using test_support::write_file;

// Uses lstat, so a symlink reports its own mode and not that of its target. The mask keeps the
// permission, set-id and sticky bits and drops the file type; a path that cannot be read gives 0.
unsigned mode_of(const fs::path& path) {
  struct stat st{};
  if (::lstat(path.c_str(), &st) != 0) return 0;
  return st.st_mode & 07777;
}

// One call of make_private_folder: what exists before it, the rules, and either the mode expected
// afterwards or the end of the refusal.
struct FolderCase {
  const char* name;
  // Makes what is there before the call; returns the folder asked for.
  std::function<fs::path(const fs::path& root)> before;
  PrivateFolderRules rules;
  bool made;
  unsigned mode;          // of the folder asked for, when made
  const char* error_end;  // how the error ends, when refused
};

// The mode is set by chmod after creation because the umask cuts the mode a new folder gets: under
// umask 022 a plain create could not give 0777.
fs::path existing(const fs::path& root, unsigned mode) {
  fs::create_directory(root / "f");
  ::chmod((root / "f").c_str(), mode);
  return root / "f";
}

// The target is 0700, so a refusal must come from the link itself and not from the target's mode.
fs::path link_to_private(const fs::path& root) {
  existing(root, 0700);
  fs::create_directory_symlink(root / "f", root / "link");
  return root / "link";
}

fs::path file_in_the_way(const fs::path& root) {
  write_file(root / "file", "x");
  return root / "file";
}

TEST(PrivateFolder, MakesChecksAndTightensByItsRules) {
  // Tightening comes before the privacy check: 0777 with both rules ends as 0700 and passes, while
  // 0750 with refuse_shared alone is refused. The link followed without the rule shows 0777
  // because mode_of reads the link, whose own mode on Linux is always 0777.
  const FolderCase cases[] = {
      {"missing levels", [](const fs::path& r) { return r / "a" / "b" / "c"; }, {}, true, 0700, ""},
      {"existing keeps its mode", [](const fs::path& r) { return existing(r, 0755); }, {}, true, 0755, ""},
      {"existing tightened",
       [](const fs::path& r) { return existing(r, 0755); },
       {.tighten_existing = true},
       true,
       0700,
       ""},
      {"shared refused",
       [](const fs::path& r) { return existing(r, 0750); },
       {.refuse_shared = true},
       false,
       0,
       " is not private to this user"},
      {"tightened then private",
       [](const fs::path& r) { return existing(r, 0777); },
       {.tighten_existing = true, .refuse_shared = true},
       true,
       0700,
       ""},
      {"own private folder passes",
       [](const fs::path& r) { return existing(r, 0700); },
       {.refuse_shared = true},
       true,
       0700,
       ""},
      {"link to a private folder refused",
       link_to_private,
       {.refuse_shared = true},
       false,
       0,
       " is not private to this user"},
      {"link followed without the rule", link_to_private, {}, true, 0777, ""},
      {"a file in the way",
       [](const fs::path& r) { return file_in_the_way(r) / "below"; },
       {},
       false,
       0,
       "Not a directory (os error 20)"},
      {"a file as the folder", file_in_the_way, {}, false, 0, "Not a directory (os error 20)"},
      {"a file as the private folder", file_in_the_way, {.refuse_shared = true}, false, 0, " is not private to this user"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const fs::path folder = c.before(dir.path());
    const auto made = make_private_folder(folder, c.rules);
    // Must stop the case on a mismatch, since the branches below read either the folder or the
    // error.
    ASSERT_EQ(made.has_value(), c.made) << (made ? "" : made.error().message);
    if (c.made) {
      EXPECT_TRUE(fs::is_directory(folder));
      EXPECT_EQ(mode_of(folder), c.mode);
    } else {
      // The error may name the path asked for or the entry that blocks it: for "file/below" the
      // message may start with "file".
      EXPECT_TRUE(made.error().message.starts_with(folder.string()) ||
                  made.error().message.starts_with((dir.path() / "file").string()))
          << made.error().message;
      EXPECT_TRUE(made.error().message.ends_with(c.error_end)) << made.error().message;
    }
  }
}

// The parent "a" must be 0700 as well, not just the last folder of the path.
TEST(PrivateFolder, EveryLevelItMakesIsPrivate) {
  TempDir dir;
  ASSERT_TRUE(make_private_folder(dir / "a" / "b"));
  EXPECT_EQ(mode_of(dir / "a"), 0700u);
  EXPECT_EQ(mode_of(dir / "a" / "b"), 0700u);
}

// The folder is 0700, so its mode gives no ground for refusal and the owner alone decides. The
// chown has to come after the folder is made, and it needs root.
TEST(PrivateFolder, RefusesAFolderOfAnotherUser) {
  if (::getuid() != 0) GTEST_SKIP() << "handing a folder to another user needs root";
  TempDir dir;
  const fs::path folder = existing(dir.path(), 0700);
  ASSERT_EQ(::chown(folder.c_str(), 65534, 65534), 0);
  const auto made = make_private_folder(folder, {.refuse_shared = true});
  ASSERT_FALSE(made);
  EXPECT_EQ(made.error().message, folder.string() + " is not private to this user");
  EXPECT_TRUE(make_private_folder(folder)) << "without the rule the owner does not matter";
}

TEST(ReadFile, ReadsEveryByteOrNamesTheCause) {
  TempDir dir;
  std::string big(200'000, '\0');
  // The pattern repeats after 251 bytes, a prime, so it does not line up with power-of-two blocks:
  // 4096 bytes further on it is shifted by 80 places. A lost, doubled or swapped block would
  // therefore change the content.
  for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 7 % 251);
  write_file(dir / "big", big);
  write_file(dir / "empty", "");
  fs::create_directory(dir / "folder");
  struct Case {
    const char* name;
    fs::path path;
    bool read;
    std::string content_or_error;
  };
  const Case cases[] = {
      {"larger than one read", dir / "big", true, big},
      {"empty", dir / "empty", true, ""},
      {"missing", dir / "missing", false, "No such file or directory (os error 2)"},
      {"a folder", dir / "folder", false, "Is a directory (os error 21)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto text = core::read_file(c.path);
    ASSERT_EQ(text.has_value(), c.read);
    // One field serves both outcomes: the content when the read succeeds, the error message when
    // it fails.
    EXPECT_EQ(text ? *text : text.error().message, c.content_or_error);
  }
}

}  // namespace
}  // namespace velmora::core
