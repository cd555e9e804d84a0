/*
 * Checks looks_like_prompt against a table of terminal output, covering trailing white space,
 * pager and password text, length and broken UTF-8.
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
  // The two long rows pin the length limit: 120 characters including the '#' still pass, 121 do
  // not.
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

}  // namespace
}  // namespace velmora::ssh
