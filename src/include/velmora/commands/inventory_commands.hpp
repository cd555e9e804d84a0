#pragma once

// The inventory's part of the application state, the frame of every
// inventory edit, and the device, group and auth-profile commands.
//
// The shell's AppState holds an InventoryStore built at set-up:
//   struct AppState { static constexpr std::string_view state_name = "AppState";
//                     commands::InventoryStore inventory; ... };
//   AppState{.inventory{path, commands::reload_inventory(path)}}
// and registers the bodies with register_inventory_commands<AppState>(registry).

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include "velmora/app/dispatcher.hpp"
#include "velmora/core/error.hpp"
#include "velmora/inventory/inventory_file.hpp"
#include "velmora/inventory/mutator.hpp"
#include "velmora/json/value_reader.hpp"
#include "velmora/json/writer.hpp"
#include "velmora/runtime/async_rwlock.hpp"

namespace velmora::commands {

// The loaded document, or the text of the start-up load's failure.
using InventoryState = std::variant<inventory::InventoryDocument, std::string>;

// Built once at set-up; `state` is read and changed only under `lock`.
struct InventoryStore {
  InventoryStore(std::filesystem::path path, InventoryState state) : path(std::move(path)), state(std::move(state)) {}
  std::filesystem::path path;
  runtime::AsyncRwLock lock;
  InventoryState state;
};

// A missing file gives an empty document; every failure gives the error state.
InventoryState reload_inventory(const std::filesystem::path& path);

// Renders and decodes the whole live document (the caller holds the lock).
Result<inventory::InventoryFile> read_inventory_file(const inventory::InventoryDocument& doc);

// The live document decoded under the read lock (released on return); the
// stored text in the error state.
boost::asio::awaitable<Result<inventory::InventoryFile>> read_inventory(InventoryStore& store);

inline constexpr std::string_view k_error_state_prefix =
    "inventory file is in error state \xE2\x80\x94 fix manually before editing in-app: ";

using InventoryEdit = std::function<inventory::InventoryResult<void>(inventory::InventoryDocument&)>;

// Backs the document up, edits it, saves it atomically; puts the backup back
// when the edit or the save fails.
inventory::InventoryResult<void> apply_and_persist(inventory::InventoryDocument& doc,
                                                   const std::filesystem::path& path, const InventoryEdit& edit);
// The write lock, the error-state refusal, then apply_and_persist.
boost::asio::awaitable<Result<void>> edit_inventory(InventoryStore& store, InventoryEdit edit);

// The device form of the page.
struct DeviceInput {
  static constexpr std::string_view json_name = "DeviceInput";
  static Result<DeviceInput> read_json(const nlohmann::json& v);

  std::string id;
  std::string host;
  std::uint16_t port = 22;
  std::string vendor;
  std::optional<std::string> group;
  std::optional<std::string> color;
  std::vector<std::string> tags;
  std::string auth;
  std::optional<bool> syntax_highlighting;
  std::optional<bool> quick_copy_paste;
  std::optional<bool> bold_color;
  std::optional<bool> allow_weak_crypto;
  std::optional<bool> forward_agent;
  std::optional<std::string> font_family;
  std::optional<std::uint16_t> font_size;
  std::optional<std::string> netbox_id;
  std::optional<std::string> jump_via;
};

struct BulkDeviceUpdate {
  static constexpr std::string_view json_name = "BulkDeviceUpdate";
  static Result<BulkDeviceUpdate> read_json(const nlohmann::json& v);

