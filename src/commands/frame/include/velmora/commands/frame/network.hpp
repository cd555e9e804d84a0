#pragma once

// Network reachability for the page: the command `network_state` and the
// event "network:state-changed".

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <string_view>
#include <tuple>

#include "velmora/bridge/app_handle.hpp"
#include "velmora/bridge/dispatcher.hpp"
#include "velmora/json/fields.hpp"
#include "velmora/json/writer.hpp"
#include "velmora/net/reachability.hpp"
#include "velmora/net/reachability_watcher.hpp"

namespace velmora::net {
// "connected" or "disconnected".
void write_json(json::Writer& w, ReachabilityState state);
}  // namespace velmora::net

namespace velmora::commands {

// The payload of "network:state-changed".
struct NetworkStateChanged {
  net::ReachabilityState state = net::ReachabilityState::connected;

  static constexpr json::RecordInfo record{.name = "NetworkStateChanged"};
  static constexpr auto fields() { return std::tuple{json::required("state", &NetworkStateChanged::state)}; }
};

// How the installer starts a watcher (tests put in their own).
using WatcherStarter = std::function<Result<std::unique_ptr<net::ReachabilityWatcher>>(std::string_view host)>;

// Starts the watcher for `host` (retrying with "localhost"), forwards its
// changes as events from a task on `runtime` and registers NetworkWatch.
// Errors read "velmora_net: <watcher error>".
Result<void> install_network_watcher(bridge::AppHandle app, boost::asio::any_io_executor runtime, std::string_view host,
                                     const WatcherStarter& start = {});

// Emits "network:state-changed" {state} for every change until the watcher ends.
boost::asio::awaitable<void> forward_network_state(bridge::AppHandle app, net::ReachabilityReceiver reader);

// network_state
void register_network_commands(bridge::CommandRegistry& registry);

}  // namespace velmora::commands
