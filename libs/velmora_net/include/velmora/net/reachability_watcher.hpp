#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string_view>
#include <vector>

#include "velmora/core/error.hpp"
#include "velmora/net/reachability.hpp"

namespace velmora::net {

namespace detail {
struct WatchShared;
}

// Reader of the watched reachability value. Readers never block the writer;
// one that misses several changes sees only the latest value.
class ReachabilityReader {
 public:
  enum class Wait { changed, closed, timed_out };

  ReachabilityState current() const;

  // Waits for a value newer than the last one this reader saw. `closed` once
  // the writer is gone and nothing newer is left to see.
  Wait wait_change(std::chrono::milliseconds limit);

 private:
  friend class ReachabilityWriter;
  explicit ReachabilityReader(std::shared_ptr<detail::WatchShared> shared);

  std::shared_ptr<detail::WatchShared> shared_;
  std::uint64_t seen_ = 0;
};

// The single writer. Destroying it tells every waiting reader that no change
// will come.
class ReachabilityWriter {
 public:
  explicit ReachabilityWriter(ReachabilityState initial);
  ReachabilityWriter(ReachabilityWriter&&) noexcept = default;
  ReachabilityWriter& operator=(ReachabilityWriter&&) noexcept;
  ~ReachabilityWriter();

  // Stores the value; readers are woken only when it differs from the last.
  void publish(ReachabilityState state);
  ReachabilityReader subscribe() const;

 private:
  void close();
  std::shared_ptr<detail::WatchShared> shared_;
};

struct WatcherOptions {
  // Where interface snapshots come from; tests inject their own.
  std::function<std::vector<InterfaceAddress>()> source = list_interface_addresses;
  // Follow the kernel's link and address notifications (rtnetlink).
  bool follow_kernel = true;
};

// Keeps the reachability value current from a background thread until it is
// destroyed, which drops the writer.
class ReachabilityWatcher {
 public:
  ReachabilityWatcher(const ReachabilityWatcher&) = delete;
  ReachabilityWatcher& operator=(const ReachabilityWatcher&) = delete;
  ~ReachabilityWatcher();

  ReachabilityReader subscribe() const;
  // Re-reads the interfaces now (as a kernel notification would).
  void refresh();

 private:
  struct Impl;
  explicit ReachabilityWatcher(std::unique_ptr<Impl> impl);
  friend Result<std::unique_ptr<ReachabilityWatcher>> start_reachability_watcher(
      std::string_view host, WatcherOptions options);

  std::unique_ptr<Impl> impl_;
};

// The host names the service whose reachability matters; interface state is
// what decides here, so it only appears in the log. Errors read
// "failed to start the reachability watcher: <cause>".
Result<std::unique_ptr<ReachabilityWatcher>> start_reachability_watcher(
    std::string_view host, WatcherOptions options = {});

}  // namespace velmora::net
