/*
 * Drives the channel primitives and the async locks through their public calls and checks what
 * each side sees when the other is slow, aborted or gone. Plain tests call try_send and try_recv
 * directly, while those that need waiting run a coroutine through block_on or spawn tasks on a
 * Runtime. Senders and receivers end when their last handle is destroyed, so many tests move a
 * handle into an inner scope to close one side at an exact moment. The WakeUnderMutex tests use
 * bare Asio contexts instead, with an executor that can be switched to dropping handlers, and run
 * under a time limit because a failure there is a hang.
 */
#include "test_support.hpp"

#include "velmora/runtime/async_mutex.hpp"
#include "velmora/runtime/async_rwlock.hpp"
#include "velmora/runtime/broadcast.hpp"
#include "velmora/runtime/channel.hpp"
#include "velmora/runtime/oneshot.hpp"
#include "velmora/runtime/watch.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/execution.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>
#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace velmora::runtime {
namespace {

using namespace test;

// --- oneshot ---------------------------------------------------------------

TEST(Oneshot, DeliversTheValueOnce) {
  auto [tx, rx] = oneshot<std::string>();
  EXPECT_EQ(rx.try_recv(), std::unexpected(RecvError::empty()));
  EXPECT_TRUE(tx.send("yes"));
  EXPECT_EQ(block_on(rx.recv()), "yes");
  // After the value is taken the answer is closed, not empty as at the start: no second value can
  // come, so a caller polling on empty would never stop.
  EXPECT_EQ(rx.try_recv(), std::unexpected(RecvError::closed()));
}

TEST(Oneshot, DroppedSenderEndsTheWaitWithClosed) {
  Runtime rt(2);
  auto [tx, rx] = oneshot<int>();
  // This second oneshot reports that the waiter is running. The report goes out before the waiter
  // reaches rx.recv(), so the drop below may land just before the wait or during it; both must end
  // in closed.
  auto [waiting_tx, waiting_rx] = oneshot<bool>();
  auto waiter = spawn(rt.executor(),
                      task([rx = std::move(rx),
                            w = std::move(waiting_tx)]() mutable -> asio::awaitable<std::expected<int, RecvError>> {
                        (void)w.send(true);
                        auto r = co_await rx.recv();
                        co_return r;
                      }));
  EXPECT_TRUE(block_on(waiting_rx.recv()));
  { auto dropped = std::move(tx); }  // the responder goes away unanswered
  auto r = finish(waiter);
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_EQ(*r, std::unexpected(RecvError::closed()));
}

TEST(Oneshot, SendAfterTheReceiverIsGoneGivesTheValueBack) {
  // A move-only payload shows that ownership returns to the caller: a failed send must hand back
  // the same pointer inside the error, since no copy could have been kept.
  auto [tx, rx] = oneshot<std::unique_ptr<int>>();
  EXPECT_FALSE(tx.is_closed());
  { auto dropped = std::move(rx); }
  EXPECT_TRUE(tx.is_closed());
  auto r = tx.send(std::make_unique<int>(5));
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().closed());
  ASSERT_TRUE(r.error().value);
  EXPECT_EQ(*r.error().value, 5);
}

// --- mpsc channel ------------------------------------------------------------

TEST(Channel, ReceiverDrainsThenSeesClosedWhenEverySenderIsGone) {
  auto [tx, rx] = channel<int>(4);
  // The copy counts as a sender of its own. Dropping tx therefore leaves the channel open, and
  // only the loss of tx2 as well closes it.
  auto tx2 = tx;
  EXPECT_TRUE(tx.try_send(1));
  EXPECT_TRUE(tx2.try_send(2));
  { auto gone = std::move(tx); }
  EXPECT_EQ(rx.try_recv(), 1);
  EXPECT_EQ(rx.try_recv(), 2);
  EXPECT_EQ(rx.try_recv(), std::unexpected(RecvError::empty()));  // tx2 is still there
  EXPECT_TRUE(tx2.try_send(3));
  { auto gone = std::move(tx2); }
  // 3 was queued before the last sender went, so it is still delivered. Closed is reported only
  // once the queue is drained, and it then stays the answer for both recv and try_recv.
  EXPECT_EQ(block_on(rx.recv()), 3);
  EXPECT_EQ(block_on(rx.recv()), std::unexpected(RecvError::closed()));
  EXPECT_EQ(rx.try_recv(), std::unexpected(RecvError::closed()));
}

