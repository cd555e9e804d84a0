// The real init_logging path, end to end, in a child process: the logger is
// process-wide, so each run needs a fresh process.
#include <gtest/gtest.h>

#include <sstream>

#include "test_support.hpp"
#include "velmora/core/log/daily_file_writer.hpp"
#include "velmora/core/rfc3339.hpp"

namespace velmora::core {
namespace {

namespace fs = std::filesystem;
using test_support::EnvChanges;
using test_support::read_file;
using test_support::TempDir;

bool mentions(const std::string& text, std::string_view part) { return text.find(part) != std::string::npos; }

// Gives the first line holding the part, without its line feed, or an empty string when there is
// none; the caller's length check then fails before any time is parsed.
std::string line_with(const std::string& text, std::string_view part) {
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    if (mentions(line, part)) return line;
  }
  return {};
}

// One child run: the environment it gets, then the texts its stderr and its daily log file must
// and must not contain.
struct InitCase {
  const char* name;
  EnvChanges env;
  // When set, a plain file sits at "logs", so "logs/nested" cannot be made. The child must still
  // exit with 0 and log to the console, and the file lists stay empty because no log file is
  // looked for.
  bool file_in_a_folder_below_a_file;
  std::vector<std::string> console_has;
  std::vector<std::string> console_lacks;
  std::vector<std::string> file_has;
  std::vector<std::string> file_lacks;
};

TEST(InitLogging, InstallsConsoleAndFileOnceForTheProcess) {
  // VELMORA_LOG steers the console and not the file. With "error,velmora_child::alpha=trace" the
  // console lacks "warn event", yet the file has it; with "debug" the file still lacks "debug
  // event". An empty NO_COLOR counts as not set, so escape sequences appear on the console, while
  // the file has none in either case.
  const std::vector<InitCase> cases = {
      {"defaults, NO_COLOR set",
       {{"VELMORA_LOG", std::nullopt}, {"NO_COLOR", "1"}},
       false,
       {" INFO velmora_child::alpha: info event one answer=42 strict_tls=true\n",
        " WARN velmora_child::beta: warn event\n", "ERROR velmora_child::beta: error event\n",
        " INFO spdlog: classic event\n"},
       {"debug event", "trace event", "classic debug", "early", "\x1b["},
       {" INFO info event one answer=42 strict_tls=true\n", " WARN warn event\n", "ERROR error event\n",
        " INFO classic event\n"},
       {"velmora_child", "debug event", "early", "\x1b["}},
      {"debug directives, empty NO_COLOR",
       {{"VELMORA_LOG", "debug"}, {"NO_COLOR", ""}},
       false,
       {"velmora_child::alpha: debug event\n", "velmora_child::alpha: info event one", "\x1b["},
       {"trace event"},
       {"info event one"},
       {"debug event", "\x1b["}},
      {"directives for one target",
       {{"VELMORA_LOG", "error,velmora_child::alpha=trace"}, {"NO_COLOR", "1"}},
       false,
       {"velmora_child::alpha: trace event\n", "velmora_child::beta: error event\n"},
       {"warn event", "classic event"},
       {"warn event", "classic event"},
       {"debug event"}},
      {"log folder below a file",
       {{"VELMORA_LOG", std::nullopt}, {"NO_COLOR", "1"}},
       true,
       {"velmora_child::alpha: info event one"},
       {},
       {},
       {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    fs::path folder = dir / "logs/nested";
    if (c.file_in_a_folder_below_a_file) {
      test_support::write_file(dir / "logs", "a file where the folder should be");
    }
    const auto before = std::chrono::system_clock::now();
    // The clock is read on both sides of the run, so the child's stamps must fall between the two
    // readings.
    const auto child = test_support::run_helper({"log", folder.string(), "info"}, c.env);
    const auto after = std::chrono::system_clock::now();
    ASSERT_TRUE(child.exited);
    ASSERT_EQ(child.exit_code, 0) << child.err;

    // The child's stdout holds the outcome of its second init, which must be refused with an error
    // and not replace the first logger or end the process.
    EXPECT_EQ(child.out, "second init: a global logger has already been installed\n");
    for (const auto& part : c.console_has) EXPECT_TRUE(mentions(child.err, part)) << part << "\n" << child.err;
    for (const auto& part : c.console_lacks) EXPECT_FALSE(mentions(child.err, part)) << part << "\n" << child.err;

    // Every console line starts with its UTC time.
    const std::string info = line_with(child.err, "info event one");
    // 27 is the length of a stamp with six fraction digits, such as 2026-03-01T12:00:00.000000Z.
    // The coloured case goes through here too, so no escape sequence may come before the time.
    ASSERT_GE(info.size(), 27u);
    const auto stamp = parse_rfc3339(info.substr(0, 27));
    ASSERT_TRUE(stamp) << info;
    // The stamp is cut to microseconds, so the earlier reading is cut as well: a start at .1234567
    // s and a stamp of .123456 s would otherwise look out of order.
    EXPECT_LE(std::chrono::floor<std::chrono::microseconds>(before), *stamp);
    EXPECT_LE(*stamp, after);

    if (c.file_in_a_folder_below_a_file) {
      // The blocking file must still be the sole entry: no log folder or file may turn up beside
      // it.
      EXPECT_EQ(test_support::file_names(dir.path()), std::vector<std::string>{"logs"});
      continue;
    }
    // The run may straddle midnight: the file is named by one of the two days.
    fs::path file = folder / daily_log_file_name(before);
    if (!fs::exists(file)) file = folder / daily_log_file_name(after);
    ASSERT_TRUE(fs::exists(file)) << file;
    EXPECT_EQ(test_support::file_names(folder).size(), 1u);
    const std::string text = read_file(file);
    for (const auto& part : c.file_has) EXPECT_TRUE(mentions(text, part)) << part << "\n" << text;
    for (const auto& part : c.file_lacks) EXPECT_FALSE(mentions(text, part)) << part << "\n" << text;
  }
}

}  // namespace
}  // namespace velmora::core
