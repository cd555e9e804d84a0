/*
 * Checks strip_terminal_controls, which takes raw terminal output and leaves readable text: escape
 * sequences and most control characters go, while tabs, line feeds and bytes above ASCII stay. A
 * table covers the kinds of sequence, including broken and cut-off ones, and a second test feeds
 * the result through the function again.
 */
#include "velmora/core/terminal_text.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace velmora::core {
namespace {

TEST(TerminalText, StripsControlSequencesAndKeepsText) {
  using namespace std::string_literals;
  struct Case {
    const char* what;
    std::string input;
    std::string expected;
  };
  // A carriage return goes at the start of a line or before a line feed, even with a sequence
  // between them, but stays within a line. An unfinished sequence is dropped up to the end of
  // input, while a line feed inside a CSI ends it and is kept. Some literals are split because a
  // hex escape would swallow a following hex digit, and the s suffix keeps the text after the NUL.
  const std::vector<Case> cases = {
      {"plain text", "show version\nok\n", "show version\nok\n"},
      {"empty", "", ""},
      {"bracketed paste off and on around a prompt", "\x1b[?2004l\rdone\r\n\x1b[?2004hme@lab:~$ ", "done\nme@lab:~$ "},
      {"paste markers", "\x1b[200~ls\x1b[201~", "ls"},
      {"SGR colours", "\x1b[1;31mred\x1b[0m plain", "red plain"},
      {"erase line and cursor moves", "a\x1b[K\x1b[2;5Hb\x1b[3A", "ab"},
      {"CSI with an intermediate byte", "x\x1b[0 qy", "xy"},
      {"window title ended by BEL", "\x1b]0;me@lab: ~\x07prompt$ ", "prompt$ "},
      {"OSC ended by ESC backslash", "\x1b]7;file://lab/home\x1b\\next", "next"},
      {"DCS and APC strings", "\x1bPq#0;2;0;0;0\x1b\\a\x1b_hidden\x1b\\b", "ab"},
      {"charset and keypad escapes",
       "\x1b(Bx\x1b=y\x1b>z\x1b"
       "7w\x1b"
       "8",
       "xyzw"},
      {"CR before LF", "line one\r\nline two\r\r\n", "line one\nline two\n"},
      {"CR with a sequence before LF", "row\r\x1b[K\n", "row\n"},
      {"CR within a line stays", "50%\r100%", "50%\r100%"},
      {"CR at the start of a line goes", "\rone\n\r\x1b[Ktwo", "one\ntwo"},
      {"bell, NUL, shift-out and DEL",
       "a\x07"
       "b\x00"
       "c\x0e"
       "d\x7f"
       "e\tf"s,
       "abcde\tf"},
      {"sequence cut off at the end", "text\x1b[12", "text"},
      {"lone ESC at the end", "text\x1b", "text"},
      {"OSC without a terminator", "x\x1b]0;title", "x"},
      {"CSI broken by a line feed keeps the line feed", "a\x1b[1\nb", "a\nb"},
      {"CSI broken by another ESC", "a\x1b[1\x1b[31mb", "ab"},
      {"UTF-8 passes", "r\xC3\xA9seau \xE2\x9C\x93\n", "r\xC3\xA9seau \xE2\x9C\x93\n"},
      {"invalid bytes pass", "a\xff\x80z", "a\xff\x80z"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(strip_terminal_controls(c.input), c.expected);
  }
}

TEST(TerminalText, StrippingTwiceChangesNothing) {
  // In "\r\x01\n", removing \x01 brings the carriage return next to the line feed. The first pass
  // must drop it too, or a second pass would still change the text.
  for (std::string input : {std::string("\r\x01\n"), std::string("a\r\x1b[0m\r\n\x1b"), std::string("\x1b\x1b[1mb")}) {
    SCOPED_TRACE(input);
    const auto once = strip_terminal_controls(input);
    EXPECT_EQ(strip_terminal_controls(once), once);
    EXPECT_EQ(once.find('\x1b'), std::string::npos);
  }
}

}  // namespace
}  // namespace velmora::core
