#include "velmora/core/white_space.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace velmora::core {
namespace {

TEST(WhiteSpace, TrimsUnicodeWhiteSpaceAtBothEnds) {
  struct Case {
    std::string input;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"", ""},
      {"   ", ""},
      {"\t\n\v\f\r abc \r\n", "abc"},
      {"a b", "a b"},
      // NO-BREAK SPACE, IDEOGRAPHIC SPACE, LINE SEPARATOR, NEXT LINE around the text
      {"\xC2\xA0\xE3\x80\x80x\xE2\x80\xA8\xC2\x85", "x"},
      {"\xE2\x80\x80\xE2\x80\x8A/tmp\xE2\x80\xAF\xE2\x81\x9F", "/tmp"},
      // ZERO WIDTH SPACE (U+200B) and BOM are not White_Space
      {"\xE2\x80\x8B"
       "a"
       "\xEF\xBB\xBF",
       "\xE2\x80\x8B"
       "a"
       "\xEF\xBB\xBF"},
      // non-ASCII letters stay, including at the ends
      {" \xC3\xA9t\xC3\xA9 ", "\xC3\xA9t\xC3\xA9"},
      // malformed bytes and an overlong space are text, not white space
      {" \xC0\xA0 ", "\xC0\xA0"},
      {"\x80 a", "\x80 a"},
      {"a \xE2\x80", "a \xE2\x80"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    EXPECT_EQ(trim_white_space(c.input), c.expected);
  }
}

TEST(WhiteSpace, ClassifiesCodePoints) {
  for (char32_t c :
       {0x09u, 0x0Du, 0x20u, 0x85u, 0xA0u, 0x1680u, 0x2000u, 0x200Au, 0x2028u, 0x2029u, 0x202Fu, 0x205Fu, 0x3000u}) {
    EXPECT_TRUE(is_white_space(c)) << static_cast<unsigned>(c);
  }
  for (char32_t c : {0x08u, 0x0Eu, 0x1Fu, 0x21u, 0x180Eu, 0x200Bu, 0xFEFFu, 0x10FFFFu}) {
    EXPECT_FALSE(is_white_space(c)) << static_cast<unsigned>(c);
  }
}

}  // namespace
}  // namespace velmora::core