// run_if_empty runs its work only behind everything the receiver took, and
// recv's on_take marks a take in the same step, so the two never overlap.
TEST(Channel, RunIfEmptyRunsOnlyWhenNothingIsQueuedOrTaken) {
  auto [tx, rx] = channel<int>(2);
  std::vector<std::string> steps;
  // The lambda hands back the result of run_if_empty while steps records whether the work really
  // ran. The comparison at the end would catch a call that returned false yet ran its work.
  const auto run = [&](const char* what) { return tx.run_if_empty([&] { steps.emplace_back(what); }); };
  EXPECT_TRUE(run("empty"));
  EXPECT_TRUE(tx.try_send(1));
  // One value is queued in a channel of two, so there is still room. The refusal comes from the
  // channel not being empty, not from it being full.
  EXPECT_FALSE(run("behind a queued value"));
  bool taken = false;
  EXPECT_EQ(block_on(rx.recv([&] { taken = true; })), 1);
  EXPECT_TRUE(taken);
  EXPECT_TRUE(run("after the take"));
  { auto gone = std::move(rx); }
  EXPECT_FALSE(run("without a receiver"));
  const std::vector<std::string> want = {"empty", "after the take"};
  EXPECT_EQ(steps, want);
}

TEST(Channel, OnTakeIsNotCalledWithoutAValue) {
  auto [tx, rx] = channel<int>(1);
  int takes = 0;
  { auto gone = std::move(tx); }
  EXPECT_EQ(block_on(rx.recv([&] { ++takes; })), std::unexpected(RecvError::closed()));
  EXPECT_EQ(takes, 0);
}

TEST(Channel, SendersSeeClosedAndGetTheirValueBack) {
  block_on(task([]() -> asio::awaitable<void> {
    auto ex = co_await asio::this_coro::executor;
    auto [tx, rx] = channel<int>(1);
    EXPECT_TRUE(tx.try_send(1));
    auto full = tx.try_send(2);
    // The ASSERT macros of GoogleTest leave through a plain return, which a coroutine body may not
    // contain, so checks inside these tasks use the CO_ forms.
    CO_ASSERT_FALSE(full);
    EXPECT_TRUE(full.error().full());
    EXPECT_EQ(full.error().value, 2);

    // A sender waiting for room learns that the receiver is gone.
    auto blocked = spawn(ex, task([tx]() mutable -> asio::awaitable<std::expected<void, SendError<int>>> {
                           auto r = co_await tx.send(3);
                           co_return r;
                         }));
    // Gives the spawned task its turn to reach send(3). The only slot is held by 1, so it has to
    // be waiting there when the receiver is dropped.
    co_await yield();
    EXPECT_FALSE(blocked.is_finished());
    { auto gone = std::move(rx); }
    auto r = co_await blocked.join();
    // Two results are nested here. The outer one says that the task ran to its end, the inner one
    // is what its send returned, so the task succeeds while the send fails with closed.
    CO_ASSERT_TRUE(r);
    CO_ASSERT_FALSE(*r);
    EXPECT_TRUE(r->error().closed());
    EXPECT_EQ(r->error().value, 3);

    auto late = tx.try_send(4);
    CO_ASSERT_FALSE(late);
    EXPECT_TRUE(late.error().closed());
    EXPECT_TRUE(tx.is_closed());
  }));
}

TEST(Channel, BoundedSendWaitsForRoomAndKeepsArrivalOrder) {
  block_on(task([]() -> asio::awaitable<void> {
    auto ex = co_await asio::this_coro::executor;
    auto [tx, rx] = channel<int>(1);
    EXPECT_TRUE(tx.try_send(0));
    std::vector<TaskHandle<void>> senders;
    // With 0 in the only slot, all three senders have to wait. Each recv below frees the slot for
    // the next in line, giving 0, 1, 2, 3; the refused 9 must not turn up among them.
    for (int v = 1; v <= 3; ++v) {
      senders.push_back(spawn(ex,
                              task([tx, v]() mutable -> asio::awaitable<void> { EXPECT_TRUE(co_await tx.send(v)); })));
    }
    co_await yield();
    for (auto& s : senders) EXPECT_FALSE(s.is_finished());
    // A newcomer does not overtake the waiting senders.
    EXPECT_TRUE(tx.try_send(9).error().full());
    for (int expected = 0; expected <= 3; ++expected) EXPECT_EQ(co_await rx.recv(), expected);
    for (auto& s : senders) EXPECT_TRUE(co_await s.join());
  }));
}

