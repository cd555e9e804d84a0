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

// Of files in flight at once, the update shows the one whose bytes moved
// last: small files sent whole show whole, not the next one at zero, and a
// big file shows again as soon as its bytes move again.
TEST(ProgressReporter, AmongFilesInFlightTheOneThatMovedLastIsShown) {
  ProgressFixture f;
  f.reporter.set_file("big.iso", 1'000'000, 1);
  auto shown = [&] {
    const auto u = f.reporter.snapshot();
    return u.name + " " + std::to_string(u.bytes_done) + "/" + std::to_string(u.bytes_total.value_or(0));
  };
  EXPECT_EQ(shown(), "big.iso 0/1000000") << "the first file shows at once";
  f.reporter.set_file("a.cfg", 1024, 2);
  f.reporter.set_file("b.cfg", 1024, 3);
  EXPECT_EQ(shown(), "big.iso 0/1000000") << "a file that only started has nothing to show";
  f.reporter.file_bytes_moved(1024, 1024, 2);
  EXPECT_EQ(shown(), "a.cfg 1024/1024");
  f.reporter.set_file("c.cfg", 1024, 4);
  EXPECT_EQ(shown(), "a.cfg 1024/1024");
  f.reporter.file_bytes_moved(65536, 65536, 1);
  EXPECT_EQ(shown(), "big.iso 65536/1000000");
  f.reporter.file_bytes_moved(1024, 1024, 3);
  f.reporter.file_bytes_moved(131072, 65536, 1);
  EXPECT_EQ(shown(), "big.iso 131072/1000000");
  f.reporter.file_bytes_moved(1024, 0, 2);
  EXPECT_EQ(shown(), "big.iso 131072/1000000") << "a whole file is not shown again";

  // Far more files than are ever in flight at once: the oldest are let go.
  for (std::uint64_t n = 10; n < 1010; ++n) f.reporter.set_file("f" + std::to_string(n), 10, n);
  f.reporter.file_bytes_moved(10, 10, 10);
  EXPECT_EQ(shown(), "big.iso 131072/1000000");
  f.reporter.file_bytes_moved(10, 10, 1009);
  EXPECT_EQ(shown(), "f1009 10/10");
  f.now += 1s;
  f.reporter.finish(TransferState::done, std::nullopt);
  EXPECT_EQ(f.sent.back().name, "folder");
  EXPECT_EQ(f.sent.back().bytes_done, 1024u * 2 + 131072 + 20) << "every byte moved, once";
}

}  // namespace
}  // namespace velmora::files
