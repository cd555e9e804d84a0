/*
 * Watches for serial ports coming and going by scanning at a fixed interval on a thread of its own
 * and broadcasting the differences. The first scan only sets the baseline and sends no events;
 * each later one is compared with the stored snapshot, replaces it, and then its events go out.
 * The snapshot is shared with callers under one mutex, while a second mutex and a condition
 * variable let the destructor cut the sleep short and join the thread.
 */
#include "velmora/console/hotplug.hpp"

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "velmora/core/log.hpp"

namespace velmora::console {
namespace {

constexpr auto k_target = "velmora_console::hotplug";

// The path alone decides, so new USB details under an unchanged path count as no change.
bool has_path(const std::vector<SerialPortInfo>& ports, const std::string& path) {
  return std::ranges::any_of(ports, [&](const SerialPortInfo& p) { return p.port_path == path; });
}

std::string_view kind_text(HotplugEvent::Kind kind) { return kind == HotplugEvent::Kind::added ? "Added" : "Removed"; }

}  // namespace

// Removals come before additions: from {A, B} to {B, C} gives removed A, then added C.
std::vector<HotplugEvent> hotplug_changes(const std::vector<SerialPortInfo>& before,
                                          const std::vector<SerialPortInfo>& after) {
  std::vector<HotplugEvent> events;
  for (const auto& p : before)
    if (!has_path(after, p.port_path)) events.push_back({HotplugEvent::Kind::removed, p});
  for (const auto& p : after)
    if (!has_path(before, p.port_path)) events.push_back({HotplugEvent::Kind::added, p});
  return events;
}

struct HotplugPoller::State {
  PortScan scan;
  std::chrono::milliseconds interval{};
  runtime::BroadcastSender<HotplugEvent> events;

  mutable std::mutex snapshot_mutex;
  std::vector<SerialPortInfo> snapshot;

  std::mutex stop_mutex;
  std::condition_variable stop_signal;
  bool stopping = false;
  std::thread thread;

  // Sleeps one interval; false once asked to stop.
  bool pause() {
    std::unique_lock lock(stop_mutex);
    // wait_for returns the predicate's value, so a plain timeout gives false and pause() true. A
    // stop set beforehand ends the wait at once.
    return !stop_signal.wait_for(lock, interval, [&] { return stopping; });
  }

  void run() {
    {
      // Scanned outside the lock so that snapshot() callers do not wait for it; until it is stored
      // they get an empty list.
      auto first = scan();
      std::lock_guard lock(snapshot_mutex);
      snapshot = std::move(first);
    }
    while (pause()) {
      auto current = scan();
      std::vector<HotplugEvent> changes;
      {
        std::lock_guard lock(snapshot_mutex);
        changes = hotplug_changes(snapshot, current);
        snapshot = std::move(current);
      }
      // The snapshot moves first: a listener that lists the ports on an event
      // must find the port the event names.
      for (auto& event : changes) {
        VLOG_DEBUG(k_target, "hotplug ev={}({})", kind_text(event.kind), event.port.port_path);
        events.send(std::move(event));
      }
    }
  }
};

std::shared_ptr<HotplugPoller> HotplugPoller::start(PortScan scan, std::chrono::milliseconds interval) {
  auto state = std::make_shared<State>();
  state->scan = std::move(scan);
  state->interval = interval;
  state->events = runtime::broadcast<HotplugEvent>(k_hotplug_capacity).first;
  // The raw pointer is valid because the destructor joins the thread before it lets go of the
  // state.
  state->thread = std::thread([raw = state.get()] {
    ::pthread_setname_np(::pthread_self(), "console-hotplug");
    raw->run();
  });
  std::shared_ptr<HotplugPoller> poller(new HotplugPoller());
  poller->state_ = std::move(state);
  return poller;
}

HotplugPoller::~HotplugPoller() {
  {
    // Setting the flag under the mutex keeps the notification from falling between the thread's
    // check and its sleep.
    std::lock_guard lock(state_->stop_mutex);
    state_->stopping = true;
  }
  state_->stop_signal.notify_all();
  if (state_->thread.joinable()) state_->thread.join();
}

runtime::BroadcastReceiver<HotplugEvent> HotplugPoller::subscribe() const { return state_->events.subscribe(); }

std::vector<SerialPortInfo> HotplugPoller::snapshot() const {
  std::lock_guard lock(state_->snapshot_mutex);
  return state_->snapshot;
}

}  // namespace velmora::console
