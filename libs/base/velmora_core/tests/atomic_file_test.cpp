/*
 * Tests that saving through a temporary file either replaces the target completely or leaves it as
 * it was. Each test works in its own temporary folder and looks at three things: the result, the
 * target's content and the names left in the folder, since a leftover temporary file counts as a
 * failure. Cases that need other rights, a file-size limit or a sudden kill run in a helper
 * process, so the test process itself is not affected. The last test steers its helper through a
 * named pipe and reads the helper's output to stay in step.
 */
#include "velmora/core/atomic_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <random>
#include <thread>

#include "helper/crash_contents.hpp"
#include "test_support.hpp"

namespace velmora::core {
namespace {

namespace fs = std::filesystem;
using test_support::file_names;
using test_support::read_file;
using test_support::TempDir;
using test_support::write_file;

// Relies on temporary files being named with the prefix ".tmp".
bool has_temp_file(const fs::path& folder) {
  for (const auto& name : file_names(folder)) {
    if (name.starts_with(".tmp")) return true;
  }
  return false;
}

// The current folder belongs to the whole process, so it is restored in the destructor, which also
// runs when a failed ASSERT leaves the test early.
class CurrentDirGuard {
 public:
  explicit CurrentDirGuard(const fs::path& to) : old_(fs::current_path()) { fs::current_path(to); }
  ~CurrentDirGuard() { fs::current_path(old_); }

 private:
  fs::path old_;
};

TEST(PersistViaTempFile, CreatesTheFolderChainAndReplacesOldContent) {
  TempDir dir;
  const fs::path target = dir / "a/b/c/velmora.toml";

  ASSERT_TRUE(persist_via_temp_file(target, "first = 1\n"));
  EXPECT_EQ(read_file(target), "first = 1\n");
  // The second save meets an existing folder chain and an existing file, where the first had to
  // create both.
  ASSERT_TRUE(persist_via_temp_file(target, "second = 2\n"));
  EXPECT_EQ(read_file(target), "second = 2\n");
  EXPECT_EQ(file_names(target.parent_path()), std::vector<std::string>{"velmora.toml"});

  struct stat info{};
  ASSERT_EQ(::stat(target.c_str(), &info), 0);
  // Only the owner may read or write the saved file.
  EXPECT_EQ(info.st_mode & 0777, 0600u);
}

TEST(PersistViaTempFile, EmptyContentGivesAnEmptyFile) {
  TempDir dir;
  // Old content is put there first, so an empty save that did nothing would be noticed.
  write_file(dir / "f", "old");
  ASSERT_TRUE(persist_via_temp_file(dir / "f", ""));
  EXPECT_TRUE(fs::exists(dir / "f"));
  EXPECT_EQ(read_file(dir / "f"), "");
}

TEST(PersistViaTempFile, BareFileNameIsWrittenInTheCurrentFolder) {
  TempDir dir;
  {
    CurrentDirGuard cwd(dir.path());
    ASSERT_TRUE(persist_via_temp_file("bare.toml", "x = 1\n"));
  }
  // Read through the full path after the guard has gone, which shows that the file landed in the
  // folder that was current during the save.
  EXPECT_EQ(read_file(dir / "bare.toml"), "x = 1\n");
  EXPECT_FALSE(has_temp_file(dir.path()));
}

TEST(PersistViaTempFile, PathWithoutParentFolderIsRefused) {
  for (const char* path : {"/", "", "//"}) {
    SCOPED_TRACE(path);
    const auto result = persist_via_temp_file(path, "x");
    ASSERT_FALSE(result);
    // The error carries the path exactly as it was passed, even when it is empty.
    EXPECT_EQ(result.error(), (IoError{path, "inventory path has no parent directory"}));
  }
  EXPECT_EQ(persist_via_temp_file("/", "x").error().message(),
            "io error reading /: inventory path has no parent directory");
}

TEST(PersistViaTempFile, FailedRenameNamesTheTargetAndLeavesNoTemporaryFile) {
  TempDir dir;
  const fs::path target = dir / "inventory";
  // A folder stands where the file should go. The folder above it is writable, so the save gets as
  // far as the rename, which cannot put a file over a folder.
  fs::create_directories(target);
  write_file(target / "keep", "old content");

  const auto result = persist_via_temp_file(target, "new content");
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), io_error(target, EISDIR));
  EXPECT_EQ(result.error().message(), "io error reading " + target.string() + ": Is a directory (os error 21)");
  EXPECT_EQ(read_file(target / "keep"), "old content");
  // Only the folder itself is left, so the temporary file was removed after the failed rename.
  EXPECT_EQ(file_names(dir.path()), std::vector<std::string>{"inventory"});
}

