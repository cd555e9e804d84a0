#pragma once

// What the connect road (velmora/connect/ssh_connect.hpp) takes from the
// inventory: a device's target with its jump chain, and the device's table
// where the user's remembered consent to weak algorithms is written.
//
//   auto plan = co_await plan_device_connect(app, secrets, "core1");
//   auto device = co_await connect::open_device_connection(plan->first, std::move(plan->second), "core1");

#include <memory>
#include <string>
#include <utility>

#include <boost/asio/awaitable.hpp>

#include "velmora/bridge/app_handle.hpp"
#include "velmora/connect/ssh_connect.hpp"
#include "velmora/core/error.hpp"

namespace velmora::auth {
class SecretRegistry;
}

namespace velmora::commands {

struct InventoryStore;

// The device's target with its jump chain, under the inventory's read lock.
boost::asio::awaitable<Result<connect::ConnectTarget>> resolve_jump_chain(InventoryStore& inventory,
                                                                          std::string device_id);

// Sets allow_weak_crypto = true in the device's table, changing nothing else.
boost::asio::awaitable<Result<void>> persist_allow_weak_crypto(InventoryStore& inventory, std::string device_id);

// The connect road's environment over the managed inventory and
// connect::ConnectState, and the device's target.
boost::asio::awaitable<Result<std::pair<connect::ConnectEnv, connect::ConnectTarget>>> plan_device_connect(
    bridge::AppHandle app, std::shared_ptr<auth::SecretRegistry> secrets, std::string device_id);

}  // namespace velmora::commands