  std::string id;
  DeviceInput input;
};

inventory::Device device_from_input(const DeviceInput& input);

// Applies every update or none; the count on success.
inventory::InventoryResult<void> bulk_update_devices_body(inventory::InventoryDocument& doc,
                                                          const std::vector<BulkDeviceUpdate>& updates);

// One row of list_devices: the device with its vendor as text.
struct DeviceView {
  inventory::Device device;
};
void write_json(json::Writer& w, const DeviceView& view);
std::vector<DeviceView> collect_device_views(std::vector<inventory::Device> devices);

struct AuthProfileSummary {
  std::string name;
  std::string username;
  std::string backend;
  std::optional<std::string> key_path;
};
void write_json(json::Writer& w, const AuthProfileSummary& row);
std::vector<AuthProfileSummary> collect_auth_profiles(std::map<std::string, inventory::AuthProfile> auth);

// Command bodies over the store.
boost::asio::awaitable<Result<std::vector<DeviceView>>> list_devices(InventoryStore& store);
boost::asio::awaitable<Result<void>> add_device(InventoryStore& store, DeviceInput input);
boost::asio::awaitable<Result<void>> update_device(InventoryStore& store, std::string id, DeviceInput input);
boost::asio::awaitable<Result<void>> delete_device(InventoryStore& store, std::string id);
boost::asio::awaitable<Result<std::uint64_t>> bulk_update_devices(InventoryStore& store,
                                                                  std::vector<BulkDeviceUpdate> updates);
boost::asio::awaitable<Result<void>> set_device_group(InventoryStore& store, std::string id,
                                                      std::optional<std::string> group);
boost::asio::awaitable<Result<std::vector<std::string>>> list_groups(InventoryStore& store);
boost::asio::awaitable<Result<void>> add_group(InventoryStore& store, std::string path);
boost::asio::awaitable<Result<void>> rename_group(InventoryStore& store, std::string old_path, std::string new_path);
boost::asio::awaitable<Result<void>> delete_group(InventoryStore& store, std::string path);
boost::asio::awaitable<Result<std::vector<AuthProfileSummary>>> list_auth_profiles(InventoryStore& store);
boost::asio::awaitable<Result<void>> add_auth_profile(InventoryStore& store, std::string name,
                                                      inventory::AuthProfile profile);
boost::asio::awaitable<Result<void>> update_auth_profile(InventoryStore& store, std::string name,
                                                         inventory::AuthProfile profile);
boost::asio::awaitable<Result<void>> delete_auth_profile(InventoryStore& store, std::string name);

// Registers list_devices, add_device, update_device, delete_device,
// bulk_update_devices, set_device_group, list_groups, add_group,
// rename_group, delete_group, list_auth_profiles, add_auth_profile,
// update_auth_profile and delete_auth_profile. AppState has a member
// `InventoryStore inventory`.
template <class AppState>
void register_inventory_commands(app::CommandRegistry& r) {
  using boost::asio::awaitable;
  using inventory::AuthProfile;
  r.task("list_devices", [](AppState& s) { return list_devices(s.inventory); });
  r.task("add_device", [](AppState& s, DeviceInput input) { return add_device(s.inventory, std::move(input)); });
  r.task("update_device", [](AppState& s, std::string id, DeviceInput input) {
    return update_device(s.inventory, std::move(id), std::move(input));
  });
  r.task("delete_device", [](AppState& s, std::string id) { return delete_device(s.inventory, std::move(id)); });
  r.task("bulk_update_devices", [](AppState& s, std::vector<BulkDeviceUpdate> updates) {
    return bulk_update_devices(s.inventory, std::move(updates));
  });
  r.task("list_groups", [](AppState& s) { return list_groups(s.inventory); });
  r.task("add_group", [](AppState& s, std::string path) { return add_group(s.inventory, std::move(path)); });
  r.task("rename_group", [](AppState& s, std::string old_path, std::string new_path) {
    return rename_group(s.inventory, std::move(old_path), std::move(new_path));
  });
  r.task("delete_group", [](AppState& s, std::string path) { return delete_group(s.inventory, std::move(path)); });
  r.task("set_device_group", [](AppState& s, std::string id, std::optional<std::string> group) {
    return set_device_group(s.inventory, std::move(id), std::move(group));
  });
  r.task("list_auth_profiles", [](AppState& s) { return list_auth_profiles(s.inventory); });
  r.task("add_auth_profile", [](AppState& s, std::string name, AuthProfile p) {
    return add_auth_profile(s.inventory, std::move(name), std::move(p));
  });
  r.task("update_auth_profile", [](AppState& s, std::string name, AuthProfile p) {
    return update_auth_profile(s.inventory, std::move(name), std::move(p));
  });
  r.task("delete_auth_profile",
         [](AppState& s, std::string name) { return delete_auth_profile(s.inventory, std::move(name)); });
}

}  // namespace velmora::commands

namespace velmora::json {
// The AuthProfile argument: `username` and `secret`; other keys refused.
template <>
struct ValueReader<inventory::AuthProfile> {
  static constexpr std::string_view name = "AuthProfile";
  static Result<inventory::AuthProfile> read(const nlohmann::json& v);
};
}  // namespace velmora::json
