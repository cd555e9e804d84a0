/*
 * Checks the two steps taken before a chat code block is saved: turning a suggested name into a
 * usable file name, and refusing the save when the feature is off or the text is too large. Both
 * are plain functions without shared state, so the tests are tables and direct calls.
 */
#include <gtest/gtest.h>

#include <string>

#include "velmora/chat/snippets.hpp"

namespace velmora::chat {
namespace {

TEST(SnippetNames, SuggestionsBecomeSafeFileNames) {
  const std::string seventy(70, 'a');
  // Names are cut to 64 characters, not bytes: the case starting with a two-byte accented letter
  // keeps it plus 63 more. Trailing dots go before the cut, so 63 letters and ". b" still end in a
  // dot.
  struct Case {
    std::string suggested;
    std::string expected;
  } cases[] = {
      {"show_version.txt", "show_version.txt"},
      {"../../etc/passwd", "passwd"},
      {"a\\b\\c.conf", "c.conf"},
      {"folder/", "snippet.txt"},
      {"what?<is>:this|\"*.sh", "whatisthis.sh"},
      {"tab\there\x7f.txt", "tabhere.txt"},
      {"con", "snippet.txt"},
      {"Com3.txt", "snippet.txt"},
      {"lpt9.log", "snippet.txt"},
      {"NUL", "snippet.txt"},
      {"COM10.txt", "COM10.txt"},
      {"COM0", "COM0"},
      {"CONSOLE.txt", "CONSOLE.txt"},
      {seventy, std::string(64, 'a')},
      {std::string(63, 'a') + ". b", std::string(63, 'a') + "."},
      {"...", "snippet.txt"},
      {" . . ", "snippet.txt"},
      {"???", "snippet.txt"},
      {".bashrc", "bashrc"},
      {". hidden", " hidden"},
      {"  name.txt  ", "name.txt"},
      {"caf\u00e9-r\u00e9sum\u00e9.txt", "caf\u00e9-r\u00e9sum\u00e9.txt"},
      {std::string(70, 'a').replace(0, 2, "\u00e9"), "\u00e9" + std::string(63, 'a')},
      {"", "snippet.txt"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.suggested);
    EXPECT_EQ(sanitize_file_name(c.suggested), c.expected);
  }
}

TEST(SnippetChecks, SwitchAndSizeLimit) {
  // The limit itself is allowed and one byte more is refused.
  const std::string at_limit(k_max_snippet_bytes, 'x');
  const std::string over(k_max_snippet_bytes + 1, 'x');
  EXPECT_TRUE(check_snippet(true, at_limit));
  EXPECT_TRUE(check_snippet(true, ""));
  auto big = check_snippet(true, over);
  ASSERT_FALSE(big);
  EXPECT_EQ(big.error().message, "This code block is too large to save (4 MiB limit).");
  // An empty text passes the size check, so the switch alone causes this refusal.
  auto off = check_snippet(false, "");
  ASSERT_FALSE(off);
  EXPECT_EQ(off.error().message,
            "Saving chat code blocks is turned off \u2014 enable it in Settings \u2192 Agent Chat.");
}

}  // namespace
}  // namespace velmora::chat
