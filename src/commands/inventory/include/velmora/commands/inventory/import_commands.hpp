#pragma once

// The connection import commands (preview_import, import_connections) and the
// settings bundle (export_settings_bundle, import_settings_bundle).

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <unordered_set>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "velmora/bridge/dispatcher.hpp"
#include "velmora/commands/inventory/import_identity.hpp"
#include "velmora/commands/inventory/inventory_commands.hpp"
#include "velmora/commands/kernel/inventory_store.hpp"
#include "velmora/config/settings_views.hpp"
#include "velmora/core/error.hpp"
#include "velmora/importers/import.hpp"
#include "velmora/importers/preview.hpp"
#include "velmora/json/enums.hpp"
#include "velmora/json/fields.hpp"

namespace velmora::commands {

using importers::ImportPreviewRow;

struct ImportPreview {
  std::vector<ImportPreviewRow> rows;
  std::vector<KeyProbe> identities;
  std::vector<std::string> warnings;

  static constexpr json::RecordInfo record{.name = "ImportPreview"};
  static constexpr auto fields() {
    using R = ImportPreview;
    return std::tuple{json::required("rows", &R::rows), json::required("identities", &R::identities),
                      json::required("warnings", &R::warnings)};
  }
};

// What an import did: the number of devices added, the ids of the devices
// that replaced or were skipped for one of the inventory, and the auth
// profiles it created.
struct ImportResult {
  std::uint64_t added = 0;
  std::vector<std::string> replaced;
  std::vector<std::string> skipped;
  std::vector<std::string> created_profiles;

  static constexpr json::RecordInfo record{.name = "ImportResult"};
  static constexpr auto fields() {
    using R = ImportResult;
    return std::tuple{json::required("added", &R::added), json::required("replaced", &R::replaced),
                      json::required("skipped", &R::skipped), json::required("created_profiles", &R::created_profiles)};
  }
};

// How an import meets the inventory. A device whose id the inventory already
// has is refused, unless its id is in `skip` (left out; `skip` wins) or in
// `replace` (it takes the inventory device's place). With `create_profiles`,
// each auth profile that a device written names and the inventory lacks is
// created without a user name, asking for its secret at connect time.
struct ImportChoices {
  std::vector<std::string> replace;
  std::vector<std::string> skip;
  bool create_profiles = false;
};

// A settings bundle file, and the reply of its import.
struct SettingsBundle {
  std::uint32_t version = 1;
  std::string exported_at;
  std::optional<std::string> preferences;
  std::optional<std::string> devices;

  static constexpr json::RecordInfo record{.name = "SettingsBundle"};
  static constexpr auto fields() {
    using B = SettingsBundle;
    return std::tuple{json::required("version", &B::version), json::required("exported_at", &B::exported_at),
                      json::optional("preferences", &B::preferences), json::optional("devices", &B::devices)};
  }
};

inline constexpr std::uint64_t k_bundle_size_limit = 8ull * 1024 * 1024;

// The device keys a bundle carries. Everything else a device has stays on
// its machine: above all forward_agent and allow_weak_crypto, which the user
// decides on each machine, and anything that could hold a secret.
inline constexpr std::array<std::string_view, 12> k_bundle_device_keys = {"id",
                                                                          "host",
                                                                          "port",
                                                                          "vendor",
                                                                          "group",
                                                                          "color",
                                                                          "tags",
                                                                          "auth",
                                                                          "syntax_highlighting",
                                                                          "quick_copy_paste",
                                                                          "netbox_id",
                                                                          "jump_via"};

// A JSON list of devices with every object reduced to the bundle's keys; any
// other text as it stands (the page reports what it cannot read).
std::string reduce_bundle_devices(std::string_view devices);

boost::asio::awaitable<Result<ImportPreview>> preview_import(InventoryStore& store, json::ImportSource source,
                                                             std::string path);
// All or nothing: one inventory edit, saved once, with every device and
// profile or none. A replacing device keeps the inventory device's values of
// the keys it leaves unset among those a settings bundle does not carry
// (fonts, weak algorithms, agent forwarding): they are each machine's own.
boost::asio::awaitable<Result<ImportResult>> import_chosen_connections(InventoryStore& store,
                                                                       std::vector<DeviceInput> devices,
                                                                       ImportChoices choices = {});

// The bundle's file text, written as the export writes it.
std::string encode_settings_bundle(const SettingsBundle& bundle);
Result<config::ExportResult> write_settings_bundle(std::filesystem::path destination,
                                                   std::optional<std::string> preferences,
                                                   std::optional<std::string> devices);
Result<SettingsBundle> read_settings_bundle(const std::filesystem::path& path);

// Registers preview_import, import_connections, export_settings_bundle and
// import_settings_bundle.
void register_import_commands(bridge::CommandRegistry& r);

}  // namespace velmora::commands