TEST(PersistViaTempFile, FolderThatCannotBeCreatedNamesTheFolder) {
  TempDir dir;
  write_file(dir / "plain", "a file, not a folder");
  // The parent of this folder is a plain file, so creating the folder fails with ENOTDIR.
  const fs::path folder = dir / "plain/sub";

  const auto result = persist_via_temp_file(folder / "velmora.toml", "x");
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().path, folder);
  EXPECT_EQ(result.error().cause, "Not a directory (os error 20)");
  EXPECT_EQ(file_names(dir.path()), std::vector<std::string>{"plain"});
}

TEST(PersistViaTempFile, FolderWithoutWriteAccessLeavesTargetAndFolderAsTheyWere) {
  TempDir dir;
  const fs::path folder = dir / "locked";
  fs::create_directories(folder);
  write_file(folder / "velmora.toml", "old");
  // The helper drops root's rights, so the mode bits really apply.
  fs::permissions(dir.path(), fs::perms::owner_all | fs::perms::others_exec | fs::perms::group_exec);
  // Read and search rights without write, 0555: no new file can be created inside, whatever the
  // target's own mode allows.
  fs::permissions(folder, fs::perms::owner_read | fs::perms::owner_exec | fs::perms::others_read |
                              fs::perms::others_exec | fs::perms::group_read | fs::perms::group_exec);
  ::chmod((folder / "velmora.toml").c_str(), 0644);

  const auto child = test_support::run_helper({"persist-as-nobody", (folder / "velmora.toml").string()});
  ASSERT_TRUE(child.exited);
  ASSERT_EQ(child.exit_code, 0) << child.err;
  // The error names the folder, not the target, because the temporary file could not be created
  // there.
  EXPECT_EQ(child.out, "io error reading " + folder.string() + ": Permission denied (os error 13)\n");
  EXPECT_EQ(read_file(folder / "velmora.toml"), "old");
  EXPECT_EQ(file_names(folder), std::vector<std::string>{"velmora.toml"});
}

TEST(PersistViaTempFile, FailedWriteNamesTheTemporaryFileAndRemovesIt) {
  TempDir dir;
  const fs::path target = dir / "velmora.toml";
  write_file(target, "old");

  // A file-size limit makes the write itself fail part-way.
  const auto child = test_support::run_helper({"persist-fsize", target.string()});
  ASSERT_TRUE(child.exited);
  ASSERT_EQ(child.exit_code, 0) << child.err;
  const std::string prefix = "io error reading " + (dir / ".tmp").string();
  EXPECT_TRUE(child.out.starts_with(prefix)) << child.out;
  EXPECT_TRUE(child.out.ends_with(": File too large (os error 27)\n")) << child.out;
  // The random part of the temporary name is six characters long, between ".tmp" and the error
  // text.
  EXPECT_EQ(child.out.size(), prefix.size() + 6 + std::string_view(": File too large (os error 27)\n").size());
  EXPECT_EQ(read_file(target), "old");
  EXPECT_EQ(file_names(dir.path()), std::vector<std::string>{"velmora.toml"});
}

