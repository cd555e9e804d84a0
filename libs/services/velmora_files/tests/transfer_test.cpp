#include <sys/stat.h>

#include <filesystem>
#include <random>
#include <string>

#include <gtest/gtest.h>

#include "sftp_fixture.hpp"
#include "velmora/files/transfer.hpp"
#include "velmora/testing/testing.hpp"

namespace velmora::files {
namespace {

namespace fs = std::filesystem;
using namespace velmora::files::testing;
using velmora::testing::read_file;
using velmora::testing::TempDir;
using velmora::testing::write_file;

constexpr const char* k_id = "6f1c2d9e-4b7a-4c1e-9d3f-2a8b5e7c0d14";

std::string transfer_bytes(std::size_t n) {
  std::mt19937 gen(static_cast<unsigned>(n));
  std::string out(n, '\0');
  for (auto& c : out) c = static_cast<char>(gen());
  return out;
}

unsigned mode_of(const fs::path& p) {
  struct stat st{};
  EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
  return st.st_mode & 07777;
}

long mtime_of(const fs::path& p) {
  struct stat st{};
  EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
  return static_cast<long>(st.st_mtime);
}

class TransferTest : public ::testing::Test {
 protected:
  TransferTest() {
    fs::create_directories(local);
    fs::create_directories(remote);
    ::umask(022);
    auto started = run(SftpClient::start(server.transport()));
    if (started && started->has_value()) client = **started;
  }

  CopyJob job(std::string source, std::string dest_dir, std::string name, bool skip = false) {
    CopyJob j;
    j.source = std::move(source);
    j.dest_dir = std::move(dest_dir);
    j.name = std::move(name);
    j.transfer_id = k_id;
    j.skip_existing = skip;
    j.warning = [this](std::string text) { warnings.push_back(std::move(text)); };
    return j;
  }

  std::vector<std::string> leftovers(const fs::path& dir) {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(dir)) {
      if (e.path().filename().string().ends_with(".velmorapart")) out.push_back(e.path().filename().string());
    }
    return out;
  }

