/*
 * Checks what a task's handle reports when the task returns, throws, is aborted or loses its
 * runtime. Tests whose body runs inside block_on keep all coroutines on one thread and step them
 * with yield, while those with a Runtime use a oneshot where they must know how far the task has
 * come. An abort takes effect at a suspension point, so a task that disables cancellation runs on,
 * and a bounded wait on its handle then answers false without ending it.
 */
#include "test_support.hpp"

#include "velmora/runtime/channel.hpp"
#include "velmora/runtime/oneshot.hpp"
#include "velmora/runtime/task.hpp"

#include <boost/asio/cancellation_state.hpp>
#include <boost/asio/steady_timer.hpp>

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

namespace velmora::runtime {
namespace {

using namespace test;

TEST(Task, JoinGivesTheValueOrTheFailure) {
  Runtime rt(2);
  auto ok = spawn(rt.executor(), task([]() -> asio::awaitable<int> { co_return 42; }));
  auto bad = spawn(rt.executor(), task([]() -> asio::awaitable<int> {
                     throw std::runtime_error("the device is gone");
                     // Never reached, but needed: without a coroutine keyword in its body the
                     // lambda would be a plain function that throws when called, not a coroutine.
                     co_return 0;
                   }));
  EXPECT_EQ(finish(ok), 42);
  EXPECT_TRUE(ok.is_finished());
  EXPECT_EQ(finish(bad), std::unexpected(TaskError{TaskError::Kind::failed, "the device is gone"}));

  // The value can be taken once.
  auto again = block_on(ok.join());
  ASSERT_FALSE(again);
  // A second join reports failed, not aborted, although the task itself succeeded.
  EXPECT_EQ(again.error().kind, TaskError::Kind::failed);
}

TEST(Task, AbortedTaskStopsAtItsNextSuspension) {
  // One thread, so every step below happens in a fixed order.
  block_on(task([]() -> asio::awaitable<void> {
    auto ex = co_await asio::this_coro::executor;
    auto [tx, rx] = unbounded_channel<int>();
    int received = 0;
    // The receiver moves into the closure and so belongs to the task. When the task is destroyed
    // the channel closes, which the last checks of this test rely on.
    auto consumer = spawn(ex, task([&received, rx = std::move(rx)]() mutable -> asio::awaitable<void> {
                            for (;;) {
                              auto v = co_await rx.recv();
                              if (!v) co_return;
                              ++received;
                            }
                          }));
    for (int i = 0; i < 3; ++i) EXPECT_TRUE(tx.try_send(i));
    // Gives the consumer turns until it has drained the channel. It is then suspended in recv()
    // with tx still alive, so nothing but the abort can end it.
    EXPECT_TRUE(co_await yield_until([&] { return received == 3; }));
    EXPECT_FALSE(consumer.is_finished());

    consumer.abort();
    auto r = co_await consumer.join();
    CO_ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().aborted());
    EXPECT_EQ(received, 3);
    // The task's frame, and the receiver in it, are gone.
    auto sent = tx.try_send(4);
    CO_ASSERT_FALSE(sent);
    EXPECT_TRUE(sent.error().closed());
    // A refused send hands the value back to the caller.
    EXPECT_EQ(sent.error().value, 4);
  }));
}

TEST(Task, AbortReachesATaskFromAnotherThread) {
  struct Case {
    const char* name;
    bool abort_before_it_runs;
  };
  // In the first case the test waits for the started message, so the abort finds the body under
  // way. In the second the abort races with the task's first step and may arrive before the body
  // has begun.
  for (const Case& c : {Case{"while it sleeps", false}, Case{"right after spawning it", true}}) {
    SCOPED_TRACE(c.name);
    Runtime rt(2);
    auto [started_tx, started_rx] = oneshot<bool>();
    bool woke = false;
    auto h = spawn(rt.executor(), task([&woke, tx = std::move(started_tx)]() mutable -> asio::awaitable<void> {
                     (void)tx.send(true);
                     // One hour is far beyond the 60 seconds finish allows, so a lost abort shows
                     // as a failed result that names the watchdog, never as a task that woke
                     // normally.
                     asio::steady_timer t(co_await asio::this_coro::executor, std::chrono::hours(1));
                     co_await t.async_wait(asio::use_awaitable);
                     woke = true;
                   }));
    if (c.abort_before_it_runs) {
      h.abort();
    } else {
      EXPECT_TRUE(block_on(started_rx.recv()));
      h.abort();
    }
    auto r = finish(h);
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().aborted()) << r.error().message;
    EXPECT_FALSE(woke);
  }
}

