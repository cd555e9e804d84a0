#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "sftp_fixture.hpp"
#include "velmora/files/transfer_queue.hpp"
#include "velmora/testing/testing.hpp"

namespace velmora::files {
namespace {

namespace fs = std::filesystem;
using namespace velmora::files::testing;
using velmora::testing::eventually;
using velmora::testing::read_file;
using velmora::testing::TempDir;
using velmora::testing::write_file;

// Every update the queue tells, kept past the fixture for a job task that
// ends after it.
struct QueueUpdates {
  std::mutex mu;
  std::vector<TransferUpdate> all;

  std::vector<TransferUpdate> of(const std::string& id) {
    std::lock_guard lock(mu);
    std::vector<TransferUpdate> out;
    for (const auto& u : all) {
      if (u.id == id) out.push_back(u);
    }
    return out;
  }
  std::optional<TransferUpdate> final_of(const std::string& id) {
    for (auto& u : of(id)) {
      if (u.state == TransferState::done || u.state == TransferState::error || u.state == TransferState::cancelled)
        return u;
    }
    return std::nullopt;
  }
  bool moving(const std::string& id) {
    auto updates = of(id);
    return std::any_of(updates.begin(), updates.end(),
                       [](const TransferUpdate& u) { return u.state == TransferState::running && u.bytes_done > 0; });
  }
};

std::vector<std::string> queue_partials(const fs::path& dir) {
  std::vector<std::string> out;
  for (const auto& e : fs::recursive_directory_iterator(dir)) {
    if (e.path().filename().string().ends_with(".velmorapart")) out.push_back(e.path().string());
  }
  return out;
}

class TransferQueueTest : public ::testing::Test {
 protected:
  TransferQueueTest() {
    // A killed server's socket answers writes with EPIPE, not the signal.
    ::signal(SIGPIPE, SIG_IGN);
    fs::create_directories(local);
    fs::create_directories(remote);
    auto started = run(SftpClient::start(server.transport()));
    if (started && started->has_value()) client = **started;
    if (!client) return;
    queue = std::make_unique<TransferQueue>(test_runtime().executor(), client, "s1",
                                            [updates = updates](const TransferUpdate& u) {
                                              std::lock_guard lock(updates->mu);
                                              updates->all.push_back(u);
                                            });
  }

  ~TransferQueueTest() override {
    queue.reset();
    server.kill();
  }

  std::string enqueue(Direction direction, std::string source, std::string dest) {
    auto tickets = queue->enqueue(direction, {TransferItem{std::move(source), std::move(dest)}},
                                  OverwritePolicy::overwrite);
    EXPECT_TRUE(tickets.has_value() && tickets->size() == 1);
    return tickets && !tickets->empty() ? tickets->front().id : std::string();
  }

  std::optional<TransferUpdate> finished(const std::string& id) {
    eventually([&] { return updates->final_of(id).has_value(); }, std::chrono::seconds(120));
    return updates->final_of(id);
  }

  TempDir dir;
  fs::path base = fs::canonical(dir.path());
  fs::path local = base / "local";
  fs::path remote = base / "remote";
  SftpServerProcess server{dir.path().string()};
  std::shared_ptr<SftpClient> client;
  std::shared_ptr<QueueUpdates> updates = std::make_shared<QueueUpdates>();
  std::unique_ptr<TransferQueue> queue;
};

TEST_F(TransferQueueTest, ARecursiveTransferStopsAtItsEntryLimit) {
  ASSERT_NE(queue, nullptr);
  // One file and five folders at the top, 99,994 links below them: exactly
  // the limit. Links are counted and skipped without a request each.
  const auto tree = base / "tree";
  write_file(tree / "first.txt", "copied before the limit");
  for (int d = 0; d < 5; ++d) {
    const auto folder = tree / ("d" + std::to_string(d));
    fs::create_directories(folder);
    for (int i = 0; i < (d < 4 ? 19999 : 19998); ++i) {
      ASSERT_EQ(::symlink("/nowhere", (folder / ("l" + std::to_string(i))).c_str()), 0);
    }
  }
  struct Case {
    const char* name;
    Direction direction;
    fs::path dest;
    const char* over_limit;
  };
  const Case cases[] = {
      {"upload", Direction::upload, remote, "entries in a recursive upload exceeded Velmora's safety limit of 100000"},
      {"download", Direction::download, local,
       "entries in a recursive download exceeded Velmora's safety limit of 100000"},
  };
  for (const bool over : {false, true}) {
    if (over) {
      ASSERT_EQ(::symlink("/nowhere", (tree / "d4" / "one-more").c_str()), 0);
    }
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(c.name) + (over ? ", one entry over" : ", at the limit"));
      fs::remove_all(c.dest / "tree");
      const auto id = enqueue(c.direction, tree.string(), c.dest.string());
      auto last = finished(id);
      ASSERT_TRUE(last.has_value());
      EXPECT_EQ(read_file(c.dest / "tree" / "first.txt"), "copied before the limit");
      EXPECT_EQ(last->files_done, 1u);
      EXPECT_EQ(last->warnings.size(), k_transfer_warning_cap);
      EXPECT_EQ(last->warnings.front().rfind("skipped symlink l", 0), 0u) << last->warnings.front();
      if (over) {
        EXPECT_EQ(last->state, TransferState::error);
        EXPECT_EQ(last->error.value_or(""), c.over_limit);
      } else {
        EXPECT_EQ(last->state, TransferState::done) << last->error.value_or("");
        EXPECT_EQ(last->skipped, 99994u);
        for (int d = 0; d < 5; ++d) EXPECT_TRUE(fs::is_directory(c.dest / "tree" / ("d" + std::to_string(d))));
      }
    }
  }
}

