/*
 * Wraps each inventory change in a lambda and passes it to apply_and_persist together with the
 * document and the file path. The API session functions make one mutator call each and return its
 * result. NetBox changes go as a batch through apply_netbox_edit, which edits the document but
 * saves nothing itself; apply_netbox_changes adds the saving. None of these functions takes a
 * lock.
 */
#include "velmora/commands/inventory_operations.hpp"

#include <utility>

#include "velmora/commands/list_helpers.hpp"

namespace velmora::commands {

using inventory::InventoryDocument;
using inventory::InventoryResult;
namespace fs = std::filesystem;

InventoryResult<void> save_pinned_cert(InventoryDocument& doc, const fs::path& path, std::string_view id,
                                       const std::string& pin) {
  return apply_and_persist(doc, path, [&](InventoryDocument& d) { return inventory::set_api_session_pin(d, id, pin); });
}

InventoryResult<void> save_new_api_session(InventoryDocument& doc, const fs::path& path,
                                           const inventory::ApiSession& session) {
  return apply_and_persist(doc, path,
                           [&](InventoryDocument& d) { return inventory::add_api_session_entry(d, session); });
}

InventoryResult<void> save_api_session_update(InventoryDocument& doc, const fs::path& path, std::string_view id,
                                              const inventory::ApiSession& session) {
  return apply_and_persist(
      doc, path, [&](InventoryDocument& d) { return inventory::update_api_session_entry(d, id, session); });
}

InventoryResult<void> remove_api_session_entry(InventoryDocument& doc, const fs::path& path, std::string_view id) {
  return apply_and_persist(doc, path,
                           [&](InventoryDocument& d) { return inventory::delete_api_session_entry(d, id); });
}

// Updates run before the jump-host check, so a device that the same payload moves to another jump
// host no longer counts as a user of the old one. The first failure returns at once and leaves the
// earlier edits in doc; putting the document back is left to apply_and_persist.
InventoryResult<void> apply_netbox_edit(InventoryDocument& doc, const NetBoxApplyPayload& payload) {
  for (const DeviceInput& input : payload.adds) {
    if (auto r = inventory::append_device_table(doc, input); !r) return r;
  }
  for (const NetBoxUpdateDecision& u : payload.updates) {
    if (auto r = inventory::write_device_fields(doc, u.id, u.input); !r) return r;
  }
  // Devices removed together may jump through each other; any other user
  // keeps its jump host.
  for (const std::string& id : payload.deletes) {
    // If core1 and edge1 are both deleted and edge1 jumps through core1, no user is left and the
    // check passes; a user edge2 outside the list stops the batch.
    auto users = retain_unknown_names(inventory::devices_using_jump_host(doc, id), payload.deletes);
    if (!users.empty()) return std::unexpected(inventory::still_jump_host_error(id, std::move(users)));
  }
  // A loop of its own, so that all hosts are checked before the first table goes.
  for (const std::string& id : payload.deletes) {
    if (auto r = inventory::remove_device_table(doc, id); !r) return r;
  }
  // Parses the edited document as a whole, so a batch whose result no longer reads as an inventory
  // fails before it is saved.
  return inventory::parse_inventory_text(doc);
}

InventoryResult<void> apply_netbox_changes(InventoryDocument& doc, const fs::path& path,
                                           const NetBoxApplyPayload& payload) {
  return apply_and_persist(doc, path, [&](InventoryDocument& d) { return apply_netbox_edit(d, payload); });
}

}  // namespace velmora::commands