TEST(Task, JoinForReturnsAtTheLimitWhenTheTaskIgnoresCancellation) {
  block_on(task([]() -> asio::awaitable<void> {
    auto ex = co_await asio::this_coro::executor;
    auto [release_tx, release_rx] = oneshot<int>();
    auto stubborn = spawn(ex, task([rx = std::move(release_rx)]() mutable -> asio::awaitable<int> {
                            // From here on the abort request is filtered out, and the recv() below
                            // waits for its value regardless.
                            co_await asio::this_coro::reset_cancellation_state(asio::disable_cancellation());
                            auto v = co_await rx.recv();
                            co_return v.value_or(-1);
                          }));
    // Lets the task reach its reset_cancellation_state line. An abort sent earlier would meet a
    // task that can still be cancelled.
    co_await yield();
    stubborn.abort();
    EXPECT_FALSE(co_await stubborn.join_for(20ms));
    EXPECT_FALSE(stubborn.is_finished());

    // It finishes normally once released, abort or not.
    EXPECT_TRUE(release_tx.send(7));
    // A bounded join only tells that the task ended; the value stays in place for the join() that
    // follows.
    EXPECT_TRUE(co_await stubborn.join_for(k_watchdog));
    EXPECT_EQ(co_await stubborn.join(), 7);
  }));
}

TEST(Task, WaitForFromAPlainThreadIsBounded) {
  Runtime rt(2);
  auto [release_tx, release_rx] = oneshot<int>();
  auto [started_tx, started_rx] = oneshot<bool>();
  auto h = spawn(rt.executor(),
                 task([rx = std::move(release_rx), started = std::move(started_tx)]() mutable -> asio::awaitable<void> {
                   // Must come before the started message, because the test aborts as soon as that
                   // message arrives.
                   co_await asio::this_coro::reset_cancellation_state(asio::disable_cancellation());
                   (void)started.send(true);
                   (void)co_await rx.recv();
                 }));
  EXPECT_TRUE(block_on(started_rx.recv()));
  h.abort();
  // Blocks this thread for up to 20 ms. The task cannot end in that time, since release_tx has
  // sent nothing yet.
  EXPECT_FALSE(h.wait_for(20ms));
  EXPECT_TRUE(release_tx.send(1));
  EXPECT_TRUE(h.wait_for(k_watchdog));
  EXPECT_TRUE(block_on(h.join()));
}

TEST(Task, DroppedHandleDetaches) {
  Runtime rt(2);
  auto [go_tx, go_rx] = oneshot<int>();
  auto [done_tx, done_rx] = oneshot<int>();
  // The returned handle is dropped at the end of this statement, before the go message is sent, so
  // the task does its work with no handle left.
  spawn(rt.executor(), task([in = std::move(go_rx), out = std::move(done_tx)]() mutable -> asio::awaitable<void> {
          auto v = co_await in.recv();
          (void)out.send(v.value_or(0) + 1);
        }));
  EXPECT_TRUE(go_tx.send(1));
  // The 2 is the sent 1 plus 1. A closed go channel would give 0 + 1 = 1, and a task cancelled
  // with its handle would send nothing at all.
  EXPECT_EQ(block_on(done_rx.recv()), 2);
}

TEST(Task, RuntimeShutdownEndsSuspendedTasks) {
  // Both outlive the runtime's scope, because they are examined after it has ended.
  TaskHandle<void> parked;
  Sender<int> keep_open;
  {
    Runtime rt(2);
    auto [tx, rx] = channel<int>(1);
    // At the end of the scope tx is destroyed before rt, being declared later. Without this copy
    // the channel would lose its last sender and the task could finish normally instead of being
    // destroyed while suspended.
    keep_open = tx;
    auto [ready_tx, ready_rx] = oneshot<bool>();
    parked = spawn(rt.executor(),
                   task([rx = std::move(rx), ready = std::move(ready_tx)]() mutable -> asio::awaitable<void> {
                     (void)ready.send(true);
                     (void)co_await rx.recv();
                   }));
    EXPECT_TRUE(block_on(ready_rx.recv()));
  }
  // The runtime destroyed the suspended task; its handle says so and the
  // channel's receiver went with it.
  EXPECT_TRUE(parked.is_finished());
  // Joining still works with the runtime gone, as the outcome is already settled.
  auto r = block_on(parked.join());
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().aborted());
  EXPECT_TRUE(keep_open.is_closed());
}

}  // namespace
}  // namespace velmora::runtime