TEST_F(TransferQueueTest, FolderUploadsSkipLinksWithoutFollowingThem) {
  ASSERT_NE(queue, nullptr);
  const auto folder = local / "folder";
  write_file(folder / "real.txt", "inside");
  write_file(local / "outside.txt", "outside the folder");
  write_file(local / "elsewhere" / "secret.txt", "another folder");
  fs::create_symlink("../outside.txt", folder / "to-file");
  fs::create_symlink("../elsewhere", folder / "to-folder");
  fs::create_symlink(".", folder / "loop");
  fs::create_symlink("..", folder / "up");

  const auto id = enqueue(Direction::upload, folder.string(), remote.string());
  auto last = finished(id);
  ASSERT_TRUE(last.has_value());
  EXPECT_EQ(last->state, TransferState::done) << last->error.value_or("");
  EXPECT_EQ(velmora::testing::file_names(remote / "folder"), std::vector<std::string>{"real.txt"});
  EXPECT_EQ(read_file(remote / "folder" / "real.txt"), "inside");
  EXPECT_EQ(last->skipped, 4u);
  auto warnings = last->warnings;
  std::sort(warnings.begin(), warnings.end());
  EXPECT_EQ(warnings, (std::vector<std::string>{"skipped symlink loop", "skipped symlink to-file",
                                                "skipped symlink to-folder", "skipped symlink up"}));
  EXPECT_EQ(read_file(local / "outside.txt"), "outside the folder");

  // A link the user picked is read as one file: a link to a folder is not
  // walked, so nothing of the folder it names reaches the device.
  fs::create_symlink(local / "elsewhere", local / "picked");
  const auto picked = enqueue(Direction::upload, (local / "picked").string(), remote.string());
  auto refused = finished(picked);
  ASSERT_TRUE(refused.has_value());
  EXPECT_EQ(refused->state, TransferState::error);
  EXPECT_EQ(refused->error.value_or("").rfind("local read failed for " + (local / "picked").string() + ": ", 0), 0u)
      << refused->error.value_or("");
  EXPECT_FALSE(fs::exists(remote / "picked"));
  EXPECT_FALSE(fs::exists(remote / "secret.txt"));
  EXPECT_TRUE(queue_partials(remote).empty());
}

TEST_F(TransferQueueTest, CloseLetsTheRunningTransferRemoveItsPartialFile) {
  ASSERT_NE(queue, nullptr);
  write_file(local / "small.txt", "queued behind");
  // A source without an end: the transfer runs until it is cancelled.
  const auto endless = enqueue(Direction::upload, "/dev/zero", remote.string());
  const auto behind = enqueue(Direction::upload, (local / "small.txt").string(), remote.string());
  ASSERT_TRUE(eventually([&] { return updates->moving(endless); }, std::chrono::seconds(60)));

  auto drained = run(queue->close());
  ASSERT_TRUE(drained.has_value());
  EXPECT_TRUE(*drained) << "the worker ends within the drain time";
  auto last = updates->final_of(endless);
  ASSERT_TRUE(last.has_value()) << "the running transfer told its end before the close returned";
  EXPECT_EQ(last->state, TransferState::cancelled);
  EXPECT_TRUE(queue_partials(remote).empty());
  EXPECT_FALSE(fs::exists(remote / "zero"));
  auto second = updates->of(behind);
  ASSERT_FALSE(second.empty());
  EXPECT_EQ(second.back().state, TransferState::cancelled);
  EXPECT_TRUE(std::none_of(second.begin(), second.end(),
                           [](const TransferUpdate& u) { return u.state == TransferState::running; }));
  EXPECT_FALSE(fs::exists(remote / "small.txt"));
  EXPECT_FALSE(queue->enqueue(Direction::upload, {TransferItem{(local / "small.txt").string(), remote.string()}},
                              OverwritePolicy::overwrite));
}

TEST_F(TransferQueueTest, CloseAbortsAWorkerThatDoesNotWindDownInTime) {
  ASSERT_NE(queue, nullptr);
  const auto endless = enqueue(Direction::upload, "/dev/zero", remote.string());
  ASSERT_TRUE(eventually([&] { return updates->moving(endless); }, std::chrono::seconds(60)));
  // A server that answers nothing more holds the cancelled transfer's
  // remaining requests.
  server.pause();
  auto drained = run(queue->close());
  ASSERT_TRUE(drained.has_value());
  EXPECT_FALSE(*drained);
  // The transfer itself is left to end on its own once the stream goes.
  server.kill();
  auto last = finished(endless);
  ASSERT_TRUE(last.has_value());
  EXPECT_NE(last->state, TransferState::done);
}

}  // namespace
}  // namespace velmora::files
