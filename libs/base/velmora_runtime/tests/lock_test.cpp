/*
 * Checks that AsyncMutex and AsyncRwLock keep holders apart, serve waiters in arrival order and
 * survive an abort at awkward moments, and that a WaitQueue can be woken after its context has
 * shut down. The threaded tests guard plain longs with the lock under test, so two holders at once
 * show up as wrong numbers. The ordering tests run in one block_on task and yield after spawning,
 * which lets each task queue before the next step. Many of them end with a try call on the lock,
 * which succeeds only if every guard before it was released.
 */
#include "test_support.hpp"

#include "velmora/runtime/async_mutex.hpp"
#include "velmora/runtime/async_rwlock.hpp"
#include "velmora/runtime/detail/wait_queue.hpp"
#include "velmora/runtime/oneshot.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

namespace velmora::runtime {
namespace {

using namespace test;

// --- AsyncMutex -------------------------------------------------------------

TEST(AsyncMutex, ContendedCounterStaysExact) {
  constexpr int k_tasks = 8;
  constexpr int k_rounds = 500;
  Runtime rt(4);
  AsyncMutex mutex;
  long counter = 0;  // deliberately not atomic: the mutex alone protects it
  std::vector<TaskHandle<void>> tasks;
  for (int t = 0; t < k_tasks; ++t) {
    tasks.push_back(spawn(rt.executor(), task([&mutex, &counter]() -> asio::awaitable<void> {
                            for (int i = 0; i < k_rounds; ++i) {
                              auto guard = co_await mutex.lock();
                              // Read and write are split on purpose. If another task got in during
                              // the yield, its increments would be overwritten by seen + 1 and the
                              // total would fall short of 4000. The yield comes in rounds 0, 7, 14
                              // and so on up to 497, 72 of the 500.
                              const long seen = counter;
                              if (i % 7 == 0) co_await yield();  // hold it across a suspension now and then
                              counter = seen + 1;
                            }
                          })));
  }
  for (auto& t : tasks) EXPECT_TRUE(finish(t));
  EXPECT_EQ(counter, k_tasks * k_rounds);
  EXPECT_TRUE(mutex.try_lock());
}

// Spawns `name` as a task that takes the mutex, records its name, and holds
// the lock until it is told to let go.
TaskHandle<void> locker(const asio::any_io_executor& ex, AsyncMutex& mutex, std::vector<std::string>& order,
                        std::string name) {
  // The guard goes as the coroutine returns, right after the push, so order lists the names as the
  // lock was granted. The mutex and the vector are held by reference, so callers join the task
  // before either goes out of scope.
  return spawn(ex, task([&mutex, &order, name]() -> asio::awaitable<void> {
                 auto guard = co_await mutex.lock();
                 order.push_back(name);
               }));
}

TEST(AsyncMutex, WaitersGetTheLockInArrivalOrder) {
  block_on(task([]() -> asio::awaitable<void> {
    auto ex = co_await asio::this_coro::executor;
    AsyncMutex mutex;
    std::vector<std::string> order;
    auto held = mutex.try_lock();
    CO_ASSERT_TRUE(held);
    // A second try_lock fails even for the task that already holds the lock, and it does not
    // queue.
    EXPECT_FALSE(mutex.try_lock());

    std::vector<TaskHandle<void>> waiters;
    for (const char* name : {"a", "b", "c", "d"}) {
      waiters.push_back(locker(ex, mutex, order, name));
      co_await yield();  // each one queues before the next is spawned
    }
    // Still empty, which shows that all four are waiting and that none slipped past the held lock.
    EXPECT_TRUE(order.empty());

    held.reset();
    // The lock went straight to "a": a newcomer cannot barge in.
    EXPECT_FALSE(mutex.try_lock());
    for (auto& w : waiters) EXPECT_TRUE(co_await w.join());
    const std::vector<std::string> expected{"a", "b", "c", "d"};
    EXPECT_EQ(order, expected);
    EXPECT_TRUE(mutex.try_lock());
  }));
}

TEST(AsyncMutex, AbortedWaiterNeverLeavesTheLockStuck) {
  enum class When { long_before_release, just_before_release, just_after_release };
  struct Case {
    const char* name;
    When when;
  };
  for (const Case& c : {Case{"aborted while queued", When::long_before_release},
                        Case{"aborted as the lock was on its way to it", When::just_before_release},
                        Case{"aborted after the lock reached it", When::just_after_release}}) {
    SCOPED_TRACE(c.name);
    block_on(task([c]() -> asio::awaitable<void> {
      auto ex = co_await asio::this_coro::executor;
      AsyncMutex mutex;
      std::vector<std::string> order;
      auto held = mutex.try_lock();
      CO_ASSERT_TRUE(held);
      // never_tx stays alive in this scope without sending. Were it dropped, the recv in first
      // would end with closed and the task would run on to "first kept going" instead of staying
      // where the abort can stop it.
      auto [never_tx, never_rx] = oneshot<int>();
      auto first = spawn(ex, task([&mutex, &order, rx = std::move(never_rx)]() mutable -> asio::awaitable<void> {
                           auto guard = co_await mutex.lock();
                           order.push_back("first");
                           (void)co_await rx.recv();  // where an abort that came late stops it
                           order.push_back("first kept going");
                         }));
      co_await yield();
      auto second = locker(ex, mutex, order, "second");
      co_await yield();

      // Filled only by the case that joins before the release; the other two leave it empty and
      // are joined after the switch.
      std::optional<TaskResult<void>> r;
      switch (c.when) {
        case When::long_before_release:
          first.abort();
          // Joining here means the cancelled wait is completely over before the lock comes free,
          // so the release finds only second in the queue.
          r = co_await first.join();
          held.reset();
          break;
        case When::just_before_release:
          // The cancellation lands first; the lock is handed to the cancelled
          // wait before it has cleaned up, and must travel on from there.
          first.abort();
          co_await yield();
          held.reset();
          break;
        case When::just_after_release:
          // Nothing is awaited between the release and the abort, so first may own the lock
          // without having run since. The abort then has to give the lock back, whether it meets
          // first in lock() or in the recv.
          held.reset();
          first.abort();
          break;
      }
      if (!r) r = co_await first.join();
      EXPECT_TRUE(!*r && r->error().aborted());
      EXPECT_TRUE(co_await second.join());
      // Whether "first" was recorded depends on the timing, so the whole list is not compared.
      // What must hold in each case is that second got the lock after it.
      EXPECT_EQ(order.back(), "second");
      EXPECT_EQ(std::count(order.begin(), order.end(), "first kept going"), 0);
      EXPECT_TRUE(mutex.try_lock());
    }));
  }
}

// --- AsyncRwLock -----------------------------------------------------------

TEST(AsyncRwLock, ReadersShareAndAWriterIsAlone) {
  block_on(task([]() -> asio::awaitable<void> {
    auto ex = co_await asio::this_coro::executor;
    AsyncRwLock lock;
    {
      // Both read guards are confined to this block. A guard still alive at the write() below
      // would make this coroutine wait for itself forever.
      auto r1 = co_await lock.read();
      auto r2 = lock.try_read();
      EXPECT_TRUE(r2);
      EXPECT_FALSE(lock.try_write());
    }
    auto w = co_await lock.write();
    EXPECT_FALSE(lock.try_read());
    EXPECT_FALSE(lock.try_write());

    bool read_done = false;
    auto reader = spawn(ex, task([&lock, &read_done]() -> asio::awaitable<void> {
                          auto r = co_await lock.read();
                          read_done = true;
                        }));
    co_await yield();
    EXPECT_FALSE(read_done);
    // w lives until the end of the body, so it is unlocked by hand; otherwise the join on the
    // reader would never return.
    w.unlock();
    EXPECT_TRUE(co_await reader.join());
    EXPECT_TRUE(read_done);
    EXPECT_TRUE(lock.try_write());
  }));
}

TEST(AsyncRwLock, QueuedWriterIsNotStarvedByLaterReaders) {
  block_on(task([]() -> asio::awaitable<void> {
    auto ex = co_await asio::this_coro::executor;
    AsyncRwLock lock;
    std::vector<std::string> order;
    auto reading = lock.try_read();
    CO_ASSERT_TRUE(reading);

    auto writer = spawn(ex, task([&lock, &order]() -> asio::awaitable<void> {
                          auto w = co_await lock.write();
                          order.push_back("writer");
                          // Gives any reader let in too early a chance to put its name between the
                          // two writer entries.
                          co_await yield();
                          order.push_back("writer done");
                        }));
    co_await yield();
    EXPECT_FALSE(lock.try_read());  // a writer is waiting: no more readers get in ahead of it
    std::vector<TaskHandle<void>> readers;
    for (const char* name : {"r1", "r2"}) {
      // The name is turned into a std::string in the capture, as the loop variable is a plain char
      // pointer and the task appends to it later.
      readers.push_back(spawn(ex, task([&lock, &order, name = std::string(name)]() -> asio::awaitable<void> {
                                auto r = co_await lock.read();
                                order.push_back(name);
                                // Without this yield a reader would push both its entries in one
                                // go, and the list would look the same whether the two shared the
                                // lock or took turns.
                                co_await yield();
                                order.push_back(name + " done");
                              })));
    }
    co_await yield();
    EXPECT_TRUE(order.empty());

    reading.reset();
    EXPECT_TRUE(co_await writer.join());
    for (auto& r : readers) EXPECT_TRUE(co_await r.join());
    // The writer ran alone first; then both readers held the lock together.
    const std::vector<std::string> expected{"writer", "writer done", "r1", "r2", "r1 done", "r2 done"};
    EXPECT_EQ(order, expected);
  }));
}

TEST(AsyncRwLock, AWriterThatGivesUpLetsTheReadersBehindItIn) {
  block_on(task([]() -> asio::awaitable<void> {
    auto ex = co_await asio::this_coro::executor;
    AsyncRwLock lock;
    auto reading = lock.try_read();
    CO_ASSERT_TRUE(reading);
    auto writer = spawn(ex, task([&lock]() -> asio::awaitable<void> { auto w = co_await lock.write(); }));
    co_await yield();
    bool read = false;
    auto reader = spawn(ex, task([&lock, &read]() -> asio::awaitable<void> {
                          auto r = co_await lock.read();
                          read = true;
                        }));
    co_await yield();
    EXPECT_FALSE(read);

    writer.abort();
    auto w = co_await writer.join();
    EXPECT_TRUE(!w && w.error().aborted());
    // reading is still held at this point, so the reader can finish only by sharing the lock with
    // it. Were the queue not looked at again when the writer gave up, this join would hang.
    EXPECT_TRUE(co_await reader.join());
    EXPECT_TRUE(read);
    reading.reset();
    EXPECT_TRUE(lock.try_write());
  }));
}

TEST(AsyncRwLock, ReadersNeverSeeAHalfDoneWrite) {
  constexpr int k_writers = 4;
  constexpr int k_readers = 4;
  constexpr int k_rounds = 200;
  Runtime rt(4);
  AsyncRwLock lock;
  long a = 0;  // the writers keep a == b; not atomic on purpose
  long b = 0;
  std::vector<TaskHandle<int>> tasks;
  for (int i = 0; i < k_writers; ++i) {
    // In every fifth round the writer yields with a one ahead of b, still holding the lock. A
    // reader admitted there would see the two differ.
    tasks.push_back(spawn(rt.executor(), task([&]() -> asio::awaitable<int> {
                            for (int n = 0; n < k_rounds; ++n) {
                              auto w = co_await lock.write();
                              ++a;
                              if (n % 5 == 0) co_await yield();
                              ++b;
                            }
                            co_return 0;
                          })));
  }
  for (int i = 0; i < k_readers; ++i) {
    tasks.push_back(spawn(rt.executor(), task([&]() -> asio::awaitable<int> {
                            // Counts the rounds in which a and b did not match. The yield between
                            // the two reads also catches a writer let in beside a reader, since b
                            // would have moved on. Writers return 0 as well, so one vector and one
                            // check serve both kinds of task.
                            int torn = 0;
                            for (int n = 0; n < k_rounds; ++n) {
                              auto r = co_await lock.read();
                              const long seen_a = a;
                              if (n % 5 == 0) co_await yield();
                              if (seen_a != b) ++torn;
                            }
                            co_return torn;
                          })));
  }
  for (auto& t : tasks) EXPECT_EQ(finish(t), 0);
  // 4 writers times 200 rounds make 800 for each counter; a lower number would mean that two
  // writers overlapped and lost an increment.
  EXPECT_EQ(a, k_writers * k_rounds);
  EXPECT_EQ(b, k_writers * k_rounds);
}

// --- Waking after shutdown --------------------------------------------------

// A context whose services can be shut down while it lives, as they are at
// the start of its destruction.
class EndingContext : public asio::io_context {
 public:
  using asio::io_context::shutdown;
};

// Frames left when a context goes are destroyed service by service, so a task
// that ends late wakes waiters whose pending wait Asio has already dropped.
TEST(WaitQueue, AWakeAfterTheContextShutDownIsDropped) {
  EndingContext ctx;
  detail::StateMutex mu;
  detail::WaitQueue q;
  detail::WaiterPtr w;
  {
    // The queue is changed only with mu held, here and at the wake. The lock is released before
    // polling, so the coroutine does not run under it.
    std::lock_guard lock(mu);
    w = q.push(ctx.get_executor());
  }
  bool suspended = false;
  asio::co_spawn(
      ctx,
      [w, &suspended]() -> asio::awaitable<void> {
        suspended = true;
        (void)co_await detail::suspend(w);
      },
      asio::detached);
  // Bounded, so a coroutine that never starts fails the ASSERT below instead of looping forever.
  for (int i = 0; i < 100 && !suspended; ++i) ctx.poll();
  // The flag goes up just before the wait itself, so one more poll runs whatever is still ready
  // and leaves the coroutine parked in suspend.
  ctx.poll();
  ASSERT_TRUE(suspended);
  ctx.shutdown();
  std::lock_guard lock(mu);
  // The waiter is still queued although its context can no longer run anything. The wake must take
  // it off the queue and return, without resuming or waiting for it.
  q.wake_all();
  EXPECT_TRUE(q.empty());
}

}  // namespace
}  // namespace velmora::runtime
