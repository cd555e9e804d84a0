#pragma once

// In-place edits of the inventory document. Each edit touches only the
// tables it concerns; the top-level ones end by validating the whole edited
// document. On failure the document may be left changed: the caller keeps a
// copy and restores it.

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "velmora/inventory/api_session.hpp"
#include "velmora/inventory/device.hpp"
#include "velmora/inventory/inventory_file.hpp"
#include "velmora/inventory/loader.hpp"
#include "velmora/toml/document.hpp"

namespace velmora::inventory {

using InventoryDocument = toml::Document;

// Refuses a document whose top-level `device`, `auth`, `groups` or
// `api_session` is not in the form the editor writes.
InventoryResult<void> check_editable_layout(const InventoryDocument& doc);

// The position of the first [[device]] / [[api_session]] table with this id.
std::optional<std::size_t> find_device_index(const InventoryDocument& doc, std::string_view id);
std::optional<std::size_t> find_api_session_index(const InventoryDocument& doc, std::string_view id);
// Ids of the devices that jump through `id` (a device naming itself excluded).
std::vector<std::string> devices_using_jump_host(const InventoryDocument& doc, std::string_view id);

// Building blocks without validation, for callers that validate once.
InventoryResult<void> append_device_table(InventoryDocument& doc, const Device& d);
InventoryResult<void> write_device_fields(InventoryDocument& doc, std::string_view current_id, const Device& d);
InventoryResult<void> remove_device_table(InventoryDocument& doc, std::string_view id);
InventoryResult<void> insert_auth_profile_table(InventoryDocument& doc, std::string_view name,
                                                const AuthProfile& profile);

// The ids, positions and jump hosts of the devices of one revision of a
// document that passed the whole validation. With it, an edit of one device
// checks only what that edit can change; given any other revision, the edit
// validates the whole document and takes the index up afresh.
class DeviceIndex {
 public:
  bool describes(const InventoryDocument& doc) const { return revision_ != 0 && revision_ == doc.revision(); }

 private:
  friend struct DeviceIndexAccess;
  struct Entry {
    std::size_t position;
    std::optional<std::string> jump_via;
  };
  std::uint64_t revision_ = 0;
  std::unordered_map<std::string, Entry> by_id_;
  std::vector<std::string> ids_;  // by position
  std::set<std::size_t> jumpers_;  // positions of the devices with a jump host
};

InventoryResult<void> add_device_entry(InventoryDocument& doc, const Device& d);
InventoryResult<void> update_device_entry(InventoryDocument& doc, std::string_view current_id, const Device& d);
InventoryResult<void> delete_device_entry(InventoryDocument& doc, std::string_view id);
// Sets one boolean key of the device's table in place; every other line of
// the file stays as it was.
InventoryResult<void> set_device_flag_entry(InventoryDocument& doc, std::string_view id, std::string_view key,
                                            bool value);
InventoryResult<void> set_device_group_entry(InventoryDocument& doc, std::string_view id,
                                             const std::optional<std::string>& group);

// The same four edits with the index kept alongside the document: they
// accept and refuse exactly what the forms above do, with the same texts.
InventoryResult<void> add_device_entry(InventoryDocument& doc, const Device& d, DeviceIndex& index);
InventoryResult<void> update_device_entry(InventoryDocument& doc, std::string_view current_id, const Device& d,
                                          DeviceIndex& index);
InventoryResult<void> set_device_flag_entry(InventoryDocument& doc, std::string_view id, std::string_view key,
                                            bool value, DeviceIndex& index);
InventoryResult<void> set_device_group_entry(InventoryDocument& doc, std::string_view id,
                                             const std::optional<std::string>& group, DeviceIndex& index);

// Trims, strips "/" at both ends, trims again; every segment must hold text.
InventoryResult<std::string> normalize_group_path(std::string_view path);
InventoryResult<void> add_group_path(InventoryDocument& doc, std::string_view path);
InventoryResult<void> rename_group_path(InventoryDocument& doc, std::string_view old_path, std::string_view new_path);
InventoryResult<void> delete_group_path(InventoryDocument& doc, std::string_view path);
InventoryResult<void> move_group_prefix(InventoryDocument& doc, std::string_view old_path, std::string_view new_path);

InventoryResult<void> add_auth_profile_entry(InventoryDocument& doc, std::string_view name, const AuthProfile& p);
InventoryResult<void> update_auth_profile_entry(InventoryDocument& doc, std::string_view name, const AuthProfile& p);
InventoryResult<void> delete_auth_profile_entry(InventoryDocument& doc, std::string_view name);

InventoryResult<void> add_api_session_entry(InventoryDocument& doc, const ApiSession& s);
InventoryResult<void> update_api_session_entry(InventoryDocument& doc, std::string_view current_id, const ApiSession& s);
InventoryResult<void> delete_api_session_entry(InventoryDocument& doc, std::string_view id);
InventoryResult<void> set_api_session_pin(InventoryDocument& doc, std::string_view id,
                                          const std::optional<std::string>& pin);

}  // namespace velmora::inventory
