#pragma once

// The device, group and auth-profile commands over the inventory store.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <tuple>
#include <variant>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include "velmora/bridge/dispatcher.hpp"
#include "velmora/commands/kernel/inventory_store.hpp"
#include "velmora/config/settings_views.hpp"
#include "velmora/core/error.hpp"
#include "velmora/inventory/inventory_file.hpp"
#include "velmora/inventory/json_codec.hpp"
#include "velmora/inventory/mutator.hpp"
#include "velmora/json/fields.hpp"
#include "velmora/json/value_reader.hpp"
#include "velmora/json/writer.hpp"

namespace velmora::commands {

// The device form of the page: the device record, read as "DeviceInput".
using DeviceInput = inventory::Device;

struct BulkDeviceUpdate {
  std::string id;
  DeviceInput input;

  static constexpr json::RecordInfo record{.name = "BulkDeviceUpdate"};
  static constexpr auto fields() {
    return std::tuple{json::required("id", &BulkDeviceUpdate::id), json::required("input", &BulkDeviceUpdate::input)};
  }
};

// Applies every update or none; the count on success.
inventory::InventoryResult<void> bulk_update_devices_body(inventory::InventoryDocument& doc,
                                                          const std::vector<BulkDeviceUpdate>& updates);

struct AuthProfileSummary {
  std::string name;
  std::string username;
  std::string backend;
  std::optional<std::string> key_path;

  static constexpr json::RecordInfo record{.name = "AuthProfileSummary"};
  static constexpr auto fields() {
    using S = AuthProfileSummary;
    return std::tuple{json::required("name", &S::name), json::required("username", &S::username),
                      json::required("backend", &S::backend), json::optional("key_path", &S::key_path)};
  }
};
std::vector<AuthProfileSummary> collect_auth_profiles(std::map<std::string, inventory::AuthProfile> auth);

// The devices of one decoded inventory, written without copying them.
struct DeviceList {
  std::shared_ptr<const inventory::InventoryFile> file;
};
void write_json(json::Writer& w, const DeviceList& list);

// Command bodies over the store.
// The devices of the live document, written as they are read.
boost::asio::awaitable<Result<DeviceList>> list_devices(InventoryStore& store);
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
// Every device as one CSV row, written atomically to `destination`; the lock
// is released before the file is written.
boost::asio::awaitable<Result<config::ExportResult>> export_connections(InventoryStore& store,
                                                                        std::filesystem::path destination);

// Registers list_devices, add_device, update_device, delete_device,
// bulk_update_devices, set_device_group, list_groups, add_group,
// rename_group, delete_group, list_auth_profiles, add_auth_profile,
// update_auth_profile, delete_auth_profile and export_connections.
void register_inventory_commands(bridge::CommandRegistry& r);

}  // namespace velmora::commands
