/*
 * Checks the way from a sysfs tree to hotplug events in three steps: listing the ports, comparing
 * two lists, and a poller that does both repeatedly. The first two are tested on fixed input. The
 * poller test changes a fake tree while the poller runs and takes one event for each change,
 * checking the snapshot after each event. No real adapter is needed, because the tree's root is a
 * parameter.
 */
#include "velmora/console/hotplug.hpp"

#include <algorithm>
#include <thread>

#include <gtest/gtest.h>

#include "velmora/console/ports.hpp"
#include "velmora/console/testing/serial_fixtures.hpp"
#include "velmora/testing/testing.hpp"

namespace velmora::console {
namespace {

using namespace std::chrono_literals;
using testing::FakeSysfs;

const UsbInfo k_ftdi{.vid = 0x0403, .pid = 0x6001, .manufacturer = "FTDI", .product = "FT232R", .serial_number = "A1"};
// The missing manufacturer and serial number must come back as nullopt, not as empty strings.
const UsbInfo k_cp210x{
    .vid = 0x10c4, .pid = 0xea60, .manufacturer = std::nullopt, .product = "CP2102", .serial_number = std::nullopt};

TEST(ListSerialPorts, OnlyUsbAdaptersWithTheirIdentitySortedByName) {
  velmora::testing::TempDir tmp;
  FakeSysfs sys(tmp / "sys");
  sys.add_usb_port("ttyUSB1", k_cp210x);
  sys.add_builtin_port("ttyS0");
  sys.add_usb_port("ttyACM0", k_ftdi);
  std::filesystem::create_directories(sys.root() / "class" / "tty" / "tty0");  // virtual console: no device

  // ttyS0 has a device but no USB ancestor, and tty0 has no device link, so both are left out.
  // ttyACM0 comes first by name although it was added last.
  const auto ports = list_serial_ports({.sysfs = sys.root(), .dev = "/dev"});
  const std::vector<SerialPortInfo> want = {{"/dev/ttyACM0", k_ftdi}, {"/dev/ttyUSB1", k_cp210x}};
  EXPECT_EQ(ports, want);
}

TEST(ListSerialPorts, MissingTreeListsNothing) {
  velmora::testing::TempDir tmp;
  EXPECT_TRUE(list_serial_ports({.sysfs = tmp / "absent", .dev = "/dev"}).empty());
}

TEST(HotplugChanges, RemovalsFirstThenAdditionsByPathAlone) {
  const SerialPortInfo a{"/dev/ttyUSB0", k_ftdi}, b{"/dev/ttyUSB1", k_cp210x}, c{"/dev/ttyACM0", k_ftdi};
  // Same path as `a` with another adapter behind it: the comparison looks at paths only, so this
  // gives no event.
  const SerialPortInfo a_other_identity{"/dev/ttyUSB0", k_cp210x};
  using K = HotplugEvent::Kind;
  struct Case {
    const char* name;
    std::vector<SerialPortInfo> before, after;
    std::vector<HotplugEvent> want;
  } cases[] = {
      {"nothing changed", {a, b}, {a, b}, {}},
      {"plugged in", {a}, {a, b}, {{K::added, b}}},
      {"pulled", {a, b}, {b}, {{K::removed, a}}},
      {"back under another name", {a}, {c}, {{K::removed, a}, {K::added, c}}},
      {"identity changed, path kept", {a}, {a_other_identity}, {}},
      {"several", {a, b}, {c, b}, {{K::removed, a}, {K::added, c}}},
  };
  // In the row "several" the removal of ttyUSB0 comes before the addition of ttyACM0, although the
  // latter sorts first by path; `b` is in both lists and gives nothing.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(hotplug_changes(c.before, c.after), c.want);
  }
}

// The next event, waiting at most 10 s.
std::optional<HotplugEvent> next_event(runtime::BroadcastReceiver<HotplugEvent>& rx) {
  for (int i = 0; i < 1000; ++i) {
    if (auto r = rx.try_recv()) return *r;
    std::this_thread::sleep_for(10ms);
  }
  return std::nullopt;
}

TEST(HotplugPoller, FakeTreeChangesGiveEventsInOrder) {
  velmora::testing::TempDir tmp;
  FakeSysfs sys(tmp / "sys");
  sys.add_usb_port("ttyUSB0", k_ftdi);
  const PortRoots roots{.sysfs = sys.root(), .dev = "/dev"};
  // The lambda holds its own copy of the roots for as long as the poller calls it.
  auto poller = HotplugPoller::start([roots] { return list_serial_ports(roots); }, 20ms);
  auto events = poller->subscribe();
  bool seen = false;
  // The first scan sets what later scans are compared with. A port added before it would count as
  // present from the start, and the wait for its event would run out.
  for (int i = 0; i < 1000 && !seen; ++i) {
    seen = !poller->snapshot().empty();
    if (!seen) std::this_thread::sleep_for(10ms);
  }
  ASSERT_TRUE(seen) << "the first scan never completed";
  EXPECT_EQ(poller->snapshot(), (std::vector<SerialPortInfo>{{"/dev/ttyUSB0", k_ftdi}}));
  EXPECT_FALSE(events.try_recv()) << "ports present at the start give no event";

  // The page lists the ports again on each event, so the snapshot must
  // already show what the event says.
  using K = HotplugEvent::Kind;
  const auto listed = [&](const std::string& path) {
    const auto ports = poller->snapshot();
    return std::ranges::any_of(ports, [&](const SerialPortInfo& p) { return p.port_path == path; });
  };
  // Each change waits for its event before the next one is made. Two changes within one 20 ms
  // interval could fall into the same scan and come out in another order.
  sys.add_usb_port("ttyUSB1", k_cp210x);
  EXPECT_EQ(next_event(events), (HotplugEvent{K::added, {"/dev/ttyUSB1", k_cp210x}}));
  EXPECT_TRUE(listed("/dev/ttyUSB1"));
  sys.remove_port("ttyUSB0");
  EXPECT_EQ(next_event(events), (HotplugEvent{K::removed, {"/dev/ttyUSB0", k_ftdi}}));
  EXPECT_FALSE(listed("/dev/ttyUSB0"));
  // The removal was seen by a scan before this, so the same path counts as new again. Without that
  // scan the path comparison would find no difference.
  sys.add_usb_port("ttyUSB0", k_ftdi);
  EXPECT_EQ(next_event(events), (HotplugEvent{K::added, {"/dev/ttyUSB0", k_ftdi}}));
  EXPECT_TRUE(listed("/dev/ttyUSB0"));
  sys.remove_port("ttyUSB1");
  EXPECT_EQ(next_event(events), (HotplugEvent{K::removed, {"/dev/ttyUSB1", k_cp210x}}));
  EXPECT_FALSE(listed("/dev/ttyUSB1"));
}

}  // namespace
}  // namespace velmora::console
