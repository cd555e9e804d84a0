/*
 * Runs run_pty_forwarder between an EchoSession and a recorded page, and compares the events the
 * page gets with what the session produced. Output travels from the session's output receiver
 * through the forwarder to the emit callback, and the state receiver tells it that the session has
 * ended and why. The later tests add a PageFlow: a page that lags, by its backlog or by the marks
 * it reports as drawn, makes the forwarder hold the session's OutputPace until the page catches up
 * or stops counting. Subscriptions have to exist before the first echo, because a receiver gets
 * nothing sent earlier.
 */
#include "velmora/session/output_forwarder.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "velmora/runtime/runtime.hpp"
#include "velmora/runtime/task.hpp"
#include "velmora/session/echo_session.hpp"

namespace velmora::session {
namespace {

namespace asio = boost::asio;

// What the page would have received, as "kind payload" lines.
struct Page {
  // count() and the emit callback take this lock; the tests read the vectors directly only once
  // the forwarder has ended.
  std::mutex mutex;
  std::vector<std::string> events;
  // Skipped and closed events add nothing here, so an index into ends does not match one into
  // events.
  std::vector<std::uint64_t> ends;  // each output event's mark
  std::size_t count() {
    std::lock_guard lock(mutex);
    return events.size();
  }
  PtyEmit emit() {
    // The callback keeps a pointer to this Page, so the page must outlive the forwarder it is
    // given to.
    return [this](const PtyEvent& event) -> Result<void> {
      std::lock_guard lock(mutex);
      if (const auto* data = std::get_if<SessionData>(&event)) {
        events.push_back("output " + data->session_id + " " + data->data_b64);
        ends.push_back(data->end);
      } else if (const auto* skipped = std::get_if<SessionSkipped>(&event)) {
        events.push_back("skipped " + skipped->session_id);
      } else {
        // std::get throws if yet another kind of event turns up, so a new one cannot pass
        // unrecorded.
        const auto& closed = std::get<SessionClosed>(event);
        events.push_back("closed " + closed.session_id + " " + closed.reason);
      }
      return {};
    };
  }
};

// Starts the forwarder, runs `script` beside it, then waits for it to end.
void forward(std::shared_ptr<EchoSession>& session, Page& page,
             const std::function<void(std::shared_ptr<EchoSession>&)>& before,
             const std::function<asio::awaitable<void>(std::shared_ptr<EchoSession>&)>& after, PageFlow flow = {}) {
  runtime::block_on([&]() -> asio::awaitable<void> {
    auto ex = co_await asio::this_coro::executor;
    // Subscribed before `before` runs, so what that step echoes is waiting in the receiver when
    // the forwarder starts.
    auto output = session->subscribe_output();
    auto state = session->subscribe_state();
    before(session);
    auto task = runtime::spawn(ex, run_pty_forwarder(std::move(output), std::move(state), "s1", page.emit(), flow));
    // The session is passed by reference so that a script can drop the caller's own pointer. This
    // script, or `before`, has to end the session, or the join below never returns.
    co_await after(session);
    co_await task.join();
  }());
}

TEST(PtyForwarder, ChunksAsReadThenTheRemoteClose) {
  auto session = std::make_shared<EchoSession>();
  Page page;
  forward(
      session, page, [](auto&) {},
      [](auto& s) -> asio::awaitable<void> {
        (void)s->echo("a");
        (void)s->echo("ab");
        (void)s->echo("abc");
        s->end_remotely("remote closed the channel");
        co_return;
      });
  // The payload is base64 without padding. Chunks of one, two and three bytes cover each possible
  // remainder: "a" gives YQ, "ab" gives YWI and "abc" gives YWJj.
  const std::vector<std::string> want = {
      "output s1 YQ",
      "output s1 YWI",
      "output s1 YWJj",
      "closed s1 remote closed the channel",
  };
  EXPECT_EQ(page.events, want);
}

TEST(PtyForwarder, ASessionClosedBeforeTheStartIsDrainedWithoutWaiting) {
  auto session = std::make_shared<EchoSession>();
  Page page;
  forward(
      session, page,
      [](auto& s) {
        (void)s->echo("bye\r\n");
        // The state is already closed when the forwarder starts, and no later change will come to
        // wake it. It must look at the current state and still send the output that is waiting.
        s->end_remotely("remote closed the channel");
      },
      [](auto&) -> asio::awaitable<void> { co_return; });
  const std::vector<std::string> want = {"output s1 YnllDQo", "closed s1 remote closed the channel"};
  EXPECT_EQ(page.events, want);
}

TEST(PtyForwarder, ASessionWhoseConnectionFailedIsAnnouncedWithTheFailure) {
  auto session = std::make_shared<EchoSession>();
  Page page;
  forward(
      session, page, [](auto&) {},
      [](auto& s) -> asio::awaitable<void> {
        (void)s->echo("R1#");
        // The failure text is passed on word for word as the reason of the closed event.
        s->end_by_failure("keepalive timeout: no answer from the server");
        co_return;
      });
  const std::vector<std::string> want = {"output s1 UjEj", "closed s1 keepalive timeout: no answer from the server"};
  EXPECT_EQ(page.events, want);
}

TEST(PtyForwarder, AUsersCloseGivesNoClosedEvent) {
  auto session = std::make_shared<EchoSession>();
  Page page;
  forward(
      session, page, [](auto&) {},
      [](auto& s) -> asio::awaitable<void> {
        (void)s->echo("x");
        // A close by the user sends no closed event, yet the chunk echoed before it must still
        // arrive.
        s->close_now();
        co_return;
      });
  const std::vector<std::string> want = {"output s1 eA"};
  EXPECT_EQ(page.events, want);
}

TEST(PtyForwarder, ASessionDroppedWholeIsTornDown) {
  auto session = std::make_shared<EchoSession>();
  Page page;
  forward(
      session, page, [](auto&) {},
      [](auto& s) -> asio::awaitable<void> {
        (void)s->echo("last");
        // This drops the only strong reference, so the session is destroyed while its forwarder
        // still has work to do. That is possible because the forwarder holds receivers and not the
        // session. The chunk already echoed is delivered before the closed event.
        s.reset();
        co_return;
      });
  const std::vector<std::string> want = {"output s1 bGFzdA", "closed s1 session torn down"};
  EXPECT_EQ(page.events, want);
}

TEST(PtyForwarder, ALaggingForwarderSkipsToTheOldestChunkHeldAndSaysSo) {
  auto session = std::make_shared<EchoSession>();
  Page page;
  std::string all;
  forward(
      session, page,
      [&](auto& s) {
        // Each chunk is one byte, so chunk counts and byte marks can be compared directly. The
        // three echoes beyond the receiver's capacity push out the first three chunks.
        for (std::size_t i = 0; i < k_output_capacity + 3; ++i) {
          (void)s->echo("z");
          all += "z";
        }
      },
      [](auto& s) -> asio::awaitable<void> {
        // Before the forwarder reads anything: the end drains past the lag.
        s->end_remotely("remote closed the channel");
        co_return;
      },
      {.scrollback = session->scrollback()});
  // One skipped event, k_output_capacity outputs and one closed event.
  ASSERT_EQ(page.events.size(), k_output_capacity + 2);
  EXPECT_EQ(page.events.front(), "skipped s1") << "the pages are told before the chunks after the lag";
  EXPECT_EQ(page.events.back(), "closed s1 remote closed the channel");
  ASSERT_EQ(page.ends.size(), k_output_capacity);
  // Three bytes were lost, so the first chunk sent is byte 4 and ends at mark 4.
  EXPECT_EQ(page.ends.front(), 4u) << "the skipped bytes count in each chunk's mark";
  EXPECT_EQ(page.ends.back(), k_output_capacity + 3);
  const auto kept = session->scrollback()->snapshot();
  EXPECT_EQ(std::string(kept.begin(), kept.end()), all) << "the skipped chunks stay in the scrollback";
}

// The forwarder of `session` to `page`, on the caller's executor.
asio::awaitable<runtime::TaskHandle<void>> start_forwarder(EchoSession& session, Page& page, PageFlow flow) {
  auto ex = co_await asio::this_coro::executor;
  // Both subscriptions are made while these arguments are evaluated, so output echoed once this
  // returns is not missed.
  co_return runtime::spawn(ex, run_pty_forwarder(session.subscribe_output(), session.subscribe_state(), "s1",
                                                 page.emit(), std::move(flow)));
}

// Waits, a bounded number of times, until `done` holds.
asio::awaitable<bool> until(const std::function<bool()>& done) {
  asio::steady_timer timer(co_await asio::this_coro::executor);
  // The condition is tested before the timer is set, so one that already holds costs no wait. With
  // 1 ms between tries, giving up takes about ten seconds or more.
  for (int tries = 0; tries < 10'000; ++tries) {
    if (done()) co_return true;
    timer.expires_after(std::chrono::milliseconds(1));
    // Suspending here, rather than blocking the thread, lets a forwarder on the same executor run.
    co_await timer.async_wait(asio::use_awaitable);
  }
  // The ASSERT macros leave with a plain return, which a coroutine does not allow. The failure is
  // recorded here instead, and callers leave with co_return on false.
  ADD_FAILURE() << "the state never came";
  co_return false;
}

TEST(PtyForwarder, APageBehindHoldsTheSessionUntilItCatchesUp) {
  auto session = std::make_shared<EchoSession>();
  auto pace = std::make_shared<OutputPace>();
  std::atomic<std::size_t> backlog = 0;
  Page page;
  runtime::block_on([&]() -> asio::awaitable<void> {
    auto ex = co_await asio::this_coro::executor;
    // Only the backlog is measured here; no marks are set, so what the page has drawn plays no
    // part.
    PageFlow flow{.backlog = [&] { return backlog.load(); }, .pace = pace};
    auto task = runtime::spawn(ex, run_pty_forwarder(session->subscribe_output(), session->subscribe_state(), "s1",
                                                     page.emit(), flow));
    (void)session->echo("a");
    if (!co_await until([&] { return page.count() == 1; })) co_return;
    EXPECT_FALSE(pace->holding());
    // Reaching k_page_behind exactly is enough to be behind, so "b" makes the forwarder hold the
    // session instead of being sent.
    backlog = k_page_behind;
    (void)session->echo("b");
    if (!co_await until([&] { return pace->holding(); })) co_return;
    (void)session->echo("c");
    EXPECT_EQ(page.count(), 1u) << "nothing more goes to a page that is behind";
    // One below the lower mark, k_page_caught_up, ends the hold and lets both "b" and "c" go.
    // Separate marks for holding and releasing keep a backlog near one limit from switching the
    // hold on and off.
    backlog = k_page_caught_up - 1;
    if (!co_await until([&] { return page.count() == 3; })) co_return;
    EXPECT_FALSE(pace->holding());
    session->end_remotely("remote closed the channel");
    co_await task.join();
  }());
  const std::vector<std::string> want = {"output s1 YQ", "output s1 Yg", "output s1 Yw",
                                         "closed s1 remote closed the channel"};
  EXPECT_EQ(page.events, want);
  // This hold has no effect, because the pace is closed once its forwarder ends. Otherwise a
  // reader could be left waiting for a release that nobody gives.
  pace->hold();
  EXPECT_FALSE(pace->holding()) << "an ended forwarder holds nothing";
}

TEST(PtyForwarder, APageThatTakesNothingIsNotWaitedForAndWhatItMissesIsSkipped) {
  auto session = std::make_shared<EchoSession>();
  auto pace = std::make_shared<OutputPace>();
  // The page is far behind from the start, so not even "first" is sent to it.
  std::atomic<std::size_t> backlog = 2 * k_page_behind;
  Page page;
  runtime::block_on([&]() -> asio::awaitable<void> {
    auto ex = co_await asio::this_coro::executor;
    // The short stall time lets the wait for this page run out within the test.
    PageFlow flow{
        .backlog = [&] { return backlog.load(); }, .pace = pace, .stalled_after = std::chrono::milliseconds(20)};
    auto task = runtime::spawn(ex, run_pty_forwarder(session->subscribe_output(), session->subscribe_state(), "s1",
                                                     page.emit(), flow));
    (void)session->echo("first");
    if (!co_await until([&] { return pace->holding(); })) co_return;
    // Stalled: the session reads on, into the scrollback.
    if (!co_await until([&] { return !pace->holding(); })) co_return;
    // With "first" that makes k_output_capacity + 5 chunks for a receiver that keeps
    // k_output_capacity, so "first" and four of the z chunks are lost.
    for (std::size_t i = 0; i < k_output_capacity + 4; ++i) (void)session->echo("z");
    // Taking again, though still behind: the session waits for it again.
    backlog = 2 * k_page_behind - 1;
    if (!co_await until([&] { return pace->holding(); })) co_return;
    EXPECT_EQ(page.count(), 0u);
    backlog = 0;
    // One skipped event, then the k_output_capacity chunks the receiver still had.
    if (!co_await until([&] { return page.count() == k_output_capacity + 1; })) co_return;
    session->end_remotely("remote closed the channel");
    co_await task.join();
  }());
  ASSERT_EQ(page.events.size(), k_output_capacity + 2);
  EXPECT_EQ(page.events.front(), "skipped s1");
  EXPECT_EQ(page.events[1], "output s1 eg") << "the oldest chunks were skipped";
  const auto kept = session->scrollback()->snapshot();
  EXPECT_EQ(std::string(kept.begin(), kept.end()), "first" + std::string(k_output_capacity + 4, 'z'));
}

TEST(PtyForwarder, APageThatDrawsSlowlyHoldsTheSessionUntilItHasDrawnEnough) {
  auto session = std::make_shared<EchoSession>();
  auto pace = std::make_shared<OutputPace>();
  // With an hour of stall time the page keeps counting throughout, so only its drawing can end the
  // hold.
  auto marks = std::make_shared<PageMarks>(std::chrono::hours(1));
  // The page has to report once before the output starts, since pages never heard of are not
  // waited for.
  ASSERT_TRUE(marks->drawn(nullptr, "page", 0));
  Page page;
  // One chunk as large as the whole allowance of a page whose drawing speed is not known yet. It
  // is sent because nothing was undrawn before it, and it leaves the page exactly at the limit.
  const std::string flood(k_page_drawn_behind, 'y');
  runtime::block_on([&]() -> asio::awaitable<void> {
    PageFlow flow{.pace = pace, .drawn = marks};
    auto task = co_await start_forwarder(*session, page, flow);
    (void)session->echo(flood);
    if (!co_await until([&] { return page.count() == 1; })) co_return;
    (void)session->echo("b");
    if (!co_await until([&] { return pace->holding(); })) co_return;
    EXPECT_EQ(page.count(), 1u) << "nothing more goes while the page has too much to draw";
    // Drawing, but not yet down to the low mark: still held.
    EXPECT_TRUE(marks->drawn(nullptr, "page", k_page_drawn_behind - k_page_drawn_caught_up));
    (void)session->echo("c");
    // Of the flood, exactly k_page_drawn_caught_up bytes are still undrawn, and the low mark
    // itself is not low enough.
    EXPECT_TRUE(pace->holding());
    EXPECT_EQ(page.count(), 1u);
    // One byte more leaves k_page_drawn_caught_up - 1 undrawn, which ends the hold and sends "b"
    // and "c".
    EXPECT_TRUE(marks->drawn(nullptr, "page", k_page_drawn_behind - k_page_drawn_caught_up + 1));
    if (!co_await until([&] { return page.count() == 3; })) co_return;
    EXPECT_FALSE(pace->holding());
    session->end_remotely("remote closed the channel");
    co_await task.join();
  }());
  const std::vector<std::uint64_t> ends = {k_page_drawn_behind, k_page_drawn_behind + 1, k_page_drawn_behind + 2};
  EXPECT_EQ(page.ends, ends) << "each chunk carries the count of output up to its end";
}

// Output the session holds back unread (an SSH library's buffer) reaches
// the page first once released: a page that has drawn enough for it to fit
// beside what is left lets the session go, and what is still held just
// after a release (the session reads it soon after) does not hold it again.
TEST(PtyForwarder, WhatTheSessionHoldsBackCountsWhenThePageCatchesUp) {
  // In the first case half the allowance is left to draw and 0.45 of it is held back, 0.95
  // together, which fits. In the second only 0.01 is left to draw, so the page counts as caught up
  // although four whole allowances are held back.
  struct Case {
    const char* name;
    double drawn;  // of the allowance
    double held;   // of the allowance
  } const cases[] = {
      {"what is held fits beside what is left to draw", 0.5, 0.45},
      {"caught up while much is held", 0.99, 4.0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto session = std::make_shared<EchoSession>();
    auto pace = std::make_shared<OutputPace>();
    std::atomic<std::size_t> held = 0;
    // The pace learns through this callback how much the session holds back, so the test can set
    // an amount without a real SSH library.
    pace->count_held([&] { return held.load(); });
    auto marks = std::make_shared<PageMarks>(std::chrono::hours(1));
    ASSERT_TRUE(marks->drawn(nullptr, "page", 0));
    // One report gives no drawing speed, so this is the starting allowance, k_page_drawn_behind,
    // and the first echo fills it exactly.
    const auto allowance = marks->pace().allowance;
    Page page;
    runtime::block_on([&]() -> asio::awaitable<void> {
      PageFlow flow{.pace = pace, .drawn = marks};
      auto task = co_await start_forwarder(*session, page, flow);
      (void)session->echo(std::string(allowance, 'y'));
      if (!co_await until([&] { return page.count() == 1; })) co_return;
      (void)session->echo("b");
      if (!co_await until([&] { return pace->holding(); })) co_return;
      // Set before the page reports, so a check made after the report already sees the held bytes.
      held = static_cast<std::size_t>(c.held * static_cast<double>(allowance));
      EXPECT_TRUE(marks->drawn(nullptr, "page", static_cast<std::uint64_t>(c.drawn * static_cast<double>(allowance))));
      if (!co_await until([&] { return page.count() == 2; })) co_return;
      // held is not lowered after the release, so in the second case the session stays free with
      // four allowances still counted.
      EXPECT_FALSE(pace->holding());
      session->end_remotely("remote closed the channel");
      co_await task.join();
    }());
  }
}

TEST(PtyForwarder, APageThatFallsSilentDoesNotHoldTheSession) {
  auto session = std::make_shared<EchoSession>();
  auto pace = std::make_shared<OutputPace>();
  // A stall time of zero stops counting the page as soon as it has output left to draw.
  auto marks = std::make_shared<PageMarks>(std::chrono::milliseconds(0));
  ASSERT_TRUE(marks->drawn(nullptr, "closed tab", 0));
  Page page;
  runtime::block_on([&]() -> asio::awaitable<void> {
    PageFlow flow{.pace = pace, .drawn = marks};
    auto task = co_await start_forwarder(*session, page, flow);
    // Each chunk alone fills the allowance, so a page that still counted would hold the session at
    // the second one.
    for (int i = 0; i < 4; ++i) (void)session->echo(std::string(k_page_drawn_behind, 'x'));
    if (!co_await until([&] { return page.count() == 4; })) co_return;
    EXPECT_FALSE(pace->holding());
    session->end_remotely("remote closed the channel");
    co_await task.join();
  }());
  EXPECT_EQ(page.ends.back(), 4 * k_page_drawn_behind);
}

}  // namespace
}  // namespace velmora::session