TEST(Channel, AbortedSenderLeavesItsTurnToTheNext) {
  block_on(task([]() -> asio::awaitable<void> {
    auto ex = co_await asio::this_coro::executor;
    auto [tx, rx] = channel<int>(1);
    EXPECT_TRUE(tx.try_send(0));
    auto first = spawn(ex, task([tx]() mutable -> asio::awaitable<void> { (void)co_await tx.send(1); }));
    auto second = spawn(ex, task([tx]() mutable -> asio::awaitable<void> { (void)co_await tx.send(2); }));
    co_await yield();
    first.abort();
    // Joining before the first recv makes sure the aborted send has ended before any room appears.
    // Its value 1 must never enter the channel, so 2 follows 0 directly.
    auto r = co_await first.join();
    EXPECT_TRUE(!r && r.error().aborted());
    EXPECT_EQ(co_await rx.recv(), 0);
    EXPECT_EQ(co_await rx.recv(), 2);
    EXPECT_TRUE(co_await second.join());
    // Empty rather than closed, because the tx of this body is still alive. It also shows that the
    // aborted value did not arrive late.
    EXPECT_EQ(rx.try_recv(), std::unexpected(RecvError::empty()));
  }));
}

TEST(Channel, UnboundedSendNeverWaits) {
  auto [tx, rx] = unbounded_channel<int>();
  // Nothing receives during this loop, so a hidden limit below 10000 would make a try_send fail.
  // ASSERT stops at the first failure instead of printing thousands.
  for (int i = 0; i < 10000; ++i) ASSERT_TRUE(tx.try_send(i));
  for (int i = 0; i < 10000; ++i) ASSERT_EQ(rx.try_recv(), i);
}

TEST(Channel, ManyProducersOnManyThreadsLoseNothing) {
  constexpr int k_producers = 4;
  constexpr int k_per_producer = 1000;
  Runtime rt(4);
  // Eight slots for 4000 values keep the producers running into a full channel, so waiting and
  // waking across threads get exercised rather than just the queue. Each value carries its
  // producer and its index, which lets the consumer check order.
  auto [tx, rx] = channel<std::pair<int, int>>(8);
  std::vector<TaskHandle<void>> producers;
  for (int p = 0; p < k_producers; ++p) {
    producers.push_back(spawn(rt.executor(), task([tx, p]() mutable -> asio::awaitable<void> {
                                for (int i = 0; i < k_per_producer; ++i) {
                                  if (!co_await tx.send({p, i})) co_return;
                                }
                              })));
  }
  { auto ours = std::move(tx); }  // closed once the producers finish
  auto consumer = spawn(rt.executor(), task([rx = std::move(rx)]() mutable -> asio::awaitable<int> {
                          auto ex = co_await asio::this_coro::executor;
                          // next[p] is the index due from producer p: after {2, 5} it holds 6.
                          // Order is checked per producer only, as the producers interleave
                          // freely. Lost or repeated values also show in the total.
                          std::array<int, k_producers> next{};
                          int total = 0;
                          for (;;) {
                            auto item = co_await rx.recv();
                            // Woken from a producer's thread, it resumes on its own strand.
                            EXPECT_TRUE(on_own_strand(ex));
                            if (!item) co_return total;
                            auto [p, i] = *item;
                            EXPECT_EQ(i, next[p]) << "producer " << p << " out of order";
                            next[p] = i + 1;
                            ++total;
                          }
                        }));
  EXPECT_EQ(finish(consumer), k_producers * k_per_producer);
  for (auto& p : producers) EXPECT_TRUE(finish(p));
}

// --- watch ----------------------------------------------------------------

// Runs handlers on `inner` until told to drop them, as a strand does once its
// context shuts down: a dropped handler is destroyed inside the call.
struct DroppingExecutor {
  asio::any_io_executor inner;
  // Shared rather than held by value, because Asio keeps copies of the executor. The test flips
  // the flag once and the copy used by the waiting coroutine sees it.
  std::shared_ptr<std::atomic<bool>> dropping;