TEST(PersistViaTempFile, TemporaryNamesAreFreshForEverySave) {
  // Two threads saving the same target must not trip over each other's
  // temporary file; the target ends as one of the two contents.
  TempDir dir;
  const fs::path target = dir / "shared.json";
  // The two contents differ in letter and length, so a mixed or shortened file equals neither.
  const std::string a(4096, 'a');
  const std::string b(8192, 'b');
  // Written only by the second thread and read after join(), so it needs no lock.
  int failures = 0;
  std::thread other([&] {
    for (int i = 0; i < 50; ++i) failures += persist_via_temp_file(target, a) ? 0 : 1;
  });
  for (int i = 0; i < 50; ++i) EXPECT_TRUE(persist_via_temp_file(target, b));
  other.join();
  EXPECT_EQ(failures, 0);
  const std::string content = read_file(target);
  EXPECT_TRUE(content == a || content == b);
  EXPECT_FALSE(has_temp_file(dir.path()));
}

TEST(PersistViaTempFile, KilledSaverLeavesOldOrNewContentNeverATornFile) {
  TempDir dir;
  const fs::path target = dir / "velmora.toml";
  const std::string old_content = test_support::crash_content(0);
  const std::string new_content = test_support::crash_content(1);
  write_file(target, old_content);

  std::mt19937 random(std::random_device{}());
  std::uniform_int_distribution<int> delay_us(0, 4000);
  // Bounds the run on a slow machine: the loop ends after 250 rounds or 90 seconds, and the check
  // at the end still asks for at least 50 kills.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(90);
  int kills = 0;
  int saw_old = 0;
  int saw_new = 0;
  const fs::path control_path = dir / "control";
  // The pipe must exist before the helper starts, since the helper is given its path.
  ASSERT_EQ(mkfifo(control_path.c_str(), 0600), 0);
  test_support::HelperProcess savers({"persist-savers", target.string(), control_path.string()});
  // Read and write, so opening cannot block whether or not the helper opened its end.
  const int control = ::open(control_path.c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(control, 0);
  // One byte is one command: 'g' starts a saver and 'k' kills it.
  const auto send = [&](char c) { ASSERT_EQ(::write(control, &c, 1), 1); };
  for (int i = 0; i < 250 && std::chrono::steady_clock::now() < deadline; ++i) {
    send('g');
    // Rounds are counted from 1, and the number in the helper's output ties each answer to its
    // round.
    const std::string n = std::to_string(i + 1);
    ASSERT_TRUE(savers.wait_for_output("ready " + n + "\n", std::chrono::seconds(20))) << "saver " << n;
    // A random wait of 0 to 4 ms spreads the kills over different moments of the save.
    std::this_thread::sleep_for(std::chrono::microseconds(delay_us(random)));
    send('k');
    // Waits first for any ending, then for the word "killed". A saver that ended by itself is thus
    // reported after one more second rather than after the full 20.
    ASSERT_TRUE(savers.wait_for_output("ended " + n + " ", std::chrono::seconds(20))) << "saver " << n;
    ASSERT_TRUE(savers.wait_for_output("ended " + n + " killed\n", std::chrono::seconds(1)))
        << "saver " << n << " ended before the kill";
    ++kills;

    const std::string content = read_file(target);
    // The central check: after each kill the target holds one content in full, never a part or a
    // mixture.
    ASSERT_TRUE(content == old_content || content == new_content)
        << "after kill " << kills << ": " << content.size() << " bytes";
    (content == old_content ? saw_old : saw_new)++;
    // A kill between creating and renaming leaves a stray temporary file;
    // that is the crash's trace, not a failed save.
    for (const auto& name : file_names(dir.path())) {
      // Removed so that leftovers do not pile up over the rounds.
      if (name.starts_with(".tmp")) fs::remove(dir / name);
    }
  }
  ::close(control);
  EXPECT_GE(kills, 50);
  // Both contents must turn up at least once, so a run in which every kill left the same content
  // does not pass.
  EXPECT_GT(saw_old, 0);
  EXPECT_GT(saw_new, 0);
}

}  // namespace
}  // namespace velmora::core
