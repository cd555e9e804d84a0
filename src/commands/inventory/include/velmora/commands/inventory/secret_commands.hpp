#pragma once

// The secret commands: enroll_secret, test_secret_resolve,
// secret_backend_availability and probe_ssh_keys. A profile's `secret` is
// read under the inventory's read lock, which is released before the
// credential backend is asked; while the inventory could not be loaded, its
// error text is the answer.

#include <string>

#include <boost/asio/awaitable.hpp>

#include "velmora/bridge/dispatcher.hpp"
#include "velmora/commands/kernel/inventory_store.hpp"
#include "velmora/core/error.hpp"
#include "velmora/inventory/secret_ref.hpp"

namespace velmora::commands {

// The `secret` of the auth profile `name`.
boost::asio::awaitable<Result<inventory::SecretRef>> profile_secret_ref(InventoryStore& inventory, std::string name);

void register_secret_commands(bridge::CommandRegistry& commands);

}  // namespace velmora::commands
