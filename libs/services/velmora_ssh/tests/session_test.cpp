/*
 * Checks two functions of the session code against tables of cases: looks_like_prompt, which
 * judges from received text whether a device is waiting for input, and to_reader_event, which
 * turns a channel message of the SSH library into the smaller event a reader handles. Each row
 * runs under a SCOPED_TRACE, so a failure names its input and the remaining rows still run.
 */
#include "velmora/ssh/session.hpp"

#include <string>

#include <gtest/gtest.h>

namespace velmora::ssh {
namespace {

TEST(LooksLikePrompt, Table) {
  struct Case {
    std::string text;
    bool prompt;
  };
  // The last line that isn't blank decides, so a prompt followed by more text fails. The limit is
  // 120 bytes: 119 letters plus '#' pass, 120 plus '#' don't.
  const Case cases[] = {
      {"router1#", true},
      {"router1#  ", true},
      {"router1#\r\n\r\n", true},
      {"[admin fw01 ~]$", true},
      {"R1>", true},
      {"host:~%", true},
      {"Password:", false},
      {"--More--", false},
      {std::string(120, 'r') + "#", false},
      {std::string(119, 'r') + "#", true},
      {"R1>\nbanner text", false},
      {"   \n  \n", false},
      {"", false},
      {"router1#\xc3", false},
      {"show ver\r\nR1#\xe2\x80\x83", true},  // an em space counts as white space
      {"\xc3\xa9#", true},                  // two bytes plus '#'
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(looks_like_prompt(c.text), c.prompt);
  }
}

TEST(ToReaderEvent, EveryLibraryMessage) {
  using Kind = ReaderEvent::Kind;
  struct Case {
    const char* name;
    ChannelMessage message;
    Kind kind;
    std::string bytes;
    std::uint32_t code;
  };
  // Extended data becomes plain data whatever its stream number, 1 or 7 alike.
  const Case cases[] = {
      {"data", ChannelData{"show ver\r\n"}, Kind::data, "show ver\r\n", 0},
      {"standard error", ChannelExtendedData{1, "% Invalid input"}, Kind::data, "% Invalid input", 0},
      {"other extended data", ChannelExtendedData{7, "x"}, Kind::data, "x", 0},
      {"end of file", ChannelEof{}, Kind::closed, "", 0},
      {"close", ChannelClose{}, Kind::closed, "", 0},
      {"exit status", ChannelExitStatus{3}, Kind::exit_status, "", 3},
      {"largest exit status", ChannelExitStatus{4294967295u}, Kind::exit_status, "", 4294967295u},
      {"exit signal", ChannelExitSignal{"TERM", false, "bye"}, Kind::ignored, "", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto event = to_reader_event(c.message);
    EXPECT_EQ(event.kind, c.kind);
    EXPECT_EQ(event.bytes, c.bytes);
    EXPECT_EQ(event.code, c.code);
  }
}

}  // namespace
}  // namespace velmora::ssh
