/*
 * Edits API sessions and applies accepted NetBox changes on an inventory document. The session
 * edits and apply_netbox_changes wrap one closure each in apply_and_persist, which takes care of
 * backup and saving. The NetBox edit step stands apart from that wrapper, so it can also run under
 * edit_inventory. Its updates compare the old and new form of a device key by key and touch just
 * the differences.
 */
#include "velmora/commands/inventory/inventory_operations.hpp"

#include <algorithm>
#include <utility>

#include "velmora/inventory/loader.hpp"
#include "velmora/inventory/toml_read.hpp"

namespace velmora::commands {

using inventory::InventoryDocument;
using inventory::InventoryResult;
namespace fs = std::filesystem;

namespace {

// The document's set and remove report a general error, while the edits here return inventory
// errors, so the message is rewrapped as a parse error of the edited document.
InventoryResult<void> netbox_edit_applied(Result<void> r) {
  if (r) return {};
  return std::unexpected(inventory::parse_error(std::string(inventory::k_edited_document_name), 0,
                                                std::move(r.error().message)));
}

// Only the keys whose value changes are written, so the device's comments
// and the spelling of its other values stay as the user left them.
InventoryResult<void> write_changed_device_keys(InventoryDocument& doc, std::string_view id,
                                                const inventory::Device& d) {
  // The whole-table write on a copy makes the same checks (the device, its
  // new id, its profile) with the same errors.
  InventoryDocument checked = doc;
  // Running this on the copy means that a refused update leaves `doc` as it was.
  if (auto r = inventory::write_device_fields(checked, id, d); !r) return r;
  // Looked up in `doc`, which still has the old id; in the copy the device may already carry a new
  // one.
  const auto index = inventory::find_device_index(doc, id);
  if (!index) return std::unexpected(inventory::device_not_found_error(std::string(id)));
  const toml::Value* table = doc.find({"device", *index});
  // Without a readable table there is nothing to compare key by key, so the checked copy with its
  // whole-table write takes over. The same fallback serves a table that does not decode.
  if (table == nullptr) {
    doc = std::move(checked);
    return {};
  }
  auto current = inventory::decode_device_toml(*table);
  if (!current) {
    doc = std::move(checked);
    return {};
  }
  // Both sides go through the same encoder, so values are compared and not the file's spelling. A
  // number written as 0x16 decodes to 22, equals an incoming 22, and stays 0x16 in the file.
  const toml::NewTable before = inventory::toml_table(*current);
  const toml::NewTable after = inventory::toml_table(d);
  const auto text_in = [](const toml::NewTable& t, const std::string& key) -> const std::string* {
    const auto it = std::ranges::find(t, key, &std::pair<std::string, toml::NewValue>::first);
    return it == t.end() ? nullptr : &it->second.text();
  };
  // Writes go by index, which holds even when the id itself is among the changed keys. `table`
  // points into the document and is not used once the writes begin. A key missing from `before`
  // has no old text and is added.
  for (const auto& [key, value] : after) {
    const std::string* old = text_in(before, key);
    if (old != nullptr && *old == value.text()) continue;
    if (auto r = netbox_edit_applied(doc.set({"device", *index, key}, value)); !r) return r;
  }
  for (const auto& [key, value] : before) {
    // The encoder may produce a key that the file does not spell out, so there may be nothing to
    // remove. Keys of the file that neither table contains are left alone.
    if (text_in(after, key) != nullptr || doc.find({"device", *index, key}) == nullptr) continue;
    if (auto r = netbox_edit_applied(doc.remove({"device", *index, key})); !r) return r;
  }
  return {};
}

}  // namespace

InventoryResult<void> save_pinned_cert(InventoryDocument& doc, const fs::path& path, std::string_view id,
                                       const std::string& pin) {
  // The closure may capture by reference because it runs before this call returns.
  return apply_and_persist(doc, path, [&](InventoryDocument& d) { return inventory::set_api_session_pin(d, id, pin); });
}

InventoryResult<void> save_new_api_session(InventoryDocument& doc, const fs::path& path,
                                           const inventory::ApiSession& session) {
  return apply_and_persist(doc, path,
                           [&](InventoryDocument& d) { return inventory::add_api_session_entry(d, session); });
}

InventoryResult<void> save_api_session_update(InventoryDocument& doc, const fs::path& path, std::string_view id,
                                              const inventory::ApiSession& session) {
  return apply_and_persist(doc, path,
                           [&](InventoryDocument& d) { return inventory::update_api_session_entry(d, id, session); });
}

InventoryResult<void> remove_api_session_entry(InventoryDocument& doc, const fs::path& path, std::string_view id) {
  return apply_and_persist(doc, path, [&](InventoryDocument& d) { return inventory::delete_api_session_entry(d, id); });
}

// The jump-host check sees the document after additions and updates: an update that moves a device
// off a host frees that host for removal, and an added device that uses it blocks the removal. A
// failure can leave `doc` partly edited, so the caller must restore it.
InventoryResult<void> apply_netbox_edit(InventoryDocument& doc, const NetBoxApplyPayload& payload) {
  for (const DeviceInput& input : payload.adds) {
    if (auto r = inventory::append_device_table(doc, input); !r) return r;
  }
  for (const NetBoxUpdateDecision& u : payload.updates) {
    if (auto r = write_changed_device_keys(doc, u.id, u.input); !r) return r;
  }
  // Devices removed together may jump through each other; any other user
  // keeps its jump host.
  for (const std::string& id : payload.deletes) {
    // If B and C jump through A and the payload deletes A and B, the users {B, C} shrink to {C}
    // and the removal is refused, naming C. Deleting all three leaves no users and passes.
    auto users = retain_unknown_names(inventory::devices_using_jump_host(doc, id), payload.deletes);
    if (!users.empty()) return std::unexpected(inventory::still_jump_host_error(id, std::move(users)));
  }
  // A second loop, so that no device is removed until every removal has passed the check.
  for (const std::string& id : payload.deletes) {
    if (auto r = inventory::remove_device_table(doc, id); !r) return r;
  }
  return inventory::parse_inventory_text(doc);
}

InventoryResult<void> apply_netbox_changes(InventoryDocument& doc, const fs::path& path,
                                           const NetBoxApplyPayload& payload) {
  return apply_and_persist(doc, path, [&](InventoryDocument& d) { return apply_netbox_edit(d, payload); });
}

std::vector<std::string> retain_unknown_names(std::vector<std::string> ids, const std::vector<std::string>& deleted) {
  // With ids {a, b, c} and deleted {b}, {a, c} remains; an empty `deleted` keeps them all.
  std::erase_if(ids,
                [&](const std::string& id) { return std::find(deleted.begin(), deleted.end(), id) != deleted.end(); });
  return ids;
}

}  // namespace velmora::commands
