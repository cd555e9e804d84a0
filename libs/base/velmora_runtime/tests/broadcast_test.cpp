/*
 * Exercises the broadcast channel, where each receiver reads the sent values at its own pace and
 * is told how many it missed when the capacity was exceeded. The first tests step through sends
 * and reads by hand and check the exact results, including the receiver count that send returns.
 * The later ones run receivers as tasks, one of them on a runtime with four workers. Moving an
 * endpoint into a local of a nested block is how the tests release it at a chosen point.
 */
#include "test_support.hpp"

#include "velmora/runtime/broadcast.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace velmora::runtime {
namespace {

using namespace test;

TEST(Broadcast, SlowReceiverIsToldExactlyHowManyValuesItMissed) {
  struct Case {
    std::size_t capacity;
    int sent;
    std::uint64_t lag;  // 0: no lag expected
  };
  // With capacity 4 and 10 sends, the values 0 to 9 go out and only 6 to 9 are still held, so the
  // lag is 6. Four sends just fit and a fifth costs one value.
  for (const Case& c : {Case{4, 10, 6}, Case{4, 4, 0}, Case{4, 5, 1}, Case{1, 3, 2}, Case{16, 100, 84}}) {
    SCOPED_TRACE(testing::Message() << "capacity " << c.capacity << ", sent " << c.sent);
    auto [tx, rx] = broadcast<int>(c.capacity);
    for (int i = 0; i < c.sent; ++i) ASSERT_EQ(tx.send(i), 1U);

    // The lag is reported once, ahead of the held values, and reading then resumes at the oldest
    // of them. As values count up from 0, that oldest value equals the lag.
    if (c.lag != 0) {
      EXPECT_EQ(rx.try_recv(), std::unexpected(RecvError::lagged(c.lag)));
    }
    // Then the values still held, oldest first.
    for (int i = static_cast<int>(c.lag); i < c.sent; ++i) EXPECT_EQ(rx.try_recv(), i);
    EXPECT_EQ(rx.try_recv(), std::unexpected(RecvError::empty()));
    { auto gone = std::move(tx); }
    EXPECT_EQ(block_on(rx.recv()), std::unexpected(RecvError::closed()));
  }
}

// A receiver told on the sender's thread finds each value there already,
// hears of the last sender leaving, and is told nothing once released.
TEST(Broadcast, NotifiedReceiverTakesEachValueOnTheSendersThread) {
  auto [tx, rx] = broadcast<int>(4);
  auto other = tx.subscribe();
  std::vector<std::string> told;
  // The callback reads through a pointer to rx, so rx has to stay where it is while it is
  // registered. A call that found nothing to take would add "empty" to the list and fail the
  // comparisons below.
  rx.notify_on_send([&, r = &rx] {
    auto v = r->try_recv();
    told.push_back(v ? std::to_string(*v) : v.error() == RecvError::closed() ? "closed" : "empty");
  });
  EXPECT_EQ(tx.send(1), 2U);
  EXPECT_EQ(tx.send(2), 2U);
  auto tx2 = tx;
  { auto gone = std::move(tx); }
  EXPECT_EQ(told, (std::vector<std::string>{"1", "2"})) << "a sender that is not the last leaves quietly";
  { auto gone = std::move(tx2); }
  EXPECT_EQ(told, (std::vector<std::string>{"1", "2", "closed"}));
  // The other receiver still gets every value the usual way.
  EXPECT_EQ(other.try_recv(), 1);
  EXPECT_EQ(other.try_recv(), 2);
  EXPECT_EQ(block_on(other.recv()), std::unexpected(RecvError::closed()));
}

TEST(Broadcast, AReleasedReceiverIsNotToldAndWaitersStillWake) {
  block_on(task([]() -> asio::awaitable<void> {
    auto ex = co_await asio::this_coro::executor;
    auto [tx, rx] = broadcast<int>(4);
    auto waiting = tx.subscribe();
    int told = 0;
    rx.notify_on_send([&told] { ++told; });
    auto waiter = spawn(ex, task([w = std::move(waiting)]() mutable -> asio::awaitable<std::expected<int, RecvError>> {
                          auto r = co_await w.recv();
                          co_return r;
                        }));
    // Gives the waiter a turn to reach its recv, so that the send has a suspended receiver to wake
    // as well as a callback to run.
    co_await yield();
    tx.send(7);
    EXPECT_EQ(told, 1);
    { auto gone = std::move(rx); }
    // The waiter reads a single value, so this second send does not change its result: it still
    // reports 7, the older one.
    tx.send(8);
    EXPECT_EQ(told, 1);
    auto got = co_await waiter.join();
    CO_ASSERT_TRUE(got);
    EXPECT_EQ(*got, 7);
  }));
}

TEST(Broadcast, ReceiversSeeWhatWasSentAfterTheySubscribed) {
  auto [tx, first] = broadcast<int>(8);
  EXPECT_EQ(tx.send(1), 1U);
  // Subscribing after the first send puts the new receiver's start behind value 1, so its first
  // read gives 2. The mixed reads below check that one receiver's progress does not move the
  // other's.
  auto second = tx.subscribe();
  EXPECT_EQ(tx.send(2), 2U);
  auto tx2 = tx;
  { auto gone = std::move(tx); }
  EXPECT_EQ(tx2.send(3), 2U);

  EXPECT_EQ(first.try_recv(), 1);
  EXPECT_EQ(first.try_recv(), 2);
  EXPECT_EQ(second.try_recv(), 2);
  EXPECT_EQ(second.try_recv(), 3);
  EXPECT_EQ(first.try_recv(), 3);
  // Closed only once the last sender is gone.
  EXPECT_EQ(first.try_recv(), std::unexpected(RecvError::empty()));
  { auto gone = std::move(tx2); }
  EXPECT_EQ(first.try_recv(), std::unexpected(RecvError::closed()));
  EXPECT_EQ(second.try_recv(), std::unexpected(RecvError::closed()));
}

TEST(Broadcast, ValuesAreReleasedOnceEveryReceiverHasThem) {
  auto [tx, reader] = broadcast<std::shared_ptr<int>>(4);
  auto dropped = tx.subscribe();
  auto value = std::make_shared<int>(1);
  std::weak_ptr<int> watch = value;
  // Moved in, so that the test keeps no strong reference and the weak pointer shows whether the
  // channel still holds one.
  EXPECT_EQ(tx.send(std::move(value)), 2U);

  auto got = reader.try_recv();
  ASSERT_TRUE(got);
  // Drops the copy this reader was given; what keeps the value alive now is the channel's own
  // reference.
  got->reset();
  EXPECT_FALSE(watch.expired());  // `dropped` has not read it
  { auto gone = std::move(dropped); }
  EXPECT_TRUE(watch.expired());

  // With no receivers left a send is dropped at once.
  { auto gone = std::move(reader); }
  auto orphan = std::make_shared<int>(2);
  watch = orphan;
  EXPECT_EQ(tx.send(std::move(orphan)), 0U);
  EXPECT_TRUE(watch.expired());
}

TEST(Broadcast, WaitingReceiversWakeAndAnAbortedOneDoesNotHoldOthersBack) {
  block_on(task([]() -> asio::awaitable<void> {
    auto ex = co_await asio::this_coro::executor;
    auto [tx, rx] = broadcast<int>(4);
    auto other = tx.subscribe();
    // The receiver is moved into the task's closure, so the task's end has to release it. The
    // count of 1 from the sends below confirms that it is gone once join has returned.
    auto quitter = spawn(ex,
                         task([rx = std::move(rx)]() mutable -> asio::awaitable<void> { (void)co_await rx.recv(); }));
    auto stayer = spawn(ex, task([rx = std::move(other)]() mutable -> asio::awaitable<std::vector<int>> {
                          // Any error ends this loop, a lag included. Two values fit in the
                          // capacity of 4, so here it ends when the sender is gone.
                          std::vector<int> seen;
                          while (auto v = co_await rx.recv()) seen.push_back(*v);
                          co_return seen;
                        }));
    co_await yield();
    quitter.abort();
    auto q = co_await quitter.join();
    EXPECT_TRUE(!q && q.error().aborted());

    EXPECT_EQ(tx.send(7), 1U);  // only the stayer is left
    EXPECT_EQ(tx.send(8), 1U);
    { auto gone = std::move(tx); }
    // (Built outside the co_await expression: GCC 12 mishandles an
    // initializer list in a full expression that suspends.)
    const std::vector<int> expected{7, 8};
    auto seen = co_await stayer.join();
    EXPECT_EQ(seen, expected);
  }));
}

TEST(Broadcast, ConcurrentReceiversAccountForEveryValue) {
  constexpr int k_values = 5000;
  constexpr int k_receivers = 3;
  Runtime rt(4);
  auto [tx, first] = broadcast<int>(16);
  std::vector<BroadcastReceiver<int>> receivers;
  receivers.push_back(std::move(first));
  // All receivers subscribe before the sender starts; a later one would miss values without being
  // told, and its total would fall short of k_values.
  for (int i = 1; i < k_receivers; ++i) receivers.push_back(tx.subscribe());

  struct Tally {
    std::uint64_t received = 0;
    std::uint64_t lagged = 0;
    bool ordered = true;
  };
  std::vector<TaskHandle<Tally>> tasks;
  for (auto& r : receivers) {
    tasks.push_back(spawn(rt.executor(), task([rx = std::move(r)]() mutable -> asio::awaitable<Tally> {
                            Tally t;
                            // Below the first value sent, so that 0 passes the order check too.
                            int last = -1;
                            for (;;) {
                              auto v = co_await rx.recv();
                              if (v) {
                                t.ordered = t.ordered && *v > last;
                                last = *v;
                                ++t.received;
                              } else if (v.error().kind == RecvError::Kind::lagged) {
                                // Skipped values count towards the total: a receiver that took 0
                                // to 9 and is then told of 40 missed goes on at 50, with 50
                                // accounted for.
                                t.lagged += v.error().skipped;
                              } else {
                                co_return t;
                              }
                            }
                          })));
  }
  // The task owns the only sender, so its end closes the channel and lets the receivers return
  // their tallies.
  auto sender = spawn(rt.executor(), task([tx = std::move(tx)]() mutable -> asio::awaitable<void> {
                        for (int i = 0; i < k_values; ++i) {
                          tx.send(i);
                          // Between yields 64 values go out, four times the capacity, so a
                          // caught-up receiver that does not run meanwhile misses 48 of them.
                          if (i % 64 == 0) co_await yield();
                        }
                      }));
  EXPECT_TRUE(finish(sender));
  for (auto& t : tasks) {
    auto tally = finish(t);
    ASSERT_TRUE(tally) << tally.error().message;
    EXPECT_TRUE(tally->ordered);
    // A value lost without a report makes the sum too small, and one both delivered and reported
    // as skipped makes it too large. The split between the two depends on scheduling and is not
    // checked.
    EXPECT_EQ(tally->received + tally->lagged, static_cast<std::uint64_t>(k_values));
  }
}

}  // namespace
}  // namespace velmora::runtime
