/*
 * Turns a device id into what a connect needs. plan_device_connect fetches the managed states,
 * lets resolve_jump_chain read the inventory and follow the jump_via links, and pairs the target
 * with an environment. That environment carries a callback that leads through
 * remember_in_inventory and persist_allow_weak_crypto to edit_inventory. The read lock is held
 * only inside resolve_jump_chain, so planning no longer holds it when the callback asks for the
 * write lock.
 */
#include "velmora/commands/kernel/connect_plan.hpp"

#include <algorithm>
#include <optional>
#include <set>
#include <variant>
#include <vector>

#include <fmt/format.h>

#include "velmora/commands/kernel/inventory_store.hpp"
#include "velmora/connect/connect_state.hpp"
#include "velmora/inventory/mutator.hpp"

namespace velmora::commands {
namespace {

// The coroutine keeps the store alive while it writes.
boost::asio::awaitable<Result<void>> remember_in_inventory(std::shared_ptr<InventoryStore> inventory,
                                                           std::string device_id) {
  auto done = co_await persist_allow_weak_crypto(*inventory, std::move(device_id));
  co_return done;
}

}  // namespace

boost::asio::awaitable<Result<connect::ConnectTarget>> resolve_jump_chain(InventoryStore& store, std::string device_id) {
  auto guard = co_await store.lock.read();
  // The state holds a string after a failed load; returning it here ensures that std::get below
  // finds a document.
  if (const auto* error = std::get_if<std::string>(&store.state)) co_return fail(*error);
  auto file = read_inventory_file(std::get<inventory::InventoryDocument>(store.state));
  if (!file) co_return fail(file.error().message);
  // The pointer leads into file and is valid only while file lives unchanged. If an id occurs
  // twice, the first device wins.
  const auto find = [&](const std::string& id) -> const inventory::Device* {
    for (const auto& d : file->device) {
      if (d.id == id) return &d;
    }
    return nullptr;
  };
  const auto* device = find(device_id);
  if (device == nullptr) co_return fail(fmt::format("device '{}' not found", device_id));
  const auto profile = file->auth.find(device->auth);
  if (profile == file->auth.end()) co_return fail(fmt::format("auth profile '{}' not found for device", device->auth));

  // Starting with the device itself also catches a chain that leads back to it: for a via b via a,
  // the second insert of a fails.
  std::set<std::string> visited{device->id};
  std::vector<connect::JumpHop> hops;
  std::optional<std::string> next = device->jump_via;
  while (next) {
    if (!visited.insert(*next).second) {
      co_return fail(fmt::format("jump-host cycle detected while resolving '{}' (at '{}')", device_id, *next));
    }
    // Tested before the push, so a chain of exactly k_max_jump_hops hops passes and one more
    // fails.
    if (hops.size() == connect::k_max_jump_hops) {
      co_return fail(fmt::format("jump-host chain for '{}' exceeds the maximum depth of {}", device_id,
                                 connect::k_max_jump_hops));
    }
    const auto* jump = find(*next);
    if (jump == nullptr) co_return fail(fmt::format("jump host '{}' not found for device '{}'", *next, device_id));
    const auto jump_profile = file->auth.find(jump->auth);
    if (jump_profile == file->auth.end()) {
      co_return fail(fmt::format("auth profile '{}' not found for jump host '{}'", jump->auth, *next));
    }
    // Each hop takes the login of its own auth profile and its own weak-crypto flag; consent given
    // for the device does not extend to its jump hosts, and an unset flag means no.
    hops.push_back(connect::JumpHop{jump->id, jump->host, jump_profile->second.username, jump_profile->second.secret,
                                    jump->port, jump->allow_weak_crypto.value_or(false)});
    next = jump->jump_via;
  }
  // The walk runs from the device outwards, but the hops are handed over outermost first: for c
  // via b via a, [b, a] becomes [a, b].
  std::reverse(hops.begin(), hops.end());

  connect::ConnectTarget target;
  target.vendor = device->vendor;
  target.host = device->host;
  target.username = profile->second.username;
  target.hops = std::move(hops);
  target.secret = profile->second.secret;
  target.port = device->port;
  target.allow_weak_crypto = device->allow_weak_crypto.value_or(false);
  target.forward_agent = device->forward_agent.value_or(false);
  co_return target;
}

boost::asio::awaitable<Result<void>> persist_allow_weak_crypto(InventoryStore& inventory, std::string device_id) {
  // Capturing by reference works because this coroutine's frame holds device_id and stays
  // suspended until the edit is done. The index is touched only inside the edit, as it belongs
  // under the write lock.
  auto done = co_await edit_inventory(inventory, [&device_id,
                                                  &index = inventory.devices](inventory::InventoryDocument& doc) {
    return inventory::set_device_flag_entry(doc, device_id, "allow_weak_crypto", true, index);
  });
  co_return done;
}

boost::asio::awaitable<Result<std::pair<connect::ConnectEnv, connect::ConnectTarget>>> plan_device_connect(
    bridge::AppHandle app, std::shared_ptr<auth::SecretRegistry> secrets, std::string device_id) {
  auto inventory = app.states().try_get<InventoryStore>();
  if (!inventory) co_return fail("the inventory is not loaded");
  auto road = app.states().try_get<connect::ConnectState>();
  // The state can exist before its known_hosts is set, so both are tested.
  if (!road || !road->known_hosts) co_return fail("the known hosts file is not loaded");
  auto target = co_await resolve_jump_chain(*inventory, std::move(device_id));
  if (!target) co_return std::unexpected(std::move(target.error()));
  // The callback can outlive this coroutine, so it owns a share of the store. It is a plain lambda
  // that passes the pointer as a coroutine parameter: the write then keeps its own share even if
  // the callback object is destroyed meanwhile.
  connect::RememberWeakCrypto remember = [inventory](std::string id) {
    return remember_in_inventory(inventory, std::move(id));
  };
  connect::ConnectEnv env{app, std::move(secrets), road->prompts, road->known_hosts, std::move(remember)};
  co_return std::pair{std::move(env), std::move(*target)};
}

}  // namespace velmora::commands
