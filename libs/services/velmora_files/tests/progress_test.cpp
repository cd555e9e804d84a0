// The reporter's pace and counters on a clock the test moves by hand.

#include <chrono>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "velmora/files/progress.hpp"

namespace velmora::files {
namespace {

using namespace std::chrono_literals;

struct ProgressFixture {
  std::chrono::steady_clock::time_point now{};
  std::vector<TransferUpdate> sent;
  ProgressReporter reporter{[] {
                              TransferUpdate first;
                              first.id = "t1";
                              first.name = "folder";
                              return first;
                            }(),
                            [this](const TransferUpdate& u) { sent.push_back(u); }, 20, [this] { return now; }};
};

TEST(ProgressReporter, AtMostOneRunningUpdatePerIntervalAndTheRestFlushedAfterIt) {
  ProgressFixture f;
  f.reporter.emit_state(TransferState::running);
  ASSERT_EQ(f.sent.size(), 1u);
  EXPECT_FALSE(f.sent.back().rate_bps.has_value()) << "nothing moved yet";

  f.now += 10ms;
  f.reporter.set_file("a.bin", 1000);
  f.now += 10ms;
  f.reporter.file_bytes(100);
  f.reporter.flush();
  EXPECT_EQ(f.sent.size(), 1u) << "held back within the interval";

  f.now += 80ms;  // 100 ms after the last update
  f.reporter.flush();
  ASSERT_EQ(f.sent.size(), 2u);
  EXPECT_EQ(f.sent.back().state, TransferState::running);
  EXPECT_EQ(f.sent.back().name, "a.bin");
  EXPECT_EQ(f.sent.back().bytes_done, 100u);
  EXPECT_EQ(f.sent.back().bytes_total, 1000u);
  EXPECT_EQ(f.sent.back().rate_bps, 1000u);  // 100 bytes in 0.1 s
  f.reporter.flush();
  EXPECT_EQ(f.sent.size(), 2u) << "nothing new to tell";

  f.now += 150ms;
  f.reporter.file_bytes(400);
  ASSERT_EQ(f.sent.size(), 3u) << "past the interval, bytes go out at once";
  f.reporter.file_done();
  f.reporter.finish(TransferState::done, std::nullopt);
  ASSERT_EQ(f.sent.size(), 4u) << "the end is never held back";
  EXPECT_EQ(f.sent.back().state, TransferState::done);
  EXPECT_EQ(f.sent.back().files_done, 1u);
  // The end is the folder's, with every byte moved.
  EXPECT_EQ(f.sent.back().name, "folder");
  EXPECT_EQ(f.sent.back().bytes_done, 400u);
  EXPECT_EQ(f.sent.back().bytes_total, 400u);

  // A new file starts at zero bytes; the rate still counts every byte moved.
  f.now += 150ms;
  f.reporter.set_file("b.bin", std::nullopt);
  EXPECT_EQ(f.sent.back().bytes_done, 0u);
  EXPECT_FALSE(f.sent.back().bytes_total.has_value());
  EXPECT_EQ(f.sent.back().rate_bps, 1000u);  // 400 bytes in 0.4 s
}

TEST(ProgressReporter, NoRateInTheFirstFiftyMillisecondsAndWarningsCapped) {
  ProgressFixture f;
  f.now += 40ms;
  f.reporter.file_bytes(5000);
  ASSERT_EQ(f.sent.size(), 1u);
  EXPECT_FALSE(f.sent.back().rate_bps.has_value());
  for (int i = 0; i < 25; ++i) f.reporter.skip_with_warning("skipped " + std::to_string(i));
  f.reporter.finish(TransferState::error, std::string("broken"));
  EXPECT_EQ(f.sent.back().skipped, 25u);
  ASSERT_EQ(f.sent.back().warnings.size(), 20u);
  EXPECT_EQ(f.sent.back().warnings.front(), "skipped 0");
  EXPECT_EQ(f.sent.back().warnings.back(), "skipped 19");
  EXPECT_EQ(f.sent.back().error, "broken");
  EXPECT_FALSE(f.sent.back().rate_bps.has_value()) << "still within the first 50 ms";
}

// A single file's transfer is named after the file: its end keeps the
// file's own bytes and size, whatever the state.
TEST(ProgressReporter, ASingleFilesEndKeepsItsOwnBytes) {
  std::vector<TransferUpdate> sent;
  TransferUpdate first;
  first.name = "image.bin";
  ProgressReporter reporter(first, [&](const TransferUpdate& u) { sent.push_back(u); }, 20);
  reporter.set_file("image.bin", 1000);
  reporter.file_bytes(300);
  reporter.finish(TransferState::cancelled, std::nullopt);
  ASSERT_FALSE(sent.empty());
  EXPECT_EQ(sent.back().state, TransferState::cancelled);
  EXPECT_EQ(sent.back().bytes_done, 300u);
  EXPECT_EQ(sent.back().bytes_total, 1000u);
}

}  // namespace
}  // namespace velmora::files
