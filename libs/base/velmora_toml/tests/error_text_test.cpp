/*
 * Checks the text built for a TOML error, from a message with optional source text, byte range and
 * key path. The first test feeds hand-picked ranges straight to error_text_form and compares the
 * whole output, the second leaves out the text, the range or both, and the third takes a real
 * error from parse and renders it through text_form.
 */
#include "velmora/toml/error_text.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "velmora/toml/parser.hpp"

namespace velmora::toml {
namespace {

TEST(ErrorText, PositionedForm) {
  struct Case {
    const char* name;
    std::string text;
    // Byte offsets with the end excluded: {20, 24} skips the 11 and 9 bytes of the first two lines
    // and marks the four letters of `zone`.
    SourceRange range;
    std::string expected;
  };
  std::string ten_lines;
  for (int i = 1; i <= 9; ++i) ten_lines += "k" + std::to_string(i) + " = 1\n";
  ten_lines += "zone = 1\n";
  const Case cases[] = {
      {"unknown key on line 3",
       "[[device]]\nid = \"a\"\nzone = 1\n",
       {20, 24},
       "TOML parse error at line 3, column 1\n"
       "  |\n"
       "3 | zone = 1\n"
       "  | ^^^^\n"
       "MSG\n"},
      {"line 10 widens the gutter",
       ten_lines,
       {ten_lines.size() - 9, ten_lines.size() - 5},
       "TOML parse error at line 10, column 1\n"
       "   |\n"
       "10 | zone = 1\n"
       "   | ^^^^\n"
       "MSG\n"},
      {"column counts characters, not bytes",
       "n = \"\xC3\xA9\xE2\x9C\x93\" x\n",
       {12, 13},
       "TOML parse error at line 1, column 10\n"
       "  |\n"
       "1 | n = \"\xC3\xA9\xE2\x9C\x93\" x\n"
       "  |          ^\n"
       "MSG\n"},
      {"marker stops at the end of the line",
       "a = [\n1]\n",
       {4, 9},
       "TOML parse error at line 1, column 5\n"
       "  |\n"
       "1 | a = [\n"
       "  |     ^\n"
       "MSG\n"},
      {"empty range still gets one marker",
       "a = \n",
       {4, 4},
       "TOML parse error at line 1, column 5\n"
       "  |\n"
       "1 | a = \n"
       "  |     ^\n"
       "MSG\n"},
      {"error at the end of the text",
       "a = 1\nb =",
       {9, 9},
       "TOML parse error at line 2, column 4\n"
       "  |\n"
       "2 | b =\n"
       "  |    ^\n"
       "MSG\n"},
      {"carriage return is not shown",
       "a = 1\r\nbad\r\n",
       {7, 10},
       "TOML parse error at line 2, column 1\n"
       "  |\n"
       "2 | bad\n"
       "  | ^^^\n"
       "MSG\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(error_text_form("MSG", c.text, c.range), c.expected);
  }
}

// A position needs both the text and the range, so having just one of them gives the plain
// message. The key path follows on its own line, joined with dots, and is left out when no keys
// are passed.
TEST(ErrorText, WithoutPositionShowsMessageAndKeyPath) {
  const std::vector<std::string> keys = {"auth", "lab"};
  EXPECT_EQ(error_text_form("missing field `secret`", std::nullopt, std::nullopt, keys),
            "missing field `secret`\nin `auth.lab`\n");
  EXPECT_EQ(error_text_form("missing field `secret`", "text", std::nullopt, keys),
            "missing field `secret`\nin `auth.lab`\n");
  EXPECT_EQ(error_text_form("boom", std::nullopt, SourceRange{0, 1}), "boom\n");
}

TEST(ErrorText, ParseErrorsRenderInTheSameForm) {
  const std::string text = "[[device]]\nid = \"a\"\nid = \"b\"\n";
  auto doc = parse(text);
  ASSERT_FALSE(doc);
  EXPECT_EQ(doc.error().text_form(text),
            "TOML parse error at line 3, column 1\n"
            "  |\n"
            "3 | id = \"b\"\n"
            "  | ^^\n"
            "duplicate key `id` in table `device`\n");
}

}  // namespace
}  // namespace velmora::toml
