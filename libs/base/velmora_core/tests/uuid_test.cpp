/*
 * Checks that new_uuid_v4 gives distinct lower-case version 4 ids, and that is_uuid takes the
 * 36-character hyphenated form in either letter case and refuses other spellings.
 */
#include "velmora/core/uuid.hpp"

#include <gtest/gtest.h>

#include <set>

namespace velmora::core {
namespace {

TEST(Uuid, NewIdsAreLowerCaseVersionFourAndDistinct) {
  std::set<std::string> seen;
  for (int i = 0; i < 200; ++i) {
    const std::string id = new_uuid_v4();
    // ASSERT ends the test on a malformed id, since the fixed positions 14 and 19 read below need
    // the full hyphenated form.
    ASSERT_TRUE(is_uuid(id)) << id;
    EXPECT_EQ(id[14], '4') << id;                                                    // version
    EXPECT_NE(std::string_view("89ab").find(id[19]), std::string_view::npos) << id;  // variant
    EXPECT_EQ(id.find_first_of("ABCDEF"), std::string::npos) << id;
    seen.insert(id);
  }
  // A repeated id would collapse in the set and leave fewer than 200 entries.
  EXPECT_EQ(seen.size(), 200u);
}

TEST(Uuid, RecognisesOnlyTheHyphenatedForm) {
  struct Case {
    const char* text;
    bool is_uuid;
  };
  const Case cases[] = {
      {"0f8fad5b-d9cb-469f-a165-70867728950e", true},  {"0F8FAD5B-D9CB-469F-A165-70867728950E", true},
      {"00000000-0000-0000-0000-000000000000", true},  {"", false},
      {"0f8fad5bd9cb469fa16570867728950e", false},     {"{0f8fad5b-d9cb-469f-a165-70867728950e}", false},
      {"0f8fad5b-d9cb-469f-a165-70867728950", false},  {"0f8fad5b-d9cb-469f-a165-70867728950e0", false},
      {"0f8fad5b_d9cb-469f-a165-70867728950e", false}, {"0f8fad5b-d9cb-469f-a165-70867728950g", false},
      {"0f8fad5-bd9cb-469f-a165-70867728950e", false}, {"urn:uuid:0f8fad5b-d9cb-469f-a165-7086", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_uuid(c.text), c.is_uuid) << c.text;
}

}  // namespace
}  // namespace velmora::core