  // An asio::awaitable runs on any_io_executor by default, so this type has to offer what that
  // wrapper needs: the context, a never-blocking form and equality. Forwarding the context lets
  // Asio find the services of the real one.
  asio::execution_context& query(asio::execution::context_t) const noexcept {
    return asio::query(inner, asio::execution::context);
  }
  static constexpr asio::execution::blocking_t query(asio::execution::blocking_t) noexcept {
    return asio::execution::blocking.never;
  }
  // The blocking query already answers never, so a plain copy meets the requirement, and that copy
  // still shares the flag.
  DroppingExecutor require(asio::execution::blocking_t::never_t) const { return *this; }
  template <class F>
  void execute(F&& f) const {
    // Checked on each call, so handlers submitted earlier still run and only those submitted after
    // the switch are dropped.
    if (dropping->load()) return;
    inner.execute(std::forward<F>(f));
  }
  friend bool operator==(const DroppingExecutor& a, const DroppingExecutor& b) noexcept {
    return a.inner == b.inner && a.dropping == b.dropping;
  }
  friend bool operator!=(const DroppingExecutor& a, const DroppingExecutor& b) noexcept { return !(a == b); }
};

// Runs `body` on a thread of its own; a body that never returns is a deadlock.
void ends_within_30s(const std::function<void()>& body) {
  std::promise<void> done;
  auto finished = done.get_future();
  std::thread runner([&] {
    body();
    done.set_value();
  });
  if (finished.wait_for(std::chrono::seconds(30)) != std::future_status::ready) {
    ADD_FAILURE() << "deadlocked";
    // A stuck runner can never be joined, and destroying a joinable std::thread terminates the
    // program, so the process ends here. _Exit does not flush streams, hence the flush first, or
    // the failure message could be lost.
    std::fflush(nullptr);
    std::_Exit(1);
  }
  runner.join();
}

// Placed as a local in a coroutine, it reports the moment the frame is torn down. The bool it
// points to has to outlive that frame.
struct SetOnDestruction {
  bool* destroyed;
  ~SetOnDestruction() { *destroyed = true; }
};

// A wake under the primitive's mutex reaches a waiter whose executor no longer
// runs handlers; Asio destroys the waiting coroutine inside the wake, and what
// its frame holds must not need that mutex.
TEST(WakeUnderMutex, WatchReceiverDestroyedInsideTheWake) {
  ends_within_30s([] {
    asio::io_context io;
    auto dropping = std::make_shared<std::atomic<bool>>(false);
    auto [tx, rx] = watch<int>(0);
    bool destroyed = false;
    asio::co_spawn(
        DroppingExecutor{io.get_executor(), dropping},
        [rx, &destroyed]() mutable -> asio::awaitable<void> {
          SetOnDestruction flag{&destroyed};
          (void)co_await rx.changed();
        },
        asio::detached);
    // Runs the coroutine as far as changed(), where it waits because the initial value counts as
    // seen. Switching to dropping before this would discard the coroutine before it ever waited.
    io.poll();
    dropping->store(true);
    tx.send(1);
    // No poll comes between the send and this check, so the frame has to be gone by the time send
    // returns. Taking the same mutex again during that teardown would hang this thread.
    EXPECT_TRUE(destroyed);
  });
}

// The destroyed frame holds a second receiver, whose release locks the
// broadcast's mutex.
TEST(WakeUnderMutex, BroadcastReceiverHeldByTheDestroyedFrame) {
  ends_within_30s([] {
    asio::io_context io;
    auto dropping = std::make_shared<std::atomic<bool>>(false);
    auto [tx, rx] = broadcast<int>(4);
    bool destroyed = false;
    asio::co_spawn(
        DroppingExecutor{io.get_executor(), dropping},
        [rx = std::move(rx), other = tx.subscribe(), &destroyed]() mutable -> asio::awaitable<void> {
          SetOnDestruction flag{&destroyed};
          // Captures live in the closure object, not in the coroutine frame. The move makes the
          // second receiver a local, so it is released as the frame is destroyed.
          auto held = std::move(other);
          (void)co_await rx.recv();
        },
        asio::detached);
    io.poll();
    dropping->store(true);
    tx.send(1);
    EXPECT_TRUE(destroyed);
  });
}

// The lock handed to a waiter destroyed inside the hand-over goes on, rather
// than being lost with it.
TEST(WakeUnderMutex, AsyncMutexHandedToADestroyedWaiterStaysFree) {
  ends_within_30s([] {
    asio::io_context io;
    auto dropping = std::make_shared<std::atomic<bool>>(false);
    AsyncMutex mutex;
    auto held = mutex.try_lock();
    ASSERT_TRUE(held);
    bool destroyed = false;
    asio::co_spawn(
        DroppingExecutor{io.get_executor(), dropping},
        [&mutex, &destroyed]() -> asio::awaitable<void> {
          SetOnDestruction flag{&destroyed};
          auto guard = co_await mutex.lock();
        },
        asio::detached);
    io.poll();
    dropping->store(true);
    held->unlock();
    EXPECT_TRUE(destroyed);
    // The dead waiter was the only one queued, so the lock has nobody left to go to and must be
    // free again.
    EXPECT_TRUE(mutex.try_lock());
  });
}

