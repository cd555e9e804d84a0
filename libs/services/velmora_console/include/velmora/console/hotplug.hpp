#pragma once

// Watches the serial adapters by scanning them every interval on one thread
// ("velmora-console-hotplug"): a port that disappears gives Removed, one that
// appears gives Added (compared by port path, removals first), published on
// a broadcast of 64 events. The snapshot is the last completed scan.
//
//   auto poller = HotplugPoller::start([] { return list_serial_ports(); });
//   auto events = poller->subscribe();
//   auto ports = poller->snapshot();

#include <chrono>
#include <functional>
#include <memory>
#include <vector>

#include "velmora/console/records.hpp"
#include "velmora/runtime/broadcast.hpp"

namespace velmora::console {

inline constexpr std::size_t k_hotplug_capacity = 64;

using PortScan = std::function<std::vector<SerialPortInfo>()>;

// The events that take `before` to `after`: removals in `before`'s order,
// then additions in `after`'s order.
std::vector<HotplugEvent> hotplug_changes(const std::vector<SerialPortInfo>& before,
                                          const std::vector<SerialPortInfo>& after);

class HotplugPoller {
 public:
  // Throws std::system_error when the thread cannot start.
  static std::shared_ptr<HotplugPoller> start(PortScan scan,
                                              std::chrono::milliseconds interval = std::chrono::seconds(1));
  // Stops the thread and waits for its current scan.
  ~HotplugPoller();
  HotplugPoller(const HotplugPoller&) = delete;
  HotplugPoller& operator=(const HotplugPoller&) = delete;

  runtime::BroadcastReceiver<HotplugEvent> subscribe() const;
  std::vector<SerialPortInfo> snapshot() const;

  struct State;

 private:
  HotplugPoller() = default;
  std::shared_ptr<State> state_;
};

}  // namespace velmora::console
