/*
 * Feeds chunks to the log writer and compares the file's bytes with the expected redacted,
 * optionally stamped text. A clock that ticks at each reading makes stamps predictable and shows
 * how many readings were taken. Other tests cover appending, the mode of new files, text held back
 * until its line ends, markers, and paths that must not be opened.
 */
#include "velmora/records/session_log.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <optional>
#include <thread>

#include <chrono>
#include <string>
#include <vector>

#include "velmora/testing/testing.hpp"

namespace velmora::records {
namespace {

using namespace std::chrono;
using testing::TempDir;

// A clock that moves one second on at every reading.
SessionLogWriter::Clock ticking_clock() {
  // Shared ownership lets copies of the returned callable advance one common time.
  auto next = std::make_shared<system_clock::time_point>(sys_days{year{2025} / 3 / 4} + 9h + 5min + 7s + 120034us);
  return [next] {
    // The old value is returned, so the first reading is 09:05:07.120034 and the second
    // 09:05:08.120034.
    const auto now = *next;
    *next += 1s;
    return now;
  };
}

TEST(SessionLog, TimestampForm) {
  const sys_days day = year{2025} / 3 / 4;
  EXPECT_EQ(format_log_timestamp(day + 9h + 5min + 7s + 120034us), "2025-03-04T09:05:07.120034Z");
  // A time on the whole second has no fraction, so stamps differ in width.
  EXPECT_EQ(format_log_timestamp(day + 9h), "2025-03-04T09:00:00Z");
}

struct LogCase {
  const char* name;
  bool timestamped;
  // Each element is one write_chunk call, so the cuts between them are part of the case.
  std::vector<std::string> chunks;
  std::string expected;
};

TEST(SessionLog, WritesRedactedOutput) {
  // In the first case no line feed arrives until the third chunk, so the redactor gets the whole
  // line. "Router#" reaches the file only through finish(), which adds a line feed in stamped
  // cases but no stamp, as with "B". Three lines in one chunk take three clock readings, at
  // seconds 07, 08 and 09.
  const std::vector<LogCase> cases = {
      {"plain: secret split across chunks",
       false,
       {"snmp-server comm", "unity S3cr", "3t RO\nRouter#"},
       "snmp-server community [REDACTED:snmp-community] RO\nRouter#"},
      {"plain: character split across chunks", false, {"caf\xC3", "\xA9\n"}, "caf\xC3\xA9\n"},
      {"plain: invalid bytes become U+FFFD",
       false,
       {"a\xFF", "b\n\xC3"},
       "a\xEF\xBF\xBD"
       "b\n\xEF\xBF\xBD"},
      {"stamped: line over two chunks, CR stays, last line unstamped",
       true,
       {"A\r", "\nB"},
       "[2025-03-04T09:05:07.120034Z] A\r\nB\n"},
      {"stamped: three lines in one chunk",
       true,
       {"x\ny\nz\n"},
       "[2025-03-04T09:05:07.120034Z] x\n[2025-03-04T09:05:08.120034Z] y\n[2025-03-04T09:05:09.120034Z] z\n"},
      {"stamped: secret split across chunks",
       true,
       {"enable secret 5 $1$ab", "cdefgh\n"},
       "[2025-03-04T09:05:07.120034Z] enable secret [REDACTED:cisco-enable-secret]\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const TempDir dir;
    const auto path = dir / "session.log";
    auto log = SessionLogWriter::open(path, c.timestamped, ticking_clock());
    ASSERT_TRUE(log) << log.error().message;
    for (const auto& chunk : c.chunks) ASSERT_TRUE(log->write_chunk(chunk));
    log->finish();
    // The writer is still open, but it keeps no output buffer of its own, so after finish() the
    // file is complete.
    EXPECT_EQ(testing::read_file(path), c.expected);
  }
}

TEST(SessionLog, AppendsToAnExistingFileAndCreatesNewOnesPrivately) {
  const TempDir dir;
  testing::write_file(dir / "old.log", "before");
  {
    auto log = SessionLogWriter::open(dir / "old.log", false);
    ASSERT_TRUE(log);
    ASSERT_TRUE(log->write_chunk("after\n"));
  }
  // The old text had no line feed at its end and none is put in between.
  EXPECT_EQ(testing::read_file(dir / "old.log"), "beforeafter\n");
  auto log = SessionLogWriter::open(dir / "new.log", false);
  ASSERT_TRUE(log);
  struct stat st{};
  ASSERT_EQ(::stat((dir / "new.log").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST(SessionLog, UnfinishedLineWaitsForItsEnd) {
  const TempDir dir;
  auto log = SessionLogWriter::open(dir / "s.log", false);
  ASSERT_TRUE(log);
  ASSERT_TRUE(log->write_chunk("one\ntacacs-server key Tk"));
  // Writing the tail now would put "Tk" in the file before the rest of the key arrived to be
  // matched.
  EXPECT_EQ(testing::read_file(dir / "s.log"), "one\n");
  ASSERT_TRUE(log->write_chunk("ey99\n"));
  EXPECT_EQ(testing::read_file(dir / "s.log"), "one\ntacacs-server key [REDACTED:tacacs-key]\n");
}

TEST(SessionLog, MarkersAndOpenFailure) {
  const TempDir dir;
  auto log = SessionLogWriter::open(dir / "m.log", true, ticking_clock());
  ASSERT_TRUE(log);
  // Stays pending, and finish() is not called, so the expected text has the two markers but no
  // "half". The markers carry no stamp even in a stamped log.
  ASSERT_TRUE(log->write_chunk("half"));
  log->write_dropped_marker(300);
  log->write_error_marker("No space left on device");
  EXPECT_EQ(testing::read_file(dir / "m.log"),
            "\n[velmora-log: dropped 300 message(s) \xE2\x80\x94 logger fell behind]\n"
            "\n[velmora-log: write error: No space left on device \xE2\x80\x94 logging stopped]\n");

  const auto missing = SessionLogWriter::open(dir / "no" / "such" / "x.log", false);
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().message.starts_with("cannot open log file: No such file or directory"))
      << missing.error().message;
  // The writer does not make missing folders.
  EXPECT_FALSE(std::filesystem::exists(dir / "no"));
}

// Only a regular file is opened. A FIFO nobody reads is refused without
// waiting; the open runs on a second thread, and should it wait for a
// reader, the test opens the reading end to let it go and fails. The device
// is only looked at: the refusal comes before any open.
TEST(SessionLog, OnlyARegularFileIsOpened) {
  const TempDir dir;
  const auto pipe = dir / "pipe";
  ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
  std::filesystem::create_symlink(pipe, dir / "to-pipe");
  std::filesystem::create_directories(dir / "folder");
  // The link is followed to the FIFO, so it is refused for what it points to.
  const std::filesystem::path destinations[] = {pipe, dir / "to-pipe", dir / "folder", "/dev/null"};
  for (const auto& destination : destinations) {
    SCOPED_TRACE(destination.string());
    // Set after opened is filled. The test reads opened only after join(), so the two threads do
    // not touch it at once.
    std::atomic<bool> done = false;
    std::optional<Result<SessionLogWriter>> opened;
    std::thread opener([&] {
      opened.emplace(SessionLogWriter::open(destination, false));
      done = true;
    });
    if (!testing::eventually([&] { return done.load(); })) {
      const int reader = ::open(pipe.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
      // The reading end stays open until the thread has ended. The join must come before FAIL
      // returns, because destroying a joinable thread ends the program.
      opener.join();
      if (reader >= 0) ::close(reader);
      FAIL() << "the open waited for a reader of the FIFO";
    }
    opener.join();
    ASSERT_TRUE(opened.has_value());
    ASSERT_FALSE(*opened);
    EXPECT_EQ(opened->error().message, "cannot open log file: it is not a regular file");
  }
  // The refused opens must not have replaced the FIFO with a regular file.
  EXPECT_TRUE(std::filesystem::is_fifo(pipe));
}

}  // namespace
}  // namespace velmora::records