// A reader granted and destroyed inside the grant hands the lock to the
// writer queued behind it; the reader behind that writer must not get in too.
TEST(WakeUnderMutex, RwLockReaderDestroyedInsideTheGrantLetsNoReaderInBesideTheWriter) {
  ends_within_30s([] {
    asio::io_context io;
    auto dropping = std::make_shared<std::atomic<bool>>(false);
    // The dropping waiter counts as no work; without this, the first poll
    // would leave the context stopped.
    auto work = asio::make_work_guard(io);
    AsyncRwLock rw;
    auto held = rw.try_write();
    ASSERT_TRUE(held);
    bool destroyed = false;
    bool writer_inside = false;
    bool overlapped = false;
    int finished = 0;
    asio::co_spawn(
        DroppingExecutor{io.get_executor(), dropping},
        [&rw, &destroyed]() -> asio::awaitable<void> {
          SetOnDestruction flag{&destroyed};
          auto guard = co_await rw.read();
        },
        asio::detached);
    // Polling after each co_spawn fixes the queue: the doomed reader, then the writer, then the
    // second reader. The first one queues while its executor still works.
    io.poll();
    asio::co_spawn(
        io,
        [&]() -> asio::awaitable<void> {
          auto guard = co_await rw.write();
          writer_inside = true;
          auto ex = co_await asio::this_coro::executor;
          // Holds the write lock over another turn of the loop. A reader wrongly let in would run
          // during that turn and find writer_inside true.
          co_await asio::post(ex, asio::use_awaitable);
          writer_inside = false;
          ++finished;
        },
        asio::detached);
    io.poll();
    asio::co_spawn(
        io,
        [&]() -> asio::awaitable<void> {
          auto guard = co_await rw.read();
          overlapped = writer_inside;
          ++finished;
        },
        asio::detached);
    io.poll();
    dropping->store(true);
    held->unlock();
    io.poll();
    EXPECT_TRUE(destroyed);
    // The writer and the second reader must both finish; a lock lost with the destroyed reader
    // would leave them waiting and the count at 0.
    EXPECT_EQ(finished, 2);
    EXPECT_FALSE(overlapped);
  });
}

TEST(Watch, ChangedWakesOnSendAndBorrowShowsTheLatest) {
  block_on(task([]() -> asio::awaitable<void> {
    auto ex = co_await asio::this_coro::executor;
    auto [tx, rx] = watch<std::string>("offline");
    EXPECT_EQ(*rx.borrow(), "offline");
    int changes = 0;
    std::string last;
    auto observer = spawn(ex, task([rx, &changes, &last]() mutable -> asio::awaitable<void> {
                            // Ends when changed() returns an error, which happens once the sender
                            // is dropped. That is what lets the join at the end return.
                            while (co_await rx.changed()) {
                              ++changes;
                              last = *rx.borrow();
                            }
                          }));
    co_await yield();
    EXPECT_EQ(changes, 0);  // the initial value counts as seen

    // Two sends before the observer runs are one change showing the last value.
    tx.send("connecting");
    tx.send("online");
    EXPECT_TRUE(co_await yield_until([&] { return changes == 1; }));
    EXPECT_EQ(last, "online");

    // Subscribing after "online" counts that value as seen, so the first change for late is
    // "offline".
    auto late = tx.subscribe();
    tx.send("offline");
    EXPECT_TRUE(co_await yield_until([&] { return changes == 2; }));
    EXPECT_EQ(last, "offline");
    EXPECT_TRUE(co_await late.changed());

    // The unseen change comes first, then closed.
    tx.send("gone");
    { auto dropped = std::move(tx); }
    EXPECT_TRUE(co_await late.changed());
    EXPECT_EQ(co_await late.changed(), std::unexpected(RecvError::closed()));
    EXPECT_TRUE(co_await observer.join());
    // Five values were set in all, but the first was already seen and "connecting" was overwritten
    // before the observer ran, leaving "online", "offline" and "gone".
    EXPECT_EQ(changes, 3);
    EXPECT_EQ(*late.borrow(), "gone");
  }));
}

}  // namespace
}  // namespace velmora::runtime
