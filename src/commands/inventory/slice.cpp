/*
 * Describes the inventory commands in two forms, as data and as handlers. inventory_command_rows
 * returns a table with each command's name, kind, reply type and parameters, and
 * register_inventory_slice adds the handlers to a registry through the registration functions of
 * the four command groups. Nothing here compares the two, so a command that is added, renamed or
 * given another parameter needs its row and its handler changed together.
 */
#include "velmora/commands/inventory/slice.hpp"

#include "velmora/bridge/command_rows.hpp"
#include "velmora/commands/inventory/import_commands.hpp"
#include "velmora/commands/inventory/inventory_commands.hpp"
#include "velmora/commands/inventory/netbox_commands.hpp"
#include "velmora/commands/inventory/secret_commands.hpp"

namespace velmora::commands {

// Kept by hand: each row is its name line and its parameter line.
// clang-format off
std::vector<bridge::CommandSpec> inventory_command_rows() {
  using namespace bridge::rows;
  // A row lists the states the handler works on, then the arguments a caller sends by name. For
  // enroll_secret that is two states, then profileName and value, in the order of the C++
  // parameters. The first text of a state is the parameter's name and differs between rows:
  // InventoryStore is "state" in list_devices but "inventory" in enroll_secret. A reply of "null"
  // is a command that returns no value, as enroll_secret does with Result<void>. The optional
  // kinds mark arguments a call may leave out, such as "replace" and "skip" of import_connections.
  return {
    {"secret_backend_availability", task, "map of BackendAvailability (by backend name)",
     {state("secrets", "SecretsState")}},
    {"probe_ssh_keys", task, "list of KeyPathVerdict",
     {state("secrets", "SecretsState"), text_list("paths")}},
    {"export_settings_bundle", task, "ExportResult",
     {path("destination"), optional_text("preferences"), optional_text("devices")}},
    {"import_settings_bundle", task, "SettingsBundle",
     {path("path")}},
    {"export_connections", task, "ExportResult",
     {state("state", "InventoryStore"), path("destination")}},
    {"preview_netbox_sync", task, "NetBoxSyncPreview",
     {state("secrets", "SecretsState"), state("trust", "ApiTrustState"), state("inventory", "InventoryStore"), text("apiSessionId"),
      optional_boolean("activeOnly")}},
    {"apply_netbox_sync", task, "NetBoxApplyResult",
     {state("state", "InventoryStore"), record("payload", "NetBoxApplyPayload")}},
    {"list_devices", task, "list of Device",
     {state("state", "InventoryStore")}},
    {"add_device", task, "null",
     {state("state", "InventoryStore"), record("input", "DeviceInput")}},
    {"update_device", task, "null",
     {state("state", "InventoryStore"), text("id"), record("input", "DeviceInput")}},
    {"delete_device", task, "null",
     {state("state", "InventoryStore"), text("id")}},
    {"bulk_update_devices", task, "number",
     {state("state", "InventoryStore"), record_list("updates", "BulkDeviceUpdate")}},
    {"list_groups", task, "list of texts",
     {state("state", "InventoryStore")}},
    {"add_group", task, "null",
     {state("state", "InventoryStore"), text("path")}},
    {"rename_group", task, "null",
     {state("state", "InventoryStore"), text("oldPath"), text("newPath")}},
    {"delete_group", task, "null",
     {state("state", "InventoryStore"), text("path")}},
    {"set_device_group", task, "null",
     {state("state", "InventoryStore"), text("id"), optional_text("group")}},
    {"list_auth_profiles", task, "list of AuthProfileSummary",
     {state("state", "InventoryStore")}},
    {"add_auth_profile", task, "null",
     {state("state", "InventoryStore"), text("name"), record("input", "AuthProfile")}},
    {"update_auth_profile", task, "null",
     {state("state", "InventoryStore"), text("name"), record("input", "AuthProfile")}},
    {"delete_auth_profile", task, "null",
     {state("state", "InventoryStore"), text("name")}},
    {"preview_import", task, "ImportPreview",
     {state("state", "InventoryStore"), enumeration("source", "ImportSource"), text("path")}},
    {"import_connections", task, "ImportResult",
     {state("state", "InventoryStore"), record_list("devices", "DeviceInput"), optional_text_list("replace"),
      optional_text_list("skip"), optional_boolean("createProfiles")}},
    {"enroll_secret", task, "null",
     {state("secrets", "SecretsState"), state("inventory", "InventoryStore"), text("profileName"), text("value")}},
    {"test_secret_resolve", task, "SecretTestResult",
     {state("secrets", "SecretsState"), state("inventory", "InventoryStore"), text("profileName")}},
  };
}
// clang-format on

void register_inventory_slice(bridge::CommandRegistry& registry, const SliceSetup&) {
  // The setup argument is unnamed because none of the four groups is given anything from it.
  register_inventory_commands(registry);
  register_import_commands(registry);
  register_netbox_commands(registry);
  register_secret_commands(registry);
}

}  // namespace velmora::commands
