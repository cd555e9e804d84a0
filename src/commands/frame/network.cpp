/*
 * Starts a reachability watcher, forwards its changes to the page as events, and answers the
 * page's query for the present state. install_network_watcher subscribes twice to one watcher: a
 * detached coroutine waits on the first reader, and the network_state command borrows from the
 * second, kept in the managed NetworkWatch along with the watcher itself.
 */
#include "velmora/commands/frame/network.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>

#include "velmora/commands/frame/events.hpp"
#include "velmora/commands/frame/shell_states.hpp"
#include "velmora/core/log.hpp"
#include "velmora/json/writer.hpp"

namespace velmora::net {

void write_json(json::Writer& w, ReachabilityState state) { w.value(to_string(state)); }

}  // namespace velmora::net

namespace velmora::commands {

boost::asio::awaitable<void> forward_network_state(bridge::AppHandle app, net::ReachabilityReceiver reader) {
  // Ends when changed() yields false. A failed emit is only logged, so one lost event does not
  // stop the later ones.
  while (co_await reader.changed()) {
    // Copied out, so that nothing borrowed is held during the emit.
    const auto state = *reader.borrow();
    if (auto sent = app.events().emit(page_events::network_state_changed, NetworkStateChanged{state}); !sent) {
      VLOG_WARN("velmora_app_lib::network", {{"e", sent.error().message}}, "failed to emit network:state-changed");
    }
  }
}

Result<void> install_network_watcher(bridge::AppHandle app, boost::asio::any_io_executor runtime, std::string_view host,
                                     const WatcherStarter& start) {
  // An empty function selects the real watcher; a caller may pass its own instead.
  const WatcherStarter starter = start ? start : [](std::string_view h) { return net::start_reachability_watcher(h); };
  auto watcher = starter(host);
  if (!watcher) {
    VLOG_WARN("velmora_app_lib::network", {{"e", watcher.error().message}},
              "velmora_net failed to start \u2014 defaulting to optimistic Connected state");
    // The second try replaces the given host with localhost; only if that fails too does the
    // installation fail.
    watcher = starter("localhost");
    if (!watcher) return fail("velmora_net: " + watcher.error().message);
  }
  std::shared_ptr<net::ReachabilityWatcher> shared = std::move(*watcher);
  boost::asio::co_spawn(runtime, forward_network_state(app, shared->subscribe()), boost::asio::detached);
  auto state = std::make_shared<NetworkWatch>();
  state->reader = shared->subscribe();
  // The move empties shared, so both subscriptions have to be taken before it.
  state->watcher = std::move(shared);
  app.states().manage(std::move(state));
  return {};
}

namespace {

Result<std::string> network_state(NetworkWatch& watch) { return std::string(net::to_string(*watch.reader.borrow())); }

}  // namespace

void register_network_commands(bridge::CommandRegistry& registry) { registry.main("network_state", &network_state); }

}  // namespace velmora::commands
