#pragma once

#include <functional>
#include <memory>
#include <string_view>
#include <vector>

#include "velmora/core/error.hpp"
#include "velmora/net/reachability.hpp"
#include "velmora/runtime/watch.hpp"

namespace velmora::net {

// The watched reachability value as its readers hold it.
using ReachabilityReceiver = runtime::WatchReceiver<ReachabilityState>;

struct WatcherOptions {
  // Where interface snapshots come from; tests inject their own.
  std::function<std::vector<InterfaceAddress>()> source = list_interface_addresses;
  // Follow the kernel's link and address notifications (rtnetlink).
  bool follow_kernel = true;
};

// Keeps the reachability value current from a background thread. Only real
// changes are published. Destroying the watcher drops the writer, which tells
// every waiting reader that no change will come.
class ReachabilityWatcher {
 public:
  ReachabilityWatcher(const ReachabilityWatcher&) = delete;
  ReachabilityWatcher& operator=(const ReachabilityWatcher&) = delete;
  ~ReachabilityWatcher();

  ReachabilityReceiver subscribe() const;
  // Re-reads the interfaces now, as a kernel notification would.
  void refresh();

  struct Impl;

 private:
  explicit ReachabilityWatcher(std::unique_ptr<Impl> impl);
  friend Result<std::unique_ptr<ReachabilityWatcher>> start_reachability_watcher(std::string_view host,
                                                                                 WatcherOptions options);
  std::unique_ptr<Impl> impl_;
};

// The host names the service whose reachability matters; interface state is
// what decides here, so it only appears in the log. Errors read
// "failed to start the reachability watcher: <cause>".
Result<std::unique_ptr<ReachabilityWatcher>> start_reachability_watcher(std::string_view host,
                                                                        WatcherOptions options = {});

}  // namespace velmora::net
