#include "velmora/session/page_marks.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "velmora/testing/testing.hpp"

namespace velmora::session {
namespace {

using namespace std::chrono_literals;

PageOwner connection() { return std::make_shared<const char>('c'); }

using Clock = PageMarks::Clock;

// The drawing speed a page's reports show, and the allowance that follows
// from it: each case reports `reports` times, `every` apart, the page
// drawing `step` bytes between reports while `ahead` more than it drew was
// sent (0: it drew all it was sent).
TEST(PageMarks, HowFarASessionMayRunAheadFollowsThePagesRecentDrawing) {
  struct Phase {
    int reports;
    std::chrono::milliseconds every;
    std::uint64_t step;
    std::uint64_t ahead;
  };
  struct Case {
    const char* name;
    std::vector<Phase> phases;
    double rate;  // bytes per second, 0: not known
    std::size_t allowance;
  };
  const Case cases[] = {
      {"no report yet", {}, 0, k_page_drawn_behind},
      {"one report", {{1, 100ms, 0, 1 << 20}}, 0, k_page_drawn_behind},
      {"2 MB/s while behind", {{20, 100ms, 200'000, 1 << 20}}, 2e6, 200'000},
      {"reports closer than the shortest stretch", {{40, 5ms, 10'000, 1 << 20}}, 2e6, 200'000},
      // Drawing all it gets says how fast the output comes, not how fast it draws.
      {"keeping up with slow output", {{20, 100ms, 10'000, 0}}, 0, k_page_drawn_behind},
      {"slow page", {{20, 100ms, 5'000, 1 << 20}}, 50'000, k_page_ahead_floor},
      {"fast page", {{20, 100ms, 5'000'000, 1 << 30}}, 50e6, k_page_ahead_ceiling},
      {"slows down", {{20, 100ms, 800'000, 1 << 30}, {30, 100ms, 150'000, 1 << 30}}, 1.5e6, 150'000},
      {"speeds up", {{20, 100ms, 150'000, 1 << 30}, {30, 100ms, 500'000, 1 << 30}}, 5e6, 500'000},
      {"an idle spell between floods",
       {{10, 100ms, 300'000, 1 << 30}, {1, 10'000ms, 0, 0}, {3, 100ms, 300'000, 1 << 30}},
       3e6,
       300'000},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    DrawRate rate;
    auto at = Clock::time_point{} + 1h;
    std::uint64_t drawn = 0;
    for (const auto& phase : c.phases) {
      for (int i = 0; i < phase.reports; ++i) {
        at += phase.every;
        drawn += phase.step;
        rate.report(at, drawn, drawn + phase.ahead);
      }
    }
    EXPECT_NEAR(rate.bytes_per_second(), c.rate, c.rate * 0.03);
    const auto allowance = page_allowance(rate.bytes_per_second());
    EXPECT_NEAR(static_cast<double>(allowance), static_cast<double>(c.allowance),
                static_cast<double>(c.allowance) * 0.03);
  }
}

Clock::time_point g_now = Clock::time_point{} + 1h;
Clock::time_point fake_now() { return g_now; }

TEST(PageMarks, TheSlowestPageThatCountsSetsTheAllowance) {
  PageMarks marks(1h, &fake_now);
  EXPECT_EQ(marks.pace().allowance, k_page_drawn_behind) << "no page: as for a page not known yet";
  std::uint64_t sent = 1 << 30;
  marks.sent_to(sent);
  std::uint64_t fast = 0;
  std::uint64_t slow = 0;
  for (int i = 0; i < 20; ++i) {
    g_now += 100ms;
    fast += 400'000;
    slow += 200'000;
    ASSERT_TRUE(marks.drawn(nullptr, "slow", slow));
    ASSERT_TRUE(marks.drawn(nullptr, "fast", fast));
  }
  auto pace = marks.pace();
  EXPECT_EQ(pace.behind, sent - slow);
  EXPECT_NEAR(static_cast<double>(pace.allowance), 200'000, 2'000);
  // The slow page, drawn to the end, no longer sets the pace's distance but
  // still has its allowance counted; the fast one is the furthest behind.
  ASSERT_TRUE(marks.drawn(nullptr, "slow", sent));
  pace = marks.pace();
  EXPECT_EQ(pace.behind, sent - fast);
  EXPECT_NEAR(static_cast<double>(pace.allowance), 200'000, 2'000);
}

// Beside a page that has caught up, a page that takes long to catch up (a
// tab the browser throttles, drawing once a second) stops counting sooner
// than a page alone.
TEST(PageMarks, BesideAPageCaughtUpAPageSlowToCatchUpStopsCountingSooner) {
  const struct {
    const char* name;
    bool beside_one_caught_up;
    std::chrono::milliseconds behind_for;
    bool counts;
  } cases[] = {
      {"beside, caught up again soon", true, 400ms, true},
      {"beside, behind for longer", true, 600ms, false},
      {"alone, behind for longer", false, 600ms, true},
      {"alone, behind past the stall time", false, 2100ms, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    PageMarks marks(k_page_stalled, &fake_now);
    marks.sent_to(1'000'000);
    ASSERT_TRUE(marks.drawn(nullptr, "slow", 1'000'000));
    const std::uint64_t fast_at[] = {1'000'000, 1'500'000};
    if (c.beside_one_caught_up) {
      ASSERT_TRUE(marks.drawn(nullptr, "fast", fast_at[0]));
    }
    marks.sent_to(1'500'000);
    if (c.beside_one_caught_up) {
      ASSERT_TRUE(marks.drawn(nullptr, "fast", fast_at[1]));
    }
    g_now += c.behind_for;
    EXPECT_EQ(marks.behind(), c.counts ? 500'000u : 0u);
  }
}

TEST(PageMarks, TheSlowestPageThatReportsSetsHowFarBehind) {
  PageMarks marks(1h);
  marks.sent_to(1000);
  // Pages never heard of are not waited for.
  EXPECT_EQ(marks.behind(), 0U);
  ASSERT_TRUE(marks.drawn(nullptr, "window", 1000));
  ASSERT_TRUE(marks.drawn(nullptr, "served", 400));
  EXPECT_EQ(marks.behind(), 600U);
  marks.sent_to(1500);
  EXPECT_EQ(marks.behind(), 1100U);
  ASSERT_TRUE(marks.drawn(nullptr, "served", 1500));
  EXPECT_EQ(marks.behind(), 500U);
  ASSERT_TRUE(marks.drawn(nullptr, "window", 1500));
  EXPECT_EQ(marks.behind(), 0U);
}

TEST(PageMarks, AMarkPastWhatWasSentCountsAsAllDrawn) {
  // A page still reporting the count of a session's earlier run.
  PageMarks marks(1h);
  marks.sent_to(100);
  ASSERT_TRUE(marks.drawn(nullptr, "page", 90'000));
  EXPECT_EQ(marks.behind(), 0U);
  marks.sent_to(150);
  EXPECT_EQ(marks.behind(), 50U);
  ASSERT_TRUE(marks.drawn(nullptr, "page", 150));
  EXPECT_EQ(marks.behind(), 0U);
}

// The session read on while the pages were let go, and a replay gave a page
// more than the forwarder has sent since: the chunks it sends next are ones
// the page already has.
TEST(PageMarks, APageThatTookAReplayIsNotBehindWhatTheReplayGaveIt) {
  PageMarks marks(1h);
  marks.sent_to(100'000);
  marks.replayed_to(900'000);
  ASSERT_TRUE(marks.drawn(nullptr, "page", 900'000));
  marks.sent_to(500'000);
  EXPECT_EQ(marks.behind(), 0U);
  marks.sent_to(950'000);
  EXPECT_EQ(marks.behind(), 50'000U);
  // A mark past the replay is still from an earlier run.
  ASSERT_TRUE(marks.drawn(nullptr, "page", 5'000'000));
  marks.sent_to(1'000'000);
  EXPECT_EQ(marks.behind(), 50'000U);
  // A new run starts past what the replay gave out.
  marks.replayed_to(1'200'000);
  EXPECT_EQ(marks.start_run(), 1'200'000U);
}

TEST(PageMarks, ARunStartsWhereTheLastOneLeftOff) {
  PageMarks marks(1h);
  EXPECT_EQ(marks.start_run(), 0U);
  marks.sent_to(700);
  EXPECT_EQ(marks.start_run(), 700U);
  EXPECT_EQ(marks.run_start(), 700U);
}

// A page that has not caught up for the stall time while output waits for
// it (a frozen page, a page that reports a mark that does not move, or moves
// a byte at a time) is not waited for until it catches up.
TEST(PageMarks, APageThatDoesNotCatchUpStopsCountingUntilItDoes) {
  struct Case {
    const char* name;
    std::uint64_t (*report)(int turn);  // the mark reported on each turn; 0 turns: never reports again
  };
  const Case cases[] = {
      {"silent", nullptr},
      {"reports the start", [](int) -> std::uint64_t { return 0; }},
      {"creeps", [](int turn) -> std::uint64_t { return static_cast<std::uint64_t>(turn); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    PageMarks stalls_at_once(0ms);
    ASSERT_TRUE(stalls_at_once.drawn(nullptr, "page", 0));
    stalls_at_once.sent_to(k_page_drawn_behind);
    for (int turn = 1; turn <= 3; ++turn) {
      if (c.report) {
        ASSERT_TRUE(stalls_at_once.drawn(nullptr, "page", c.report(turn)));
      }
      EXPECT_EQ(stalls_at_once.behind(), 0U);
    }
    ASSERT_TRUE(stalls_at_once.drawn(nullptr, "page", k_page_drawn_behind - k_page_drawn_caught_up));
    EXPECT_EQ(stalls_at_once.behind(), k_page_drawn_caught_up) << "caught up, it counts again";

    PageMarks patient(1h);
    ASSERT_TRUE(patient.drawn(nullptr, "page", 0));
    patient.sent_to(k_page_drawn_behind);
    if (c.report) {
      ASSERT_TRUE(patient.drawn(nullptr, "page", c.report(1)));
    }
    EXPECT_GE(patient.behind(), k_page_drawn_behind - 1) << "waited for within the stall time";
  }
}

// With no page keeping up, one that still draws, however slowly, is waited
// for: the output does not run away from a page slower than it.
TEST(PageMarks, WithNoneKeepingUpThePageStillDrawingIsWaitedFor) {
  PageMarks marks(100ms);
  const std::uint64_t sent = 4 * k_page_drawn_behind;
  ASSERT_TRUE(marks.drawn(nullptr, "frozen", 0));
  ASSERT_TRUE(marks.drawn(nullptr, "slow", 0));
  marks.sent_to(sent);
  std::uint64_t mark = 0;
  // The frozen page no longer counts once the stall time has passed.
  ASSERT_TRUE(velmora::testing::eventually([&] {
    EXPECT_TRUE(marks.drawn(nullptr, "slow", ++mark));
    return marks.behind() < sent;
  }));
  EXPECT_EQ(marks.behind(), sent - mark) << "the slow page, far from caught up, still holds the output";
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
    const auto drawn = marks.drawn(nullptr, c.id, 0);
    EXPECT_EQ(drawn.has_value(), c.taken);
    if (!drawn) {
      EXPECT_EQ(drawn.error().message, "a page id is 1 to 64 characters");
    }
  }
}

TEST(PageMarks, APageIdBelongsToTheConnectionThatReportedItFirst) {
  PageMarks marks(1h);
  marks.sent_to(1000);
  auto honest = connection();
  auto liar = connection();
  ASSERT_TRUE(marks.drawn(honest, "page", 1000));
  const auto refused = marks.drawn(liar, "page", 0);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message, "page id page belongs to another page connection");
  EXPECT_FALSE(marks.drawn(nullptr, "page", 0)) << "nor can a caller without a connection";
  EXPECT_EQ(marks.behind(), 0U);
  EXPECT_TRUE(marks.drawn(honest, "page", 1000));
}

TEST(PageMarks, AConnectionReportsUnderABoundedNumberOfIds) {
  PageMarks marks(1h);
  marks.sent_to(10);
  auto honest = connection();
  ASSERT_TRUE(marks.drawn(honest, "honest", 10));
  auto liar = connection();
  std::size_t taken = 0;
  for (int i = 0; i < 100; ++i) {
    if (marks.drawn(liar, "liar" + std::to_string(i), 0)) ++taken;
  }
  EXPECT_EQ(taken, k_page_ids_per_owner);
  EXPECT_EQ(marks.pages(), k_page_ids_per_owner + 1) << "the honest page kept its marks";
  EXPECT_FALSE(marks.drawn(liar, "liar100", 0));
  EXPECT_EQ(marks.drawn(liar, "liar100", 0).error().message, "a page connection reports under at most 4 page ids");
}

TEST(PageMarks, AConnectionsMarksGoWhenItCloses) {
  PageMarks marks(1h);
  marks.sent_to(1000);
  auto page = connection();
  ASSERT_TRUE(marks.drawn(page, "page", 0));
  EXPECT_EQ(marks.behind(), 1000U);
  page.reset();
  EXPECT_EQ(marks.behind(), 0U);
  EXPECT_EQ(marks.pages(), 0U);
  auto next = connection();
  EXPECT_TRUE(marks.drawn(next, "page", 1000)) << "the id is free again";
}

TEST(PageMarks, APageThatDoesNotCountMakesRoomForANewOneFirst) {
  PageMarks marks(0ms);
  marks.sent_to(k_page_drawn_behind);
  ASSERT_TRUE(marks.drawn(nullptr, "stalled", 0));
  for (std::size_t i = 1; i < k_pages_per_session; ++i) {
    ASSERT_TRUE(marks.drawn(nullptr, "page" + std::to_string(i), k_page_drawn_behind - 1));
  }
  EXPECT_EQ(marks.behind(), 1U);
  ASSERT_TRUE(marks.drawn(nullptr, "one more", k_page_drawn_behind - 2));
  EXPECT_EQ(marks.pages(), k_pages_per_session);
  EXPECT_EQ(marks.behind(), 2U);
  EXPECT_TRUE(marks.drawn(nullptr, "stalled", 0)) << "it was the one let go, and comes back as new";
}

}  // namespace
}  // namespace velmora::session
