/*
 * Runs append_string_escape over a table of characters, each with its expected escape in lower and
 * upper hex case; the two differ only where the code has a hex letter, as in 1b.
 */
#include "velmora/core/escape.hpp"

#include <gtest/gtest.h>

#include <string>

namespace velmora::core {
namespace {

TEST(StringEscape, ShortFormsAndHexInEitherCase) {
  const struct {
    unsigned char c;
    const char* lower;
    const char* upper;
  } cases[] = {
      {'"', "\\\"", "\\\""},        {'\\', "\\\\", "\\\\"},       {'\b', "\\b", "\\b"}, {'\t', "\\t", "\\t"},
      {'\n', "\\n", "\\n"},         {'\f', "\\f", "\\f"},         {'\r', "\\r", "\\r"}, {0x00, "\\u0000", "\\u0000"},
      {0x1b, "\\u001b", "\\u001B"}, {0x7f, "\\u007f", "\\u007F"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.c));
    // The leading x must survive, since the function appends.
    std::string lower = "x";
    append_string_escape(lower, c.c, HexCase::lower);
    EXPECT_EQ(lower, std::string("x") + c.lower);
    std::string upper;
    append_string_escape(upper, c.c, HexCase::upper);
    EXPECT_EQ(upper, c.upper);
  }
}

}  // namespace
}  // namespace velmora::core
