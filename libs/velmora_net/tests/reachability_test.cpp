#include "velmora/net/reachability.hpp"
#include "velmora/net/reachability_watcher.hpp"

#include <gtest/gtest.h>
#include <net/if.h>

#include <algorithm>
#include <atomic>
#include <mutex>

namespace velmora::net {
namespace {

using namespace std::chrono_literals;
using Family = InterfaceAddress::Family;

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
  const std::array<std::uint8_t, 16> global6{0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
  const std::array<std::uint8_t, 16> link6{0xfe, 0x80, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 7};
  const std::array<std::uint8_t, 16> loop6{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
  struct Case {
    const char* name;
    std::vector<InterfaceAddress> snapshot;
    ReachabilityState expected;
  };
  const std::vector<Case> cases = {
      {"nothing at all", {}, ReachabilityState::disconnected},
      {"loopback only", {v4("lo", up_running | IFF_LOOPBACK, {127, 0, 0, 1}), v6("lo", up_running | IFF_LOOPBACK, loop6)},
       ReachabilityState::disconnected},
      {"ethernet with a private address", {v4("eth0", up_running, {192, 168, 1, 20})}, ReachabilityState::connected},
      {"interface up but not running (cable out)", {v4("eth0", IFF_UP, {192, 168, 1, 20})},
       ReachabilityState::disconnected},
      {"interface down", {v4("eth0", IFF_RUNNING, {10, 0, 0, 2})}, ReachabilityState::disconnected},
      {"only a self-assigned IPv4 address", {v4("eth0", up_running, {169, 254, 3, 4})}, ReachabilityState::disconnected},
      {"only an IPv6 link-local address", {v6("wlan0", up_running, link6)}, ReachabilityState::disconnected},
      {"a global IPv6 address", {v6("wlan0", up_running, global6)}, ReachabilityState::connected},
      {"link entry without address", {InterfaceAddress{"eth0", up_running, Family::none, {}}},
       ReachabilityState::disconnected},
      {"one usable among unusable",
       {v4("lo", up_running | IFF_LOOPBACK, {127, 0, 0, 1}), v4("eth1", IFF_UP, {10, 1, 1, 1}),
        v4("wg0", up_running, {10, 8, 0, 2})},
       ReachabilityState::connected},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(evaluate_reachability(c.snapshot), c.expected);
  }
}

TEST(Reachability, RealSnapshotHasLoopbackMarked) {
  const auto all = list_interface_addresses();
  const auto lo = std::find_if(all.begin(), all.end(), [](const auto& a) { return a.name == "lo"; });
  ASSERT_NE(lo, all.end());
  EXPECT_NE(lo->flags & IFF_LOOPBACK, 0u);
}

TEST(ReachabilityWatch, ReadersSeeChangesOnlyAndTheLatestValue) {
  ReachabilityWriter writer(ReachabilityState::connected);
  auto reader = writer.subscribe();
  EXPECT_EQ(reader.current(), ReachabilityState::connected);
  // The value at subscription time is not a change.
  EXPECT_EQ(reader.wait_change(0ms), ReachabilityReader::Wait::timed_out);

  // Publishing the same value is not a change either.
  writer.publish(ReachabilityState::connected);
  EXPECT_EQ(reader.wait_change(0ms), ReachabilityReader::Wait::timed_out);

  // Three changes while the reader is away: it wakes once and sees the last.
  writer.publish(ReachabilityState::disconnected);
  writer.publish(ReachabilityState::connected);
  writer.publish(ReachabilityState::disconnected);
  EXPECT_EQ(reader.wait_change(1s), ReachabilityReader::Wait::changed);
  EXPECT_EQ(reader.current(), ReachabilityState::disconnected);
  EXPECT_EQ(reader.wait_change(0ms), ReachabilityReader::Wait::timed_out);
}

TEST(ReachabilityWatch, DroppedWriterEndsTheWait) {
  std::optional<ReachabilityWriter> writer(std::in_place, ReachabilityState::connected);
  auto reader = writer->subscribe();
  auto second = writer->subscribe();
  writer->publish(ReachabilityState::disconnected);
  writer.reset();
  // A pending change is still seen before the end is reported.
  EXPECT_EQ(reader.wait_change(1s), ReachabilityReader::Wait::changed);
  EXPECT_EQ(reader.wait_change(1s), ReachabilityReader::Wait::closed);
  EXPECT_EQ(second.wait_change(1s), ReachabilityReader::Wait::changed);
  EXPECT_EQ(second.current(), ReachabilityState::disconnected);
}

TEST(ReachabilityWatcher, FollowsTheInterfaceSource) {
  std::mutex mutex;
  std::vector<InterfaceAddress> snapshot = {v4("eth0", up_running, {10, 0, 0, 5})};
  WatcherOptions options;
  options.follow_kernel = false;
  options.source = [&] {
    std::lock_guard lock(mutex);
    return snapshot;
  };
  auto watcher = start_reachability_watcher("api.example.test", options);
  ASSERT_TRUE(watcher) << watcher.error().message;
  auto reader = (*watcher)->subscribe();
  EXPECT_EQ(reader.current(), ReachabilityState::connected);

  {
    std::lock_guard lock(mutex);
    snapshot[0].flags = IFF_UP;  // carrier lost
  }
  (*watcher)->refresh();
  ASSERT_EQ(reader.wait_change(5s), ReachabilityReader::Wait::changed);
  EXPECT_EQ(reader.current(), ReachabilityState::disconnected);

  // A refresh that finds the same state wakes nobody.
  (*watcher)->refresh();
  EXPECT_EQ(reader.wait_change(200ms), ReachabilityReader::Wait::timed_out);

  watcher->reset();
  EXPECT_EQ(reader.wait_change(5s), ReachabilityReader::Wait::closed);
}

TEST(ReachabilityWatcher, KernelWatcherStartsFromTheRealSnapshot) {
  auto watcher = start_reachability_watcher("localhost");
  ASSERT_TRUE(watcher) << watcher.error().message;
  auto reader = (*watcher)->subscribe();
  const auto now = list_interface_addresses();
  EXPECT_EQ(reader.current(), evaluate_reachability(now));
  watcher->reset();
  auto r = reader.wait_change(5s);
  EXPECT_TRUE(r == ReachabilityReader::Wait::closed || r == ReachabilityReader::Wait::changed);
}

}  // namespace
}  // namespace velmora::net
