#include "velmora/session/page_marks.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <string>

namespace velmora::session {
namespace {

using namespace std::chrono_literals;

TEST(PageMarks, TheSlowestPageThatReportsSetsHowFarBehind) {
  PageMarks marks(1h);
  EXPECT_EQ(marks.sent(1000), 1000U);
  // Pages never heard of are not waited for.
  EXPECT_EQ(marks.behind(), 0U);
  ASSERT_TRUE(marks.drawn("window", 1000));
  ASSERT_TRUE(marks.drawn("served", 400));
  EXPECT_EQ(marks.behind(), 600U);
  EXPECT_EQ(marks.sent(500), 1500U);
  EXPECT_EQ(marks.behind(), 1100U);
  ASSERT_TRUE(marks.drawn("served", 1500));
  EXPECT_EQ(marks.behind(), 500U);
  ASSERT_TRUE(marks.drawn("window", 1500));
  EXPECT_EQ(marks.behind(), 0U);
}

TEST(PageMarks, AMarkPastWhatWasSentCountsAsAllDrawn) {
  // A page still reporting the count of a session's earlier run.
  PageMarks marks(1h);
  marks.sent(100);
  ASSERT_TRUE(marks.drawn("page", 90'000));
  EXPECT_EQ(marks.behind(), 0U);
  marks.sent(50);
  EXPECT_EQ(marks.behind(), 50U);
  ASSERT_TRUE(marks.drawn("page", 150));
  EXPECT_EQ(marks.behind(), 0U);
}

TEST(PageMarks, APageWithOutputWaitingThatFallsSilentIsNotWaitedFor) {
  PageMarks silent_at_once(0ms);
  ASSERT_TRUE(silent_at_once.drawn("gone", 0));
  silent_at_once.sent(4096);
  EXPECT_EQ(silent_at_once.behind(), 0U);
  PageMarks patient(1h);
  ASSERT_TRUE(patient.drawn("slow", 0));
  patient.sent(4096);
  EXPECT_EQ(patient.behind(), 4096U);
}

// The limit counts characters, whatever bytes each takes.
TEST(PageMarks, RefusesPageIdsOutsideItsBounds) {
  const auto times = [](std::string_view piece, std::size_t n) {
    std::string out;
    for (std::size_t i = 0; i < n; ++i) out += piece;
    return out;
  };
  struct Case {
    std::string id;
    bool taken;
  } const cases[] = {
      {"", false},
      {times("p", k_page_id_limit), true},
      {times("p", k_page_id_limit + 1), false},
      {times("\u00e9", 40), true},
      {times("\u00e9", k_page_id_limit), true},
      {times("\u00e9", k_page_id_limit + 1), false},
      {times("\U0001F600", k_page_id_limit), true},
      {times("\U0001F600", k_page_id_limit + 1), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.id);
    PageMarks marks;
    const auto drawn = marks.drawn(c.id, 0);
    EXPECT_EQ(drawn.has_value(), c.taken);
    if (!drawn) {
      EXPECT_EQ(drawn.error().message, "a page id is 1 to 64 characters");
    }
  }
}

TEST(PageMarks, ThePageHeardFromLongestAgoMakesRoomForANewOne) {
  PageMarks marks(1h);
  marks.sent(10);
  ASSERT_TRUE(marks.drawn("first", 0));
  for (std::size_t i = 1; i < k_pages_per_session; ++i) ASSERT_TRUE(marks.drawn("page" + std::to_string(i), 10));
  EXPECT_EQ(marks.behind(), 10U);
  ASSERT_TRUE(marks.drawn("one more", 10));
  EXPECT_EQ(marks.pages(), k_pages_per_session);
  EXPECT_EQ(marks.behind(), 0U);
}

}  // namespace
}  // namespace velmora::session
