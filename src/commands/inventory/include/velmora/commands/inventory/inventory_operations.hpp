#pragma once

// The inventory edits that the API-session commands and the NetBox
// synchronisation run. Each is one apply_and_persist: the live document is
// backed up, edited, validated as a whole and saved atomically, or restored.
// The caller holds the inventory lock for writing (edit_inventory). Beside
// them, the id filter the removals' jump-host check uses.

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "velmora/commands/inventory/inventory_commands.hpp"
#include "velmora/core/error.hpp"
#include "velmora/inventory/api_session.hpp"
#include "velmora/inventory/mutator.hpp"

namespace velmora::commands {

// One accepted NetBox change: the stored device `id` and its new form.
struct NetBoxUpdateDecision : BulkDeviceUpdate {
  static constexpr json::RecordInfo record{.name = "NetBoxUpdateDecision"};
  static constexpr auto fields() { return json::inherited_fields<NetBoxUpdateDecision, BulkDeviceUpdate, 0, 2>(); }
};

// The NetBox changes the user accepted; each list in the order sent.
struct NetBoxApplyPayload {
  std::vector<DeviceInput> adds;
  std::vector<NetBoxUpdateDecision> updates;
  std::vector<std::string> deletes;

  static constexpr json::RecordInfo record{.name = "NetBoxApplyPayload"};
  static constexpr auto fields() {
    using P = NetBoxApplyPayload;
    return std::tuple{json::defaulted("adds", &P::adds), json::defaulted("updates", &P::updates),
                      json::defaulted("deletes", &P::deletes)};
  }
  static Result<NetBoxApplyPayload> read_json(const nlohmann::json& v) {
    return json::read_value<NetBoxApplyPayload>(v);
  }
};

// The ids of `ids` that are not among `deleted`, in their order.
std::vector<std::string> retain_unknown_names(std::vector<std::string> ids, const std::vector<std::string>& deleted);

inventory::InventoryResult<void> save_pinned_cert(inventory::InventoryDocument& doc, const std::filesystem::path& path,
                                                  std::string_view id, const std::string& pin);
inventory::InventoryResult<void> save_new_api_session(inventory::InventoryDocument& doc,
                                                      const std::filesystem::path& path,
                                                      const inventory::ApiSession& session);
// The stored pin is carried over; the record's own pin is not used.
inventory::InventoryResult<void> save_api_session_update(inventory::InventoryDocument& doc,
                                                         const std::filesystem::path& path, std::string_view id,
                                                         const inventory::ApiSession& session);
inventory::InventoryResult<void> remove_api_session_entry(inventory::InventoryDocument& doc,
                                                          const std::filesystem::path& path, std::string_view id);

// The edit step alone: additions, changes, the jump-host check of the
// removals, removals, then one validation of the whole document.
inventory::InventoryResult<void> apply_netbox_edit(inventory::InventoryDocument& doc, const NetBoxApplyPayload& payload);
// All of the payload or none of it, in memory and in the file.
inventory::InventoryResult<void> apply_netbox_changes(inventory::InventoryDocument& doc,
                                                      const std::filesystem::path& path,
                                                      const NetBoxApplyPayload& payload);

}  // namespace velmora::commands
