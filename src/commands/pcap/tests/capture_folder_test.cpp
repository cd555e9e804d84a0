/*
 * Checks that a capture folder is listed as one "name (size B)" text for each entry, whatever its
 * kind, and that an empty or missing folder gives an empty list.
 */
#include "velmora/commands/pcap/capture_folder.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "velmora/testing/testing.hpp"

namespace velmora::commands {
namespace {

namespace fs = std::filesystem;

TEST(CaptureFolder, CaptureFolderEntries) {
  velmora::testing::TempDir dir;
  EXPECT_TRUE(next_capture_dir_entry(dir.path()).empty());
  EXPECT_TRUE(next_capture_dir_entry(dir.path() / "missing").empty());

  velmora::testing::write_file(dir.path() / "live-0001.pcapng", std::string(24, 'p'));
  velmora::testing::write_file(dir.path() / "empty", "");
  fs::create_directories(dir.path() / "sub");
  // The link's own size is the length of its target text, 16 characters, while the file it points
  // to has 24 bytes.
  fs::create_symlink("live-0001.pcapng", dir.path() / "link");
  // The byte 0xFF cannot occur in UTF-8, so U+FFFD is expected in its place.
  velmora::testing::write_file(dir.path() / "n\xFF", "abc");

  auto texts = next_capture_dir_entry(dir.path());
  std::sort(texts.begin(), texts.end());
  const auto dir_size = fs::path(dir.path() / "sub");
  struct stat info{};
  // A folder's size depends on the file system, so it is read here.
  ASSERT_EQ(::lstat(dir_size.c_str(), &info), 0);
  const std::vector<std::string> expected = {
      "empty (0 B)",
      "link (16 B)",  // the link itself, not its target
      "live-0001.pcapng (24 B)",
      "n\xEF\xBF\xBD (3 B)",
      "sub (" + std::to_string(info.st_size) + " B)",
  };
  EXPECT_EQ(texts, expected);
}

}  // namespace
}  // namespace velmora::commands
