/*
 * Tests the reachability decision on made-up and real interface lists, then the watcher that
 * publishes it. The decision tests call the evaluation directly. The watcher tests hold a receiver
 * and wait for its next change under a time limit, which turns a change, silence or closure into a
 * text to compare. One watcher runs on a fake source and moves only on request; the other follows
 * the real kernel.
 */
#include "velmora/net/reachability.hpp"
#include "velmora/net/reachability_watcher.hpp"

#include <gtest/gtest.h>
#include <net/if.h>

#include <algorithm>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <mutex>
#include <string>

#include "velmora/runtime/runtime.hpp"

namespace velmora::net {
namespace {

using namespace std::chrono_literals;
using Family = InterfaceAddress::Family;

// Fills the first four of the sixteen address bytes; the rest stay zero.
InterfaceAddress v4(std::string name, unsigned flags, std::array<std::uint8_t, 4> a) {
  InterfaceAddress out{std::move(name), flags, Family::ipv4, {}};
  std::copy(a.begin(), a.end(), out.address.begin());
  return out;
}

InterfaceAddress v6(std::string name, unsigned flags, std::array<std::uint8_t, 16> a) {
  return InterfaceAddress{std::move(name), flags, Family::ipv6, a};
}

constexpr unsigned up_running = IFF_UP | IFF_RUNNING;

TEST(Reachability, StateTexts) {
  EXPECT_EQ(to_string(ReachabilityState::connected), "connected");
  EXPECT_EQ(to_string(ReachabilityState::disconnected), "disconnected");
}

TEST(Reachability, EvaluatesInterfaceSnapshots) {
  // Ends in 1 like the loopback address, but its leading bytes are not zero, so it must count as
  // connected.
  const std::array<std::uint8_t, 16> global6{0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
  const std::array<std::uint8_t, 16> link6{0xfe, 0x80, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 7};
  const std::array<std::uint8_t, 16> loop6{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
  struct Case {
    const char* name;
    std::vector<InterfaceAddress> snapshot;
    ReachabilityState expected;
  };
  // Most rows isolate one reason for refusal: a flag, an address range or a missing address. The
  // last row checks that unusable entries before a usable one do not end the search.
  const std::vector<Case> cases = {
      {"nothing at all", {}, ReachabilityState::disconnected},
      {"loopback only",
       {v4("lo", up_running | IFF_LOOPBACK, {127, 0, 0, 1}), v6("lo", up_running | IFF_LOOPBACK, loop6)},
       ReachabilityState::disconnected},
      {"ethernet with a private address", {v4("eth0", up_running, {192, 168, 1, 20})}, ReachabilityState::connected},
      {"interface up but not running (cable out)",
       {v4("eth0", IFF_UP, {192, 168, 1, 20})},
       ReachabilityState::disconnected},
      {"interface down", {v4("eth0", IFF_RUNNING, {10, 0, 0, 2})}, ReachabilityState::disconnected},
      {"only a self-assigned IPv4 address", {v4("eth0", up_running, {169, 254, 3, 4})}, ReachabilityState::disconnected},
      {"only an IPv6 link-local address", {v6("wlan0", up_running, link6)}, ReachabilityState::disconnected},
      {"a global IPv6 address", {v6("wlan0", up_running, global6)}, ReachabilityState::connected},
      {"link entry without address",
       {InterfaceAddress{"eth0", up_running, Family::none, {}}},
       ReachabilityState::disconnected},
      {"one usable among unusable",
       {v4("lo", up_running | IFF_LOOPBACK, {127, 0, 0, 1}), v4("eth1", IFF_UP, {10, 1, 1, 1}),
        v4("wg0", up_running, {10, 8, 0, 2})},
       ReachabilityState::connected},
  };
  for (const auto& c : cases) {
    // Names the failing row in the output, since all rows share one assertion.
    SCOPED_TRACE(c.name);
    EXPECT_EQ(evaluate_reachability(c.snapshot), c.expected);
  }
}

TEST(Reachability, RealSnapshotHasLoopbackMarked) {
  const auto all = list_interface_addresses();
  const auto lo = std::find_if(all.begin(), all.end(), [](const auto& a) { return a.name == "lo"; });
  // Stops here if there is no such interface, because the next line dereferences the iterator.
  ASSERT_NE(lo, all.end());
  EXPECT_NE(lo->flags & IFF_LOOPBACK, 0u);
}

// The next change a receiver sees: its value, "closed", or nothing in `limit`.
std::string next_change(ReachabilityReceiver& rx, std::chrono::milliseconds limit) {
  using namespace boost::asio::experimental::awaitable_operators;
  // The receiver goes in by reference, so a change seen in one call is not reported again by the
  // next. As parameters, both values are kept in the coroutine frame, whereas captures would live
  // in the closure.
  return runtime::block_on([](ReachabilityReceiver& r,
                              std::chrono::milliseconds l) -> boost::asio::awaitable<std::string> {
    boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor, l);
    // Whichever finishes first wins and the other is cancelled: index 0 is the receiver, index 1
    // the timer.
    auto outcome = co_await (r.changed() || timer.async_wait(boost::asio::use_awaitable));
    if (outcome.index() == 1) co_return "nothing";
    if (!std::get<0>(outcome)) co_return "closed";
    co_return std::string(to_string(*r.borrow()));
  }(rx, limit));
}

TEST(ReachabilityWatcher, PublishesRealChangesOnly) {
  // The source runs on this thread during the start and on the watcher's thread afterwards, while
  // the test edits the snapshot.
  std::mutex mutex;
  std::vector<InterfaceAddress> snapshot = {v4("eth0", up_running, {10, 0, 0, 5})};
  WatcherOptions options;
  // With no kernel events, only refresh() causes a new evaluation, so each expected change has one
  // known cause.
  options.follow_kernel = false;
  options.source = [&] {
    std::lock_guard lock(mutex);
    return snapshot;
  };
  auto watcher = start_reachability_watcher("api.example.test", options);
  ASSERT_TRUE(watcher) << watcher.error().message;
  auto reader = (*watcher)->subscribe();
  EXPECT_EQ(*reader.borrow(), ReachabilityState::connected);
  // The value held at the start is not a change.
  EXPECT_EQ(next_change(reader, 100ms), "nothing");

  {
    std::lock_guard lock(mutex);
    // Dropping IFF_RUNNING alone is enough for disconnected, though the address stays.
    snapshot[0].flags = IFF_UP;  // carrier lost
  }
  (*watcher)->refresh();
  EXPECT_EQ(next_change(reader, 5s), "disconnected");

  // A refresh that finds the same state wakes nobody.
  (*watcher)->refresh();
  // Silence can only be shown by waiting, so this limit is short; the 5s limits are upper bounds
  // that a passing run need not reach.
  EXPECT_EQ(next_change(reader, 200ms), "nothing");

  {
    std::lock_guard lock(mutex);
    snapshot[0].flags = up_running;
  }
  (*watcher)->refresh();
  EXPECT_EQ(next_change(reader, 5s), "connected");

  // Resets the unique_ptr inside the result, which joins the thread; the receiver outlives the
  // watcher and sees the end.
  watcher->reset();
  EXPECT_EQ(next_change(reader, 5s), "closed");
}

TEST(ReachabilityWatcher, KernelWatcherStartsFromTheRealSnapshot) {
  auto watcher = start_reachability_watcher("localhost");
  ASSERT_TRUE(watcher) << watcher.error().message;
  auto reader = (*watcher)->subscribe();
  EXPECT_EQ(*reader.borrow(), evaluate_reachability(list_interface_addresses()));
  watcher->reset();
  // Whatever changed meanwhile, the end of the watcher is reported.
  std::string last;
  // A real state change may still be waiting ahead of the closure, so several results are accepted
  // before "closed".
  for (int i = 0; i < 10 && last != "closed"; ++i) last = next_change(reader, 5s);
  EXPECT_EQ(last, "closed");
}

}  // namespace
}  // namespace velmora::net
