/*
 * Checks the rules for entry names, the text handling of remote and local paths, and the wording
 * of errors, without touching a disk or a server. Most tests run a table of inputs through one
 * function and trace the input, so a failing row names itself. Name checks are compared by error
 * kind, while path functions and messages are compared as exact text.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "velmora/files/error.hpp"
#include "velmora/files/names.hpp"

namespace velmora::files {
namespace {

// One row holds a name and the error expected from each rule set. Comparing optionals covers both
// acceptance and the precise reason for a refusal.
struct NameCase {
  std::string name;
  std::optional<NameError> portable;  // nothing: accepted
  std::optional<NameError> windows;
};

TEST(EntryNames, PortableWindowsAndLocalRules) {
  // Where a name breaks two rules the order of checks shows: "a/\n" is reported as a separator,
  // not a control character. The bytes c2 85 are a control character in UTF-8 and refused, while
  // c2 a0, a no-break space, passes. Windows device names match in any case and with an extension,
  // but only whole: "Com1.txt" is refused, "COM10" and "aux-file" are not. The explicit length 5
  // keeps the NUL and the "x" after it in the string.
  const NameCase cases[] = {
      {"", NameError::empty, NameError::empty},
      {".", NameError::dot_entry, NameError::dot_entry},
      {"..", NameError::dot_entry, NameError::dot_entry},
      {"...", std::nullopt, NameError::windows_reserved},
      {"a/b", NameError::separator, NameError::separator},
      {"..%2f/..", NameError::separator, NameError::separator},
      {"a\\b", NameError::separator, NameError::separator},
      {"a/\n", NameError::separator, NameError::separator},
      {"tab\there", NameError::control_char, NameError::control_char},
      {"line\nfeed", NameError::control_char, NameError::control_char},
      {std::string("nul\0x", 5), NameError::control_char, NameError::control_char},
      {"del\x7f", NameError::control_char, NameError::control_char},
      {"next\xc2\x85line", NameError::control_char, NameError::control_char},
      {"caf\xc3\xa9", std::nullopt, std::nullopt},
      {"nb\xc2\xa0sp", std::nullopt, std::nullopt},
      {"with space", std::nullopt, std::nullopt},
      {"-leading-dash", std::nullopt, std::nullopt},
      {"a:b", std::nullopt, NameError::windows_reserved},
      {"what?", std::nullopt, NameError::windows_reserved},
      {"pipe|", std::nullopt, NameError::windows_reserved},
      {"quote\"", std::nullopt, NameError::windows_reserved},
      {"ends.", std::nullopt, NameError::windows_reserved},
      {"ends ", std::nullopt, NameError::windows_reserved},
      {"nul", std::nullopt, NameError::windows_reserved},
      {"Com1.txt", std::nullopt, NameError::windows_reserved},
      {"LPT9", std::nullopt, NameError::windows_reserved},
      {"con.txt", std::nullopt, NameError::windows_reserved},
      {"AUX", std::nullopt, NameError::windows_reserved},
      {"COM0", std::nullopt, std::nullopt},
      {"COM10", std::nullopt, std::nullopt},
      {"LPT10", std::nullopt, std::nullopt},
      {"CONSOLE", std::nullopt, std::nullopt},
      {".con", std::nullopt, std::nullopt},
      {"aux-file", std::nullopt, std::nullopt},
      {"CON", std::nullopt, NameError::windows_reserved},
      {"report:2024.txt", std::nullopt, NameError::windows_reserved},
      {"aux.log", std::nullopt, NameError::windows_reserved},
      {"CON.txt", std::nullopt, NameError::windows_reserved},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(quoted_name(c.name));
    const auto portable = check_entry_name(c.name);
    // A success becomes an empty optional, so one comparison serves accepted and refused names
    // alike.
    EXPECT_EQ(portable ? std::nullopt : std::optional(portable.error()), c.portable);
    const auto windows = check_windows_entry_name(c.name);
    EXPECT_EQ(windows ? std::nullopt : std::optional(windows.error()), c.windows);
    // Local names follow this system's rules: here only the portable ones,
    // so that "report:2024.txt", "aux.log" or "CON.txt" can be written.
    const auto local = check_local_entry_name(c.name);
    EXPECT_EQ(local ? std::nullopt : std::optional(local.error()), c.portable);
  }
}

TEST(RemotePaths, NormalizeJoinParentAndName) {
  struct Normal {
    std::string in, out;
  };
  // Only repeated and trailing slashes go. "." and ".." parts stay, since "a/../b" need not be "b"
  // when "a" is a link on the server. An empty path becomes ".", and the root keeps its one slash.
  for (const auto& c : {Normal{"", "."}, Normal{"///", "/"}, Normal{"//", "/"}, Normal{"a//b/", "a/b"},
                        Normal{"/x/./y/", "/x/./y"}, Normal{"a/../b", "a/../b"}, Normal{"/home/u/", "/home/u"}}) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(normalize_remote_path(c.in), c.out);
  }
  struct Join {
    std::string base, name, out;
  };
  // An absolute name replaces the base, an empty name leaves the base alone, and the result is
  // normalised: "" with "a/b//" gives "a/b". Joining to "/" must not double the slash.
  for (const auto& c : {Join{"/home/u", "x", "/home/u/x"}, Join{"/home/u", "/etc", "/etc"}, Join{"a", "", "a"},
                        Join{"", "a/b//", "a/b"}, Join{"/", "f", "/f"}}) {
    SCOPED_TRACE(c.base + " + " + c.name);
    EXPECT_EQ(join_remote_path(c.base, c.name), c.out);
  }
  struct Parent {
    std::string in;
    std::optional<std::string> out;
  };
  // A single relative part such as "a" has no parent to report, whereas "/a" has the root.
  for (const auto& c : {Parent{".", std::nullopt}, Parent{"/", std::nullopt}, Parent{"/a", "/"}, Parent{"/a/b", "/a"},
                        Parent{"a/b", "a"}, Parent{"a", std::nullopt}}) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(remote_parent(c.in), c.out);
  }
  struct FileName {
    std::string in, out;
  };
  // The root gives an empty name here instead of an error, unlike local_file_name below.
  for (const auto& c : {FileName{"/", ""}, FileName{"/a/b/", "b"}, FileName{".", "."}, FileName{"x", "x"}}) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(remote_file_name(c.in), c.out);
  }
}

TEST(LocalPaths, FileNameOrNone) {
  EXPECT_EQ(local_file_name("/tmp/a.txt").value(), "a.txt");
  EXPECT_EQ(local_file_name("/tmp/dir/").value(), "dir");
  // A final "/." is passed over, so the folder before it supplies the name.
  EXPECT_EQ(local_file_name("/tmp/dir/.").value(), "dir");
  // None of these ends in a real name, and ".." is not resolved to find one. The message repeats
  // the path as it was given.
  for (const char* none : {"/", "..", "/tmp/..", "."}) {
    SCOPED_TRACE(none);
    const auto name = local_file_name(none);
    ASSERT_FALSE(name);
    EXPECT_EQ(display(name.error()), std::string(none) + " has no file name to transfer");
  }
}

TEST(FilesErrors, DisplayTexts) {
  using namespace files_error;
  struct Case {
    FilesError error;
    std::string text;
  };
  const Case cases[] = {
      {{SftpStart{"Timeout"}}, "could not start an SFTP session on this connection: Timeout"},
      {{Remote{"stat", "/x", "No such file: gone"}}, "remote stat failed for /x: No such file: gone"},
      {{Local{"mkdir", "/l", "File exists"}}, "local mkdir failed for /l: File exists"},
      {{SessionClosed{}}, "the file-transfer session is closed \u2014 reconnect to continue"},
      {{InvalidName{NameError::control_char, "a\nb\t\"c\\\x01"}},
       "refusing the name \"a\\nb\\t\\\"c\\\\\\u{1}\": the name contains a NUL or control character"},
      {{InvalidName{NameError::dot_entry, ".."}}, "refusing the name \"..\": `.` and `..` are not transferable entries"},
      {{LimitExceeded{64, "recursive delete depth"}}, "recursive delete depth exceeded Velmora's safety limit of 64"},
      {{Cancelled{}}, "transfer cancelled"},
      {{NoFileName{"/"}}, "/ has no file name to transfer"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(display(c.error), c.text);
  }
}

TEST(RemoteText, KeepsPrintableAsciiUpTo160) {
  // Both bytes of the accented letter, the escape byte and the line ending are dropped. The "[31m"
  // after the escape stays, being printable by itself.
  EXPECT_EQ(sanitize_remote_text("caf\xc3\xa9 \x1b[31mred\r\n"), "caf [31mred");
  const std::string long_text(200, 'x');
  // Dropped bytes do not count towards the 160: of 201 bytes the first is removed, and 160 of the
  // 200 letters remain.
  EXPECT_EQ(sanitize_remote_text("\x01" + long_text), std::string(160, 'x'));
}

}  // namespace
}  // namespace velmora::files
