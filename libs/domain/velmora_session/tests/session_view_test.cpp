/*
 * Checks that a scrollback is read as valid text with a flag for a reached cap, and that session
 * summaries are ordered by the bytes of their ids.
 */
#include "velmora/session/session_view.hpp"

#include <gtest/gtest.h>

namespace velmora::session {
namespace {

TEST(ReadScrollback, DecodesLossilyAndReportsEitherCap) {
  struct Case {
    const char* name;
    std::size_t line_cap, byte_cap;
    std::string appended;
    std::string text;
    bool at_capacity;
  };
  const Case cases[] = {
      {"below both caps", 4, 64, "ok\n", "ok\n", false},
      {"invalid UTF-8 replaced", 4, 64,
       "a\xff"
       "b",
       "a\xEF\xBF\xBD"
       "b",
       false},
      {"line cap reached", 2, 64, "1\n2\n3\n", "2\n3\n", true},
      {"byte cap reached", 8, 4, "abcdef", "cdef", true},
      // A character the byte cap cut in two reads as one replacement.
      {"cut character", 8, 3, "x\xC3\xA9yz", "\xEF\xBF\xBDyz", true},
  };
  // For the cut character, "x\xC3\xA9yz" is five bytes and a cap of 3 keeps \xA9, y and z; the
  // lone \xA9 becomes \xEF\xBF\xBD.
  for (const auto& c : cases) {
    core::Scrollback sb(c.line_cap, c.byte_cap);
    sb.append(c.appended);
    const auto read = read_scrollback(sb);
    EXPECT_EQ(read.text, c.text) << c.name;
    EXPECT_EQ(read.at_capacity, c.at_capacity) << c.name;
    EXPECT_FALSE(read.from_api_session) << c.name;
  }
}

TEST(SortBySessionId, ComparesBytesWithPrefixFirst) {
  std::vector<SessionSummary> list(4);
  // Bytes compare as unsigned, so \xC3 sorts after "b"; as a signed char it would come first.
  const char* ids[] = {"b", "\xC3\xA9", "ab", "a"};
  for (std::size_t i = 0; i < 4; ++i) list[i].session_id = ids[i];
  sort_by_session_id(list);
  EXPECT_EQ(list[0].session_id, "a");
  EXPECT_EQ(list[1].session_id, "ab");
  EXPECT_EQ(list[2].session_id, "b");
  EXPECT_EQ(list[3].session_id, "\xC3\xA9");
}

}  // namespace
}  // namespace velmora::session
