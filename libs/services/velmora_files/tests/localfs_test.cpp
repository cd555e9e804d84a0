/*
 * Tests the local-folder functions against a real temporary tree, comparing both results and exact
 * error texts. The fixture supplies an empty folder and its resolved path, and each test builds
 * its own files, folders and links there before calling in. Names with line feeds, leading dashes
 * and dots are listed like others. The delete tests place a folder outside the tree and read its
 * files back afterwards, because success alone would not show that a link had been followed.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <string>
#include <system_error>

#include <gtest/gtest.h>

#include "velmora/files/localfs.hpp"
#include "velmora/testing/testing.hpp"

namespace velmora::files {
namespace {

namespace fs = std::filesystem;
using velmora::testing::EnvGuard;
using velmora::testing::TempDir;
using velmora::testing::write_file;

class LocalFsTest : public ::testing::Test {
 protected:
  TempDir dir;
  // Members are initialised in declaration order, so dir must stay above base. The path is made
  // canonical because listings report resolved paths; a temporary folder reached through a link
  // would otherwise fail the comparisons.
  fs::path base = fs::canonical(dir.path());
};

TEST_F(LocalFsTest, ListsEntriesWithTheirKindsAndParent) {
  write_file(base / "with space", "12345");
  write_file(base / "-dash", "");
  write_file(base / "new\nline", "");
  write_file(base / ".hidden", "");
  fs::create_directory(base / "sub");
  fs::create_directory_symlink(base / "sub", base / "link");
  // Going through "sub/.." shows that the reported path is the resolved one, not the text passed
  // in.
  auto listing = list_local_dir((base / "sub" / "..").string(), 100);
  ASSERT_TRUE(listing) << display(listing.error());
  EXPECT_EQ(listing->path, base.string());
  EXPECT_EQ(listing->parent, base.parent_path().string());
  std::map<std::string, FileEntry> by_name;
  for (const auto& e : listing->entries) by_name[e.name] = e;
  // Four files, one folder and one link make six, so "." and ".." are not among the entries. The
  // count comes before the lookups because operator[] would add a default entry for a missing
  // name.
  EXPECT_EQ(by_name.size(), 6u);
  EXPECT_EQ(by_name["with space"].kind, EntryKind::file);
  EXPECT_EQ(by_name["with space"].size, 5u);
  EXPECT_FALSE(by_name["with space"].perms.has_value());
  EXPECT_TRUE(by_name.contains("new\nline"));
  EXPECT_TRUE(by_name.contains(".hidden"));
  EXPECT_EQ(by_name["sub"].kind, EntryKind::dir);
  EXPECT_EQ(by_name["link"].kind, EntryKind::symlink);
  EXPECT_FALSE(listing->truncated);

  // A cap of one cuts the listing short, as the root folder holds more than one entry. The root is
  // also the case with no parent.
  auto root = list_local_dir("/", 1);
  ASSERT_TRUE(root);
  EXPECT_EQ(root->path, "/");
  EXPECT_FALSE(root->parent.has_value());
  EXPECT_EQ(root->entries.size(), 1u);
  EXPECT_TRUE(root->truncated);
}

TEST_F(LocalFsTest, ListsTheHomeFolderWithoutAPathAndRefusesAFile) {
  EnvGuard home{{"HOME", base.string()}};
  // An absent path and one of only spaces both fall back to HOME, which the guard above points at
  // base.
  for (const std::optional<std::string>& path : {std::optional<std::string>(), std::optional<std::string>("   ")}) {
    auto listing = list_local_dir(path, 100);
    ASSERT_TRUE(listing);
    EXPECT_EQ(listing->path, base.string());
  }
  write_file(base / "file", "x");
  auto file = list_local_dir((base / "file").string(), 100);
  ASSERT_FALSE(file);
  EXPECT_EQ(display(file.error()), "local list failed for " + (base / "file").string() + ": not a directory");
  auto missing = list_local_dir((base / "none").string(), 100);
  ASSERT_FALSE(missing);
  EXPECT_EQ(display(missing.error()),
            "local list failed for " + (base / "none").string() + ": No such file or directory");
  // This still runs under the guarded HOME, so the first root has a known path. Further roots
  // depend on the machine, hence only a lower bound on the count.
  const auto roots = list_local_roots();
  ASSERT_GE(roots.size(), 2u);
  EXPECT_EQ(roots[0].path, base.string());
  EXPECT_EQ(roots[0].label, "Home");
}

TEST_F(LocalFsTest, MkdirRenameAndDelete) {
  const auto made = (base / "made").string();
  ASSERT_TRUE(create_local_dir(made));
  auto again = create_local_dir(made);
  ASSERT_FALSE(again);
  EXPECT_EQ(display(again.error()), "local mkdir failed for " + made + ": File exists");
  // The parent "no" does not exist, and missing parents are not created on the way.
  EXPECT_FALSE(create_local_dir((base / "no" / "parent").string()));

  write_file(base / "a", "new");
  write_file(base / "b", "old");
  fs::create_symlink(base / "nowhere", base / "dangling");
  // A name that is taken, by a file, a folder or a link to nothing, is
  // never replaced.
  for (const char* taken : {"b", "made", "dangling"}) {
    SCOPED_TRACE(taken);
    auto refused = rename_local((base / "a").string(), (base / taken).string());
    ASSERT_FALSE(refused);
    EXPECT_EQ(display(refused.error()), "local rename failed for " + (base / "a").string() + ": a file named \"" +
                                            taken + "\" already exists there");
    // A refusal must leave the source in place as well as the target.
    EXPECT_EQ(velmora::testing::read_file(base / "a"), "new");
  }
  EXPECT_EQ(velmora::testing::read_file(base / "b"), "old");
  EXPECT_TRUE(fs::is_symlink(base / "dangling"));
  ASSERT_TRUE(rename_local((base / "a").string(), (base / "c").string()));
  EXPECT_EQ(velmora::testing::read_file(base / "c"), "new");
  // Freeing the name "b" lets the same rename target succeed now, so the earlier refusal came from
  // the name being taken.
  fs::remove(base / "b");
  fs::remove(base / "dangling");
  ASSERT_TRUE(rename_local((base / "c").string(), (base / "b").string()));
  // By now "a" has moved to "c" and on to "b", so the source is missing. Only the start of the
  // message is fixed here, not the system's reason.
  auto gone = rename_local((base / "a").string(), (base / "c").string());
  ASSERT_FALSE(gone);
  EXPECT_TRUE(display(gone.error()).starts_with("local rename failed for " + (base / "a").string() + ": "));

  write_file(base / "made" / "inner", "");
  auto not_empty = delete_local(made, false);
  ASSERT_FALSE(not_empty);
  EXPECT_EQ(display(not_empty.error()), "local delete failed for " + made + ": Directory not empty");
  ASSERT_TRUE(delete_local(made, true));
  EXPECT_FALSE(fs::exists(made));
  // The recursive flag is also accepted for a plain file.
  ASSERT_TRUE(delete_local((base / "b").string(), true));
  EXPECT_FALSE(fs::exists(base / "b"));
}

TEST_F(LocalFsTest, RecursiveDeleteNeverFollowsALinkOutOfTheTree) {
  // Outside the tree: what the links point at must survive.
  fs::create_directories(base / "outside" / "deep");
  write_file(base / "outside" / "keep.txt", "keep");
  write_file(base / "outside" / "deep" / "keep2.txt", "keep");
  fs::create_directories(base / "tree" / "a" / "b");
  write_file(base / "tree" / "a" / "b" / "f", "");
  fs::create_directory_symlink(base / "outside", base / "tree" / "dir-link");
  fs::create_directory_symlink(base / "outside", base / "tree" / "a" / "b" / "nested-link");
  fs::create_symlink(base / "outside" / "keep.txt", base / "tree" / "file-link");
  // Looked at as itself, a link to nothing is an entry like any other.
  fs::create_symlink(base / "nowhere", base / "tree" / "a" / "dangling");

  ASSERT_TRUE(delete_local((base / "tree").string(), true));
  EXPECT_FALSE(fs::exists(base / "tree"));
  EXPECT_EQ(velmora::testing::read_file(base / "outside" / "keep.txt"), "keep");
  EXPECT_EQ(velmora::testing::read_file(base / "outside" / "deep" / "keep2.txt"), "keep");

  // A link to a folder named directly, however spelt, is removed as a link,
  // its target kept.
  for (const char* spelling : {"", "/", "/.", "//./", "/./."}) {
    for (const bool recursive : {true, false}) {
      SCOPED_TRACE(std::string("top-link") + spelling + (recursive ? " recursive" : ""));
      fs::create_directory_symlink(base / "outside", base / "top-link");
      auto removed = delete_local((base / "top-link").string() + spelling, recursive);
      EXPECT_TRUE(removed) << display(removed.error());
      // symlink_status looks at the link itself; a check that follows links would say nothing
      // about whether a dangling one is left.
      EXPECT_FALSE(fs::exists(fs::symlink_status(base / "top-link")));
      EXPECT_EQ(velmora::testing::read_file(base / "outside" / "keep.txt"), "keep");
      EXPECT_EQ(velmora::testing::read_file(base / "outside" / "deep" / "keep2.txt"), "keep");
      // Clears a link left by a failed round so that the next create does not throw; removing a
      // missing path is not an error.
      fs::remove(base / "top-link");
    }
  }
  EXPECT_TRUE(local_exists((base / "outside").string()));
  fs::create_symlink(base / "nowhere", base / "dangling");
  // local_exists follows the link and finds nothing, while local_is_symlink looks at the link
  // itself.
  EXPECT_FALSE(local_exists((base / "dangling").string()));
  EXPECT_TRUE(local_is_symlink((base / "dangling").string()));
}

// A folder swapped for a link after the walk looked at it and before it is
// opened: the step that opens it meets the link, which goes as a link while
// what it names is kept.
TEST_F(LocalFsTest, AFolderSwappedForALinkBeforeItIsOpenedIsRemovedAsALink) {
  fs::create_directories(base / "outside" / "deep");
  write_file(base / "outside" / "deep" / "keep.txt", "keep");
  fs::create_directories(base / "tree");
  // The link is there from the start, which gives the opening step the same sight as a swap just
  // before it, without needing a race.
  fs::create_directory_symlink(base / "outside", base / "tree" / "swapped");
  const int parent = ::open((base / "tree").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(parent, 0);
  // The name is resolved relative to the open parent folder. The result is an errno value, with 0
  // for success.
  const int err = detail::remove_local_tree_at(parent, "swapped");
  ::close(parent);
  EXPECT_EQ(err, 0) << std::generic_category().message(err);
  EXPECT_FALSE(fs::exists(fs::symlink_status(base / "tree" / "swapped")));
  EXPECT_EQ(velmora::testing::read_file(base / "outside" / "deep" / "keep.txt"), "keep");
}

}  // namespace
}  // namespace velmora::files
