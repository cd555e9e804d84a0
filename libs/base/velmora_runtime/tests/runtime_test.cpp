/*
 * Exercises the runtime, its blocking pool and block_on on real threads, ordering events with
 * latches and oneshot channels instead of sleeps. Coroutines are spawned on the runtime's executor
 * through task, which keeps the lambda's closure alive, and finish collects most results on the
 * test's own thread, giving up at the watchdog. Thread names show where a piece of code ran, since
 * workers and pool threads have different prefixes. Locals captured by reference must live until
 * the last use a task or job makes of them.
 */
#include "test_support.hpp"

#include "velmora/runtime/blocking_pool.hpp"
#include "velmora/runtime/oneshot.hpp"
#include "velmora/runtime/runtime.hpp"

#include <gtest/gtest.h>

#include <pthread.h>

#include <atomic>
#include <latch>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>

namespace velmora::runtime {
namespace {

using namespace test;

// Linux limits a thread name to 15 characters and a terminating zero, which is what the 16 bytes
// hold; a smaller buffer makes the call fail with ERANGE.
std::string thread_name() {
  char name[16] = {};
  pthread_getname_np(pthread_self(), name, sizeof name);
  return name;
}

TEST(Runtime, RunsTasksOnAtLeastTwoNamedWorkers) {
  Runtime rt;
  EXPECT_GE(rt.worker_count(), 2U);
  auto h = spawn(rt.executor(), task([]() -> asio::awaitable<std::string> { co_return thread_name(); }));
  auto name = finish(h);
  ASSERT_TRUE(name);
  EXPECT_TRUE(name->starts_with("velmora-rt-")) << *name;
}

TEST(Runtime, SpawnBlockingRunsOnThePoolAndResumesTheCaller) {
  Runtime rt(2);
  struct Seen {
    std::string job_thread;
    std::string resumed_thread;
    bool resumed_on_strand = false;
    int value = 0;
    std::string error;
  };
  auto h = spawn(rt.executor(), task([&rt]() -> asio::awaitable<Seen> {
                   Seen seen;
                   auto ex = co_await asio::this_coro::executor;
                   // The job writes into seen from a pool thread while this coroutine is
                   // suspended. The frame that holds seen stays in place for that time, so the
                   // reference stays valid and the two never touch seen at once.
                   seen.value = co_await rt.blocking_pool().spawn_blocking([&seen] {
                     seen.job_thread = thread_name();
                     return 41 + 1;
                   });
                   seen.resumed_thread = thread_name();
                   seen.resumed_on_strand = on_own_strand(ex);
                   try {
                     // An exception thrown by the job comes out of the co_await, so the handler
                     // belongs in the coroutine and not in the job.
                     co_await rt.blocking_pool().spawn_blocking([] { throw std::runtime_error("disk full"); });
                   } catch (const std::runtime_error& e) {
                     seen.error = e.what();
                   }
                   co_return seen;
                 }));
  auto seen = finish(h);
  ASSERT_TRUE(seen) << seen.error().message;
  EXPECT_EQ(seen->value, 42);
  EXPECT_TRUE(seen->job_thread.starts_with("velmora-blk-")) << seen->job_thread;
  EXPECT_TRUE(seen->resumed_thread.starts_with("velmora-rt-")) << seen->resumed_thread;
  EXPECT_TRUE(seen->resumed_on_strand);
  EXPECT_EQ(seen->error, "disk full");
}

TEST(Runtime, BlockingPoolShutdownDropsJobsThatHaveNotStarted) {
  // With a single thread held in release.wait(), the second job can only sit in the queue.
  BlockingPool pool(1);
  std::latch release(1);
  std::latch running(1);
  pool.post([&] {
    running.count_down();
    release.wait();
  });
  running.wait();  // the only thread is busy
  auto [tx, rx] = oneshot<int>();
  pool.post([tx = std::move(tx)]() mutable { (void)tx.send(1); });

  // Runs on a thread of its own because the busy job ends only after release.count_down() below; a
  // shutdown that waits for that job would block the test here for good.
  std::thread stopper([&] { pool.shutdown(); });
  // The queued job is destroyed unrun, so its sender goes away unsent.
  Runtime rt(2);
  auto waiter = spawn(rt.executor(),
                      task([rx = std::move(rx)]() mutable -> asio::awaitable<std::expected<int, RecvError>> {
                        auto r = co_await rx.recv();
                        co_return r;
                      }));
  auto r = finish(waiter);
  // Comes before the first ASSERT, which may return: leaving the test with stopper still joinable
  // would call std::terminate. The result above was obtained while the first job was still
  // running.
  release.count_down();
  stopper.join();
  ASSERT_TRUE(r) << r.error().message;
  // Had the queued job run, the value would be 1.
  EXPECT_EQ(*r, std::unexpected(RecvError::closed()));

  bool ran = false;
  pool.post([&ran] { ran = true; });  // after shutdown: dropped
  EXPECT_FALSE(ran);
}

// A task still waiting when the runtime ends is destroyed with it, and what
// its frame holds may hand the pool a last job on the way (a file's close,
// say): the pool is still there, shut down, and drops the job unrun.
TEST(Runtime, ATaskDestroyedWithTheRuntimeMayStillHandThePoolAJob) {
  struct Seen {
    std::atomic<bool> posted{false};
    std::atomic<bool> ran{false};
  };
  // Posts exactly one job however often it is moved: a move takes the pool pointer and leaves null
  // behind, so the destructors of emptied objects return early and only the one in the task's
  // frame posts.
  struct PostsWhenDestroyed {
    BlockingPool* pool;
    std::shared_ptr<Seen> seen;
    PostsWhenDestroyed(BlockingPool* p, std::shared_ptr<Seen> s) : pool(p), seen(std::move(s)) {}
    PostsWhenDestroyed(PostsWhenDestroyed&& other) noexcept
        : pool(std::exchange(other.pool, nullptr)), seen(std::move(other.seen)) {}
    ~PostsWhenDestroyed() {
      if (pool == nullptr) return;
      pool->post([seen = seen] { seen->ran = true; });
      // Set after post returns, so it also proves that the call into the pool came back.
      seen->posted = true;
    }
  };
  auto seen = std::make_shared<Seen>();
  auto [tx, rx] = oneshot<int>();  // never sent while the runtime lives
  {
    Runtime rt(2);
    std::latch waiting(1);
    auto h = spawn(rt.executor(), task([holder = PostsWhenDestroyed(&rt.blocking_pool(), seen), &waiting,
                                        rx = std::move(rx)]() mutable -> asio::awaitable<void> {
                     waiting.count_down();
                     [[maybe_unused]] auto never = co_await rx.recv();
                   }));
    // Makes sure the task is running before the scope ends; from there on it can only wait on rx,
    // because tx lives outside the scope.
    waiting.wait();
  }
  EXPECT_TRUE(seen->posted);
  EXPECT_FALSE(seen->ran);
}

TEST(Runtime, BlockOnReturnsTheValueOrRethrows) {
  EXPECT_EQ(block_on(task([]() -> asio::awaitable<int> {
              // Suspends once, so that the result is not simply that of a coroutine that ran
              // straight through. The throwing case below does the same.
              co_await yield();
              co_return 5;
            })),
            5);
  EXPECT_THROW(block_on(task([]() -> asio::awaitable<void> {
                 co_await yield();
                 throw std::invalid_argument("bad inventory");
               })),
               std::invalid_argument);
}

TEST(Runtime, BlockOnCanWaitForWorkOnTheSharedRuntime) {
  Runtime rt(2);
  auto [tx, rx] = oneshot<std::string>();
  auto h = spawn(rt.executor(), task([tx = std::move(tx)]() mutable -> asio::awaitable<void> {
                   co_await yield();
                   (void)tx.send("loaded");
                 }));
  // This thread waits for the value while the send happens on a runtime worker, so the wake-up has
  // to cross from one to the other.
  EXPECT_EQ(block_on(rx.recv()), "loaded");
  EXPECT_TRUE(finish(h));
}

}  // namespace
}  // namespace velmora::runtime