  TempDir dir;
  fs::path base = fs::canonical(dir.path());
  fs::path local = base / "local";
  fs::path remote = base / "remote";
  SftpServerProcess server{dir.path().string()};
  std::shared_ptr<SftpClient> client;
  std::vector<std::string> warnings;
};

TEST_F(TransferTest, UploadWritesAPartialFileOwnerOnlyThenTakesTheSourceMode) {
  ASSERT_NE(client, nullptr);
  const auto content = transfer_bytes(3 * 1024 * 1024 + 7);
  write_file(local / "image.bin", content);
  fs::permissions(local / "image.bin", static_cast<fs::perms>(0640));
  std::vector<unsigned> partial_modes;
  auto j = job((local / "image.bin").string(), remote.string(), "image.bin");
  const auto partial = remote / partial_name("image.bin", k_id);
  j.progress = [&](std::uint64_t) {
    if (fs::exists(partial)) partial_modes.push_back(mode_of(partial));
  };
  auto copied = run(upload_file(client, std::move(j)));
  ASSERT_TRUE(copied && copied->has_value()) << display(copied->error());
  EXPECT_TRUE(**copied);
  EXPECT_TRUE(read_file(remote / "image.bin") == content);
  EXPECT_EQ(mode_of(remote / "image.bin"), 0640u);
  ASSERT_FALSE(partial_modes.empty());
  for (auto m : partial_modes) EXPECT_EQ(m, 0600u) << "the partial file is never wider than owner-only";
  EXPECT_TRUE(leftovers(remote).empty());
  EXPECT_EQ(mtime_of(remote / "image.bin"), mtime_of(local / "image.bin"));
}

TEST_F(TransferTest, UploadPoliciesAgainstAnExistingTarget) {
  ASSERT_NE(client, nullptr);
  write_file(local / "config.txt", "new");
  write_file(remote / "config.txt", "old");
  auto skipped = run(upload_file(client, job((local / "config.txt").string(), remote.string(), "config.txt", true)));
  ASSERT_TRUE(skipped && skipped->has_value());
  EXPECT_FALSE(**skipped);
  EXPECT_EQ(read_file(remote / "config.txt"), "old");
  EXPECT_EQ(warnings, std::vector<std::string>{"skipped config.txt (already exists)"});

  auto replaced = run(upload_file(client, job((local / "config.txt").string(), remote.string(), "config.txt")));
  ASSERT_TRUE(replaced && replaced->has_value());
  EXPECT_TRUE(**replaced);
  EXPECT_EQ(read_file(remote / "config.txt"), "new");
  EXPECT_TRUE(leftovers(remote).empty());
}

TEST_F(TransferTest, AFailedRenameLeavesTheOldTargetAndNoPartial) {
  ASSERT_NE(client, nullptr);
  write_file(local / "data", "new");
  // A folder that is not empty cannot be replaced by a file.
  fs::create_directories(remote / "data");
  write_file(remote / "data" / "inside", "old");
  auto failed = run(upload_file(client, job((local / "data").string(), remote.string(), "data")));
  ASSERT_TRUE(failed && !failed->has_value());
  EXPECT_TRUE(display(failed->error())
                  .starts_with("remote rename failed for " + remote.string() + "/data." + k_id + ".velmorapart: "))
      << display(failed->error());
  EXPECT_EQ(read_file(remote / "data" / "inside"), "old");
  EXPECT_TRUE(leftovers(remote).empty());
}

TEST_F(TransferTest, CancelledCopiesLeaveNothingUnderTheRealNameNorAPartial) {
  ASSERT_NE(client, nullptr);
  const auto content = transfer_bytes(4 * 1024 * 1024);
  write_file(local / "big", content);
  write_file(remote / "big-remote", content);
  write_file(remote / "big", "previous");
  for (bool upload : {true, false}) {
    SCOPED_TRACE(upload ? "upload" : "download");
    std::stop_source stop;
    auto j = upload ? job((local / "big").string(), remote.string(), "big")
                    : job((remote / "big-remote").string(), local.string(), "fetched");
    j.stop = stop.get_token();
    j.progress = [&](std::uint64_t) { stop.request_stop(); };
    auto copied = run(upload ? upload_file(client, std::move(j)) : download_file(client, std::move(j)));
    ASSERT_TRUE(copied && !copied->has_value());
    EXPECT_EQ(display(copied->error()), "transfer cancelled");
  }
  EXPECT_EQ(read_file(remote / "big"), "previous");
  EXPECT_FALSE(fs::exists(local / "fetched"));
  EXPECT_TRUE(leftovers(remote).empty());
  EXPECT_TRUE(leftovers(local).empty());
}

TEST_F(TransferTest, DownloadTakesTheSourceModeAndTimeAndReplacesAtomically) {
  ASSERT_NE(client, nullptr);
  const auto content = transfer_bytes(2 * 1024 * 1024 + 3);
  write_file(remote / "-dash name \xc3\xa9", content);
  fs::permissions(remote / "-dash name \xc3\xa9", static_cast<fs::perms>(0604));
  write_file(local / "-dash name \xc3\xa9", "old");
  auto copied = run(download_file(client, job((remote / "-dash name \xc3\xa9").string(), local.string(),
                                              "-dash name \xc3\xa9")));
  ASSERT_TRUE(copied && copied->has_value()) << display(copied->error());
  EXPECT_TRUE(**copied);
  EXPECT_TRUE(read_file(local / "-dash name \xc3\xa9") == content);
  EXPECT_EQ(mode_of(local / "-dash name \xc3\xa9"), 0604u);
  EXPECT_EQ(mtime_of(local / "-dash name \xc3\xa9"), mtime_of(remote / "-dash name \xc3\xa9"));
  EXPECT_TRUE(leftovers(local).empty());

  auto refused = run(download_file(client, job((remote / "x").string(), local.string(), "aux.txt")));
  ASSERT_TRUE(refused && !refused->has_value());
  EXPECT_EQ(display(refused->error()), "refusing the name \"aux.txt\": the name is reserved or unusable on Windows");
  auto missing = run(download_file(client, job((remote / "gone").string(), local.string(), "gone")));
  ASSERT_TRUE(missing && !missing->has_value());
  EXPECT_EQ(display(missing->error()),
            "remote stat failed for " + (remote / "gone").string() + ": No such file: No such file");
}

}  // namespace
}  // namespace velmora::files
