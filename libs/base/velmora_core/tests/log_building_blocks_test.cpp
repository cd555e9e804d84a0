// The parts of the logger, each on its own and composed, without installing
// anything process-wide (that is log_init_test.cpp's child process).
#include <stdlib.h>
#include <time.h>

#include <spdlog/details/log_msg.h>
#include <spdlog/logger.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <future>
#include <mutex>
#include <sstream>
#include <thread>

#include "test_support.hpp"
#include "velmora/core/log.hpp"
#include "velmora/core/log/daily_file_writer.hpp"
#include "velmora/core/log/drop_new_queue.hpp"
#include "velmora/core/log/filter.hpp"
#include "velmora/core/log/line_formatter.hpp"
#include "velmora/core/log/pipeline.hpp"
#include "velmora/core/rfc3339.hpp"

namespace velmora::core {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono;
using test_support::file_names;
using test_support::read_file;
using test_support::TempDir;
using test_support::write_file;

// ---------------------------------------------------------------- levels --

TEST(LogLevels, ParseTrimsAndIgnoresCaseAndDefaultsToInfo) {
  // Only the exact level names count once outer white space is trimmed: "warning", "off" and "tr
  // ace" are none of them and fall back to info.
  const struct {
    const char* text;
    LogLevel level;
  } cases[] = {
      {"  WARN ", LogLevel::warn},    {"Info", LogLevel::info},   {"warning", LogLevel::info},
      {"", LogLevel::info},           {"trace", LogLevel::trace}, {"DEBUG", LogLevel::debug},
      {"\tError\n", LogLevel::error}, {"off", LogLevel::info},    {"tr ace", LogLevel::info},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_log_level(c.text), c.level) << '"' << c.text << '"';
}

TEST(LogLevels, FileLevelIsNeverBelowInfo) {
  // A configured level more verbose than info is raised to info; info and the stricter ones pass
  // unchanged.
  const std::pair<LogLevel, LogLevel> cases[] = {
      {LogLevel::trace, LogLevel::info}, {LogLevel::debug, LogLevel::info},  {LogLevel::info, LogLevel::info},
      {LogLevel::warn, LogLevel::warn},  {LogLevel::error, LogLevel::error},
  };
  for (const auto& [configured, used] : cases) {
    EXPECT_EQ(file_log_level(configured), used) << log_level_name(configured);
  }
}

// ---------------------------------------------------------------- filter --

TEST(LogFilter, LongestMatchingTargetDecides) {
  // A bare level sets the default, a bare target enables it down to trace, and with no default
  // other targets are off. Targets match as plain prefixes, so velmora=debug also covers
  // velmora_app_lib. For velmora_ssh::session both velmora and velmora_ssh match; the longer one
  // says error, so warn is refused although the shorter would allow it.
  const struct {
    const char* directives;
    LogLevel level;
    const char* target;
    bool enabled;
  } cases[] = {
      {"info,velmora_ssh=trace", LogLevel::trace, "velmora_ssh::connection", true},
      {"info,velmora_ssh=trace", LogLevel::debug, "velmora_app_lib::network", false},
      {"info,velmora_ssh=trace", LogLevel::info, "velmora_app_lib::network", true},
      {"warn,velmora=debug,velmora_ssh=error", LogLevel::warn, "velmora_ssh::session", false},
      {"warn,velmora=debug,velmora_ssh=error", LogLevel::debug, "velmora_app_lib", true},
      {"warn,velmora=debug,velmora_ssh=error", LogLevel::info, "hyper", false},
      {"warn,velmora=debug,velmora_ssh=error", LogLevel::warn, "hyper", true},
      {"velmora_ssh", LogLevel::trace, "velmora_ssh::agent", true},
      {"velmora_ssh", LogLevel::error, "velmora_core", false},  // no default: off
      {"debug,velmora_ssh=off", LogLevel::error, "velmora_ssh", false},
      {"a=trace,a=error", LogLevel::info, "a::b", false},  // the later item wins
      {" DEBUG , a = Warn ", LogLevel::debug, "b", true},
      {" DEBUG , a = Warn ", LogLevel::info, "a", false},
      {"info,", LogLevel::info, "x", true},
      {"off", LogLevel::error, "x", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.directives << " / " << log_level_name(c.level) << " " << c.target);
    const auto filter = LogFilter::parse(c.directives);
    // Stops the test here on a parse failure, because the next line dereferences the result.
    ASSERT_TRUE(filter);
    EXPECT_EQ(filter->enabled(c.level, c.target), c.enabled);
  }
}

TEST(LogFilter, UnparsableAbsentOrBlankVariableMeansInfo) {
  // An empty item is tolerated beside a real one, as in "info,", but ",,," holds no item at all
  // and is refused.
  for (const char* bad : {"velmora=loud", "=info", "a=b=c", "x[span]=info", ",,,", "a b=info"}) {
    EXPECT_FALSE(LogFilter::parse(bad)) << bad;
  }
  // Nothing set, blank text and unparsable text, including bytes that are not UTF-8, must all end
  // in the same info filter.
  const std::optional<std::string> values[] = {std::nullopt, "", "  ", "velmora=loud", "\xff\xfe=debug", "\xff"};
  for (const auto& value : values) {
    SCOPED_TRACE(value.value_or("(unset)"));
    const LogFilter filter = LogFilter::from_variable(value);
    EXPECT_TRUE(filter.enabled(LogLevel::info, "velmora_app_lib"));
    EXPECT_FALSE(filter.enabled(LogLevel::debug, "velmora_app_lib"));
    // Asks for the variable's own text as a target. A bare word normally enables that target down
    // to trace, so a rejected value such as "\xff" must not leave such an item behind.
    EXPECT_FALSE(filter.enabled(LogLevel::debug, value.value_or("")));
  }
}

TEST(LogFilter, MostVerboseLevelOverAllItems) {
  EXPECT_EQ(LogFilter::parse("info,velmora_ssh=trace")->most_verbose(), LogLevel::trace);
  EXPECT_EQ(LogFilter::parse("error,a=warn")->most_verbose(), LogLevel::warn);
  // With "off" no level is enabled anywhere, so there is no most verbose one to report.
  EXPECT_EQ(LogFilter::parse("off")->most_verbose(), std::nullopt);
  EXPECT_EQ(LogFilter::from_variable(std::nullopt).most_verbose(), LogLevel::info);
}

// ------------------------------------------------------------- formatter --

spdlog::details::log_msg message_at(system_clock::time_point time, std::string_view target,
                                    spdlog::level::level_enum level, std::string_view text) {
  // log_msg keeps views of the target and text rather than copies, so both must outlive the
  // returned message.
  return spdlog::details::log_msg(time, {}, target, level, text);
}

TEST(LineFormatter, TimeLevelTargetMessageInThatOrder) {
  const auto time = sys_days(2026y / 3 / 1) + hours{12} + 500ms;
  // Levels are right-aligned to five characters: WARN follows two spaces, TRACE only one. The half
  // second prints with six digits, as .500000.
  const struct {
    spdlog::level::level_enum level;
    bool show_target;
    const char* line;
    const char* coloured;
  } cases[] = {
      {spdlog::level::warn, true,
       "2026-03-01T12:00:00.500000Z  WARN velmora_ssh::connection: connected to r1 port=22\n", "WARN"},
      {spdlog::level::info, false, "2026-03-01T12:00:00.500000Z  INFO connected to r1 port=22\n", "INFO"},
      {spdlog::level::trace, true,
       "2026-03-01T12:00:00.500000Z TRACE velmora_ssh::connection: connected to r1 port=22\n", "TRACE"},
      {spdlog::level::err, false, "2026-03-01T12:00:00.500000Z ERROR connected to r1 port=22\n", "ERROR"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    LineFormatter formatter(c.show_target);
    const auto msg = message_at(time_point_cast<system_clock::duration>(time), "velmora_ssh::connection", c.level,
                                "connected to r1 port=22");
    spdlog::memory_buf_t out;
    formatter.format(msg, out);
    const std::string line(out.data(), out.size());
    EXPECT_EQ(line, c.line);
    // format records the range on the message itself, which works on a const one because spdlog
    // declares these fields mutable. The range covers the level word without its padding.
    EXPECT_EQ(line.substr(msg.color_range_start, msg.color_range_end - msg.color_range_start), c.coloured);
  }
}

TEST(LineFormatter, FieldsFollowTheMessage) {
  EXPECT_EQ(message_with_fields("configuring cloud TLS trust", {{"strict_tls", true}}),
            "configuring cloud TLS trust strict_tls=true");
  // Fields come out as key=value in the order given, each after a space.
  EXPECT_EQ(message_with_fields("retry", {{"attempt", 3}, {"host", "r1"}}), "retry attempt=3 host=r1");
  EXPECT_EQ(message_with_fields("plain", {}), "plain");
}

// ----------------------------------------------------------------- queue --

// A writer that records lines and can be held inside its first write.
class StallingWriter {
 public:
  // The first call reports its arrival and then blocks until release; later calls only record.
  // Waiting gives up the mutex, so release and written can still lock it in the meantime.
  void operator()(const std::vector<std::string>& lines) {
    std::unique_lock lock(mutex_);
    if (!entered_) {
      // Set before the promise is fulfilled and never cleared: a second set_value on the same
      // promise would throw.
      entered_ = true;
      entered_promise_.set_value();
      released_.wait(lock, [this] { return release_; });
    }
    written_.insert(written_.end(), lines.begin(), lines.end());
  }
  // To be called once per writer, since a promise hands out its future a single time.
  std::future<void> entered() { return entered_promise_.get_future(); }
  void release() {
    {
      // Changing the flag under the mutex keeps the notification from falling between the waiter's
      // check of the flag and its sleep, where it would be lost.
      std::lock_guard lock(mutex_);
      release_ = true;
    }
    released_.notify_all();
  }
  std::vector<std::string> written() {
    std::lock_guard lock(mutex_);
    // Returns a copy made under the lock, so the caller can read it while the writer goes on.
    return written_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable released_;
  bool entered_ = false;
  bool release_ = false;
  std::promise<void> entered_promise_;
  std::vector<std::string> written_;
};

TEST(DropNewQueue, WritesEveryLineInOrder) {
  // Declared outside the queue's scope because the callback refers to it. It has no lock, so the
  // test reads it only after the queue is closed and gone.
  std::vector<std::string> written;
  {
    DropNewQueue queue(16, [&](const std::vector<std::string>& lines) {
      written.insert(written.end(), lines.begin(), lines.end());
    });
    for (int i = 0; i < 10; ++i) EXPECT_TRUE(queue.try_push("line " + std::to_string(i)));
    queue.close();
    // A push after close is refused and counted as a drop, which is the single one expected below.
    EXPECT_FALSE(queue.try_push("after close"));
    EXPECT_EQ(queue.dropped(), 1u);
  }
  ASSERT_EQ(written.size(), 10u);
  for (int i = 0; i < 10; ++i) EXPECT_EQ(written[i], "line " + std::to_string(i));
}

TEST(DropNewQueue, FullQueueDropsNewLinesWithoutWaiting) {
  // With 4 places and 25 extra lines, 29 pushes are made: the first 4 are accepted and 25 dropped.
  // Together with the line the writer already holds, 5 lines are written.
  constexpr std::size_t capacity = 4;
  constexpr int extra = 25;
  StallingWriter writer;
  // Taken before the queue exists, so the test holds the future before the writer can be called.
  auto entered = writer.entered();
  DropNewQueue queue(capacity, [&](const std::vector<std::string>& lines) { writer(lines); });

  ASSERT_TRUE(queue.try_push("taken by the writer"));
  // Once the writer has been entered, the first line has left the queue and all places are free.
  // Pushing earlier would make the number of accepted lines depend on timing.
  ASSERT_EQ(entered.wait_for(seconds(20)), std::future_status::ready);

  // The writer is stuck; pushing happens on another thread so that a push
  // that waited would show as a missed deadline instead of a hung test.
  auto pushes = std::async(std::launch::async, [&] {
    std::vector<bool> accepted;
    for (std::size_t i = 0; i < capacity + extra; ++i) {
      accepted.push_back(queue.try_push("queued " + std::to_string(i)));
    }
    return accepted;
  });
  ASSERT_EQ(pushes.wait_for(seconds(20)), std::future_status::ready);
  const auto accepted = pushes.get();
  for (std::size_t i = 0; i < accepted.size(); ++i) EXPECT_EQ(accepted[i], i < capacity) << i;
  EXPECT_EQ(queue.dropped(), static_cast<std::uint64_t>(extra));

  // Must come before close: the queued lines can be written only after the held call returns.
  writer.release();
  queue.close();
  const auto written = writer.written();
  // Read straight after close, so close may return only when the accepted lines have been written.
  ASSERT_EQ(written.size(), 1 + capacity);
  EXPECT_EQ(written.front(), "taken by the writer");
  EXPECT_EQ(written.back(), "queued " + std::to_string(capacity - 1));
}

// ------------------------------------------------------------ daily file --

class FakeClock {
 public:
  explicit FakeClock(system_clock::time_point start) : now_(start) {}
  DailyFileWriter::Clock function() {
    // The function refers to this clock, so the clock must outlive the writer that uses it; the
    // tests declare it first.
    return [this] { return now_.load(); };
  }
  void set(system_clock::time_point t) { now_ = t; }

 private:
  // Atomic, so that the time may be set on one thread and read on another.
  std::atomic<system_clock::time_point> now_;
};

system_clock::time_point utc(year_month_day date, system_clock::duration since_midnight = {}) {
  // sys_days counts whole days, so it is converted to the clock's finer unit before the time of
  // day is added.
  return time_point_cast<system_clock::duration>(sys_days(date)) + since_midnight;
}

TEST(DailyFileWriter, NamesFilesByUtcDateAndRollsAtUtcMidnight) {
  // A local time zone far from UTC must not change the day.
  test_support::EnvGuard tz({{"TZ", "XYZ-14"}});
  // Makes the C library take up the changed TZ.
  tzset();
  TempDir dir;
  FakeClock clock(utc(2026y / 3 / 1, hours{23} + minutes{59} + seconds{59}));
  auto writer = DailyFileWriter::open(dir.path(), 7, clock.function());
  ASSERT_TRUE(writer) << writer.error().message;
  EXPECT_EQ((*writer)->current_path(), dir / "velmora.2026-03-01.log");

  (*writer)->write({"one\n", "two\n"});
  // Exactly midnight, the first instant of the new day. The path is checked after the next write,
  // as it is the write that rolls to the new file.
  clock.set(utc(2026y / 3 / 2));
  (*writer)->write({"three\n"});
  EXPECT_EQ((*writer)->current_path(), dir / "velmora.2026-03-02.log");
  // Destroys the writer before its files are read back.
  writer->reset();
  tzset();

  EXPECT_EQ(read_file(dir / "velmora.2026-03-01.log"), "one\ntwo\n");
  EXPECT_EQ(read_file(dir / "velmora.2026-03-02.log"), "three\n");
  EXPECT_EQ(daily_log_file_name(utc(1999y / 12 / 31, hours{23})), "velmora.1999-12-31.log");
}

TEST(DailyFileWriter, EightDaysOfUseKeepTheSevenNewestFiles) {
  TempDir dir;
  // Files of other names are not the writer's to delete.
  for (const char* other : {"velmora.notes.log", "velmora.2026-01-01.log.bak", "other.log"}) {
    // The first two names share parts of the daily pattern but do not match it as a whole, so
    // pruning must pass them over.
    write_file(dir / other, "keep");
  }
  FakeClock clock(utc(2026y / 3 / 1, hours{8}));
  {
    auto writer = DailyFileWriter::open(dir.path(), 7, clock.function());
    ASSERT_TRUE(writer);
    for (int day = 1; day <= 8; ++day) {
      // Moves the clock before each write so that the write itself rolls the file. On 8 March an
      // eighth daily file appears and the one of 1 March has to go.
      clock.set(utc(2026y / 3 / day, hours{8}));
      (*writer)->write({"day " + std::to_string(day) + "\n"});
    }
  }
  const std::vector<std::string> expected = {
      "other.log",
      "velmora.2026-01-01.log.bak",
      "velmora.2026-03-02.log",
      "velmora.2026-03-03.log",
      "velmora.2026-03-04.log",
      "velmora.2026-03-05.log",
      "velmora.2026-03-06.log",
      "velmora.2026-03-07.log",
      "velmora.2026-03-08.log",
      "velmora.notes.log",
  };
  EXPECT_EQ(file_names(dir.path()), expected);
  EXPECT_EQ(read_file(dir / "velmora.2026-03-08.log"), "day 8\n");
}

TEST(DailyFileWriter, StartingTheDayPrunesFilesLeftByEarlierRuns) {
  TempDir dir;
  for (int day = 1; day <= 9; ++day) {
    write_file(dir / daily_log_file_name(utc(2026y / 2 / day)), "old");
  }
  // The limit counts today's file: with 7, six of the nine old files stay beside it. The cases
  // share one folder and so go from larger to smaller limits. With 0 only today's file is left.
  const struct {
    std::size_t kept;
    std::size_t expected_files;
  } cases[] = {{7, 7}, {3, 3}, {0, 1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.kept);
    FakeClock clock(utc(2026y / 3 / 1));
    auto writer = DailyFileWriter::open(dir.path(), c.kept, clock.function());
    ASSERT_TRUE(writer);
    const auto names = file_names(dir.path());
    ASSERT_EQ(names.size(), c.expected_files);
    EXPECT_EQ(names.back(), "velmora.2026-03-01.log");  // today's file always stays
  }
}

TEST(DailyFileWriter, MissingFolderIsAnError) {
  TempDir dir;
  FakeClock clock(utc(2026y / 3 / 1));
  // open does not create the folder; in the tests below it is the pipeline that does.
  EXPECT_FALSE(DailyFileWriter::open(dir / "absent", 7, clock.function()));
}

// -------------------------------------------------------------- pipeline --

// A console stand-in: a real stream whose text the test can read back.
class CapturedConsole {
 public:
  // tmpfile gives an unnamed file that disappears when it is closed.
  CapturedConsole() : file_(std::tmpfile()) {}
  ~CapturedConsole() { std::fclose(file_); }
  std::FILE* file() const { return file_; }
  std::string text() const {
    // Pending output has to be flushed and the position moved before a stream switches from
    // writing to reading.
    std::fflush(file_);
    std::rewind(file_);
    std::string out;
    char buffer[4096];
    while (const std::size_t n = std::fread(buffer, 1, sizeof buffer, file_)) out.append(buffer, n);
    // Returns to the end so that later log lines are added after the text already there.
    std::fseek(file_, 0, SEEK_END);
    return out;
  }

 private:
  std::FILE* file_;
};

LogPipelineOptions options_for(const CapturedConsole& console, std::optional<std::string> directives,
                               std::optional<std::string> no_color) {
  LogPipelineOptions options;
  options.directives = std::move(directives);
  options.no_color = std::move(no_color);
  // Only the pointer is passed on; the console still owns the stream and must outlive the pipeline
  // built from these options.
  options.console = console.file();
  return options;
}

struct PipelineSetup {
  std::optional<std::string> directives;
  std::optional<std::string> no_color;
  std::optional<LogLevel> file_level;  // nothing: no file
  bool show_target = false;
};

// Builds a pipeline around a captured console and a folder, logs one event
// per level for target "velmora_test::area", and reads both outputs back.
struct PipelineRun {
  std::string console;
  std::optional<std::string> file;  // nothing: no file written
};

PipelineRun run_pipeline(const PipelineSetup& setup, const fs::path& folder) {
  CapturedConsole console;
  LogPipelineOptions options = options_for(console, setup.directives, setup.no_color);
  const auto now = utc(2026y / 3 / 1, hours{12});
  // A fixed time gives a fixed file name, which the read below relies on.
  options.clock = [now] { return now; };
  std::optional<FileLogSettings> file;
  if (setup.file_level) file = FileLogSettings{*setup.file_level, folder, 7, setup.show_target};
  bool has_file = false;
  {
    // The inner scope destroys the pipeline before the outputs are read, so that queued file lines
    // have been written by then.
    LogPipeline pipeline(file, options);
    // Kept in a variable because the pipeline is gone when the answer is needed.
    has_file = pipeline.has_file();
    for (LogLevel level : {LogLevel::trace, LogLevel::debug, LogLevel::info, LogLevel::warn, LogLevel::error}) {
      // True when at least one output wants the event. The outputs can differ, so log must still
      // choose: with the variable at debug and the file at info, the debug event passes here but
      // may reach only the console.
      if (pipeline.enabled(level, "velmora_test::area")) {
        pipeline.log(level, "velmora_test::area", std::string(log_level_name(level)) + " event");
      }
    }
  }
  PipelineRun run{console.text(), std::nullopt};
  if (has_file) run.file = read_file(folder / "velmora.2026-03-01.log");
  return run;
}

bool has(const std::string& text, std::string_view part) { return text.find(part) != std::string::npos; }

TEST(LogPipeline, ConsoleFollowsDirectivesAndFileFollowsItsLevel) {
  // NO_COLOR is "1" in these rows so that no colour codes break up the text being searched.
  // "other=trace" sets no default, which leaves the console empty for this target while the file
  // still gets its error line.
  const struct {
    const char* name;
    PipelineSetup setup;
    std::vector<std::string> console;  // levels on the console
    std::vector<std::string> file;     // levels in the file
  } cases[] = {
      {"variable unset", {std::nullopt, "1", LogLevel::info}, {"info", "warn", "error"}, {"info", "warn", "error"}},
      {"variable debug", {"debug", "1", LogLevel::info}, {"debug", "info", "warn", "error"}, {"info", "warn", "error"}},
      {"file at warn", {std::nullopt, "1", LogLevel::warn}, {"info", "warn", "error"}, {"warn", "error"}},
      {"console for another target only", {"other=trace", "1", LogLevel::error}, {}, {"error"}},
      {"unparsable variable",
       {"velmora_test=loud", "1", LogLevel::info},
       {"info", "warn", "error"},
       {"info", "warn", "error"}},
      {"trace for the target",
       {"warn,velmora_test=trace", "1", LogLevel::info},
       {"trace", "debug", "info", "warn", "error"},
       {"info", "warn", "error"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    // The folder does not exist yet; the pipeline has to make it.
    const PipelineRun run = run_pipeline(c.setup, dir / "logs");
    ASSERT_TRUE(run.file);
    for (const char* level : {"trace", "debug", "info", "warn", "error"}) {
      const std::string event = std::string(level) + " event";
      const bool on_console = std::find(c.console.begin(), c.console.end(), level) != c.console.end();
      const bool in_file = std::find(c.file.begin(), c.file.end(), level) != c.file.end();
      // Compares in both directions: a listed level must appear and an unlisted one must be
      // absent.
      EXPECT_EQ(has(run.console, "velmora_test::area: " + event + "\n"), on_console) << level;
      EXPECT_EQ(has(*run.file, event), in_file) << level;
    }
    EXPECT_FALSE(has(*run.file, "velmora_test::area")) << "file lines carry no target";
  }
}

TEST(LogPipeline, ConsoleColoursUnlessNoColorIsSet) {
  // An empty value counts as unset, and so does one that is not UTF-8; other text turns the
  // colours off.
  const struct {
    std::optional<std::string> no_color;
    bool coloured;
  } cases[] = {{std::nullopt, true}, {"1", false}, {"", true}, {"yes please", false}, {"\xff", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.no_color.value_or("(unset)"));
    TempDir dir;
    const PipelineRun run = run_pipeline({std::nullopt, c.no_color, std::nullopt}, dir.path());
    ASSERT_TRUE(has(run.console, "info event"));
    // ESC followed by [ opens a terminal colour sequence, so its presence shows whether colours
    // were used.
    EXPECT_EQ(has(run.console, "\x1b["), c.coloured);
    EXPECT_FALSE(run.file);
  }
}

TEST(LogPipeline, FileLinesShowTheTargetOnlyWhenAsked) {
  TempDir dir;
  PipelineSetup setup{std::nullopt, "1", LogLevel::info, true};
  const PipelineRun run = run_pipeline(setup, dir.path());
  ASSERT_TRUE(run.file);
  // The first space separates the time from the level, the second pads INFO to five characters.
  EXPECT_TRUE(has(*run.file, "  INFO velmora_test::area: info event\n"));
  EXPECT_FALSE(has(*run.file, "\x1b["));
}

TEST(LogPipeline, FolderThatCannotBeCreatedLeavesOnlyTheConsole) {
  TempDir dir;
  // A plain file stands where a parent folder is needed, so creating the folder fails whatever the
  // user's rights.
  write_file(dir / "plain", "a file");
  const PipelineRun run = run_pipeline({std::nullopt, "1", LogLevel::info}, dir / "plain/logs");
  EXPECT_FALSE(run.file);
  EXPECT_TRUE(has(run.console, "velmora_test::area: info event"));
  EXPECT_EQ(file_names(dir.path()), std::vector<std::string>{"plain"});
}

TEST(LogPipeline, FilesAreTheUsersOwnInFoldersMadeForThem) {
  TempDir dir;
  const fs::path folder = dir / "made/logs";
  const PipelineRun run = run_pipeline({std::nullopt, "1", LogLevel::info}, folder);
  ASSERT_TRUE(run.file);
  // The mask drops the set-id and sticky bits, which a new folder may inherit from its parent, and
  // leaves only the nine access bits.
  const auto mode = [](const fs::path& p) { return fs::status(p).permissions() & fs::perms::all; };
  // The parent made on the way must be as private as the log folder itself.
  EXPECT_EQ(mode(dir / "made"), fs::perms::owner_all);
  EXPECT_EQ(mode(folder), fs::perms::owner_all);
  EXPECT_EQ(mode(folder / "velmora.2026-03-01.log"), fs::perms::owner_read | fs::perms::owner_write);
}

TEST(LogPipeline, ForwardedRecordsReachTheSameOutputs) {
  TempDir dir;
  CapturedConsole console;
  const LogPipelineOptions options = options_for(console, std::nullopt, "1");
  {
    LogPipeline pipeline(FileLogSettings{LogLevel::info, dir.path(), 7, false}, options);
    // The name given here becomes the target of the forwarded records, seen on the console as
    // "spdlog:".
    const auto logger = pipeline.forwarding_logger("spdlog");
    logger->info("classic {}", "record");
    logger->debug("classic debug");
    // spdlog's critical has no level of its own here and comes out as ERROR.
    logger->critical("classic critical");
  }
  const std::string text = console.text();
  EXPECT_TRUE(has(text, " INFO spdlog: classic record\n"));
  EXPECT_TRUE(has(text, "ERROR spdlog: classic critical\n"));
  EXPECT_FALSE(has(text, "classic debug"));
  // No clock is set in the options, so the file name follows the real date; the test lists the
  // folder instead of naming the file.
  const auto names = file_names(dir.path());
  ASSERT_EQ(names.size(), 1u);
  EXPECT_TRUE(has(read_file(dir / names[0]), "INFO classic record\n"));
}

TEST(LogPipeline, LinesFromManyThreadsArriveWholeInTheFile) {
  TempDir dir;
  CapturedConsole console;
  // "off" silences the console, so these lines go to the file alone; the last check confirms that
  // the console stayed empty.
  const LogPipelineOptions options = options_for(console, "off", std::nullopt);
  constexpr int threads = 4;
  constexpr int lines_each = 500;
  {
    LogPipeline pipeline(FileLogSettings{LogLevel::info, dir.path(), 7, false}, options);
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t) {
      // t is captured by value because the loop changes it while the threads run.
      workers.emplace_back([&pipeline, t] {
        for (int i = 0; i < lines_each; ++i) {
          pipeline.log(LogLevel::info, "velmora_test", fmt::format("thread {} line {} end", t, i));
        }
      });
    }
    // The threads hold a reference to the pipeline, so they must end before it is destroyed and
    // before the drops are counted.
    for (auto& w : workers) w.join();
    // A dropped line would also upset the count and order checks below, so this one tells a full
    // queue apart from a torn or lost line.
    EXPECT_EQ(pipeline.dropped_lines(), 0u);
  }
  const auto names = file_names(dir.path());
  ASSERT_EQ(names.size(), 1u);
  std::istringstream text(read_file(dir / names[0]));
  // The next line number expected from each thread. Threads may interleave freely, but within one
  // thread the numbers must run 0, 1, 2 and on.
  std::vector<int> next(threads, 0);
  int count = 0;
  for (std::string line; std::getline(text, line); ++count) {
    int t = -1;
    int i = -1;
    // The time takes 27 characters, from the year to the Z, and a space follows, so 28 lands on
    // the padded level.
    ASSERT_EQ(std::sscanf(line.c_str() + 28, " INFO thread %d line %d end", &t, &i), 2) << line;
    // Guards the index into next.
    ASSERT_TRUE(t >= 0 && t < threads) << line;
    EXPECT_EQ(i, next[t]++) << "each thread's lines keep their order";
  }
  EXPECT_EQ(count, threads * lines_each);
  EXPECT_EQ(console.text(), "");
}

// No test in this executable installs the process-wide logger.
TEST(LogMacros, WithoutAnInstalledLoggerArgumentsAreNotEvaluated) {
  int evaluated = 0;
  const auto costly = [&evaluated] { return ++evaluated; };
  // costly counts its own calls, so a count of zero shows that the macro checks for a logger
  // before it evaluates its arguments. The next line does the same for a field value.
  VLOG_ERROR("velmora_test", "value {}", costly());
  VLOG_INFO("velmora_test", {{"field", costly()}}, "with a field");
  EXPECT_EQ(evaluated, 0);
  EXPECT_FALSE(log_enabled(LogLevel::error, "velmora_test"));
}

}  // namespace
}  // namespace velmora::core
