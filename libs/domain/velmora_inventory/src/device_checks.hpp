#pragma once

// The rules on devices that both the whole-document validation and the
// checks of a one-device edit apply, so that both refuse alike.

#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "velmora/inventory/device.hpp"
#include "velmora/inventory/inventory_error.hpp"
#include "velmora/inventory/loader.hpp"

namespace velmora::inventory::detail {

// Id, host and port of one device.
InventoryResult<void> check_device_fields(const Device& d);

// The chain of jump hosts from device `id` through `via`: each one known, no
// loop, no deeper than allowed. `jump_of(id)` gives a pointer to the
// device's `jump_via`, or nullptr when there is no such device.
template <class JumpOf>
InventoryResult<void> check_jump_chain(std::string_view id, std::string_view via, const JumpOf& jump_of) {
  if (jump_of(via) == nullptr) return std::unexpected(unknown_jump_host_error(std::string(id), std::string(via)));
  std::vector<std::string> chain{std::string(id)};
  std::unordered_set<std::string_view> visited{id};
  std::string_view current = via;
  for (;;) {
    chain.emplace_back(current);
    if (!visited.insert(current).second) return std::unexpected(jump_host_cycle_error(std::move(chain)));
    if (chain.size() >= k_max_jump_depth + 2) return std::unexpected(chain_too_deep_error(std::move(chain)));
    const std::optional<std::string>* next = jump_of(current);
    if (next == nullptr || !*next) break;
    current = **next;
  }
  return {};
}

}  // namespace velmora::inventory::detail
