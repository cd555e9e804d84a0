/*
 * Tests a bounded queue between coroutines that push and a thread that pops. A push into a full
 * queue waits for room, and a pop waits for an item until the queue has ended. close lets queued
 * items be read out first, stop throws them away, and both refuse later pushes.
 */
#include "velmora/session/input_queue.hpp"

#include <thread>

#include <gtest/gtest.h>

#include "velmora/runtime/runtime.hpp"
#include "velmora/runtime/task.hpp"

namespace velmora::session {
namespace {

namespace asio = boost::asio;

asio::awaitable<bool> push_both(InputQueue<int>& queue, int a, int b) {
  const bool first = co_await queue.push(a);
  const bool second = co_await queue.push(b);
  co_return first&& second;
}

TEST(InputQueue, FullQueueWaitsForRoomAndKeepsOrder) {
  InputQueue<int> queue(2);
  EXPECT_EQ(queue.try_push(1), InputQueue<int>::Push::queued);
  EXPECT_EQ(queue.try_push(2), InputQueue<int>::Push::queued);
  // The refused 3 is not stored, so push_both can send it again below.
  EXPECT_EQ(queue.try_push(3), InputQueue<int>::Push::full);

  std::vector<int> popped;
  runtime::Runtime rt(2);
  auto pusher = runtime::spawn(rt.executor(), push_both(queue, 3, 4));
  std::thread consumer([&] {
    // Exactly four pops: nothing closes this queue, so a fifth would wait for good.
    for (int i = 0; i < 4; ++i)
      if (auto v = queue.pop()) popped.push_back(*v);
  });
  consumer.join();
  auto pushed = runtime::block_on(pusher.join());
  ASSERT_TRUE(pushed);
  EXPECT_TRUE(*pushed);
  EXPECT_EQ(popped, (std::vector<int>{1, 2, 3, 4}));
}

TEST(InputQueue, CloseDrainsStopDropsAndWaitersFail) {
  struct Case {
    const char* name;
    // close(9) queues 9 behind what is there, as a last item; stop leaves nothing to drain.
    bool stop;
    std::vector<int> drained;
  } cases[] = {{"close", false, {1, 2, 9}}, {"stop", true, {}}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    InputQueue<int> queue(3);
    ASSERT_EQ(queue.try_push(1), InputQueue<int>::Push::queued);
    ASSERT_EQ(queue.try_push(2), InputQueue<int>::Push::queued);
    if (c.stop) queue.stop();
    else queue.close(9);
    EXPECT_EQ(queue.try_push(5), InputQueue<int>::Push::ended);
    EXPECT_FALSE(runtime::block_on(queue.push(6)));
    std::vector<int> drained;
    while (auto v = queue.pop()) drained.push_back(*v);
    EXPECT_EQ(drained, c.drained);
  }
}

TEST(InputQueue, StopWakesAPushWaitingForRoom) {
  InputQueue<int> queue(1);
  ASSERT_EQ(queue.try_push(1), InputQueue<int>::Push::queued);
  runtime::Runtime rt(2);
  auto pusher = runtime::spawn(rt.executor(), queue.push(2));
  // The push may not be waiting yet when stop runs; it has to fail in either order.
  queue.stop();
  // The time limit turns a missed wake-up into a failed assertion before the unlimited join below.
  ASSERT_TRUE(runtime::block_on(pusher.join_for(std::chrono::seconds(10))));
  auto pushed = runtime::block_on(pusher.join());
  ASSERT_TRUE(pushed);
  EXPECT_FALSE(*pushed);
}

}  // namespace
}  // namespace velmora::session
