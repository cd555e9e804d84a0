/*
 * Turns device, group and auth-profile requests into reads and edits of the inventory store. Reads
 * take a shared snapshot or a decoded copy and hand out parts of it, while edits pack their
 * arguments into a closure that edit_inventory runs on the document. The closures leave the change
 * itself to the inventory library's entry functions, whose error becomes the command's result.
 * Adding or updating a profile passes a user name check first, and the CSV export checks its
 * destination before it reads anything. The registration at the end binds these functions to their
 * command names.
 */
#include "velmora/commands/inventory/inventory_commands.hpp"

#include "velmora/config/page_paths.hpp"

#include <cassert>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <system_error>
#include <utility>

#include "velmora/core/atomic_file.hpp"
#include "velmora/importers/import.hpp"
#include "velmora/inventory/csv_export.hpp"
#include "velmora/inventory/json_codec.hpp"
#include "velmora/inventory/loader.hpp"
#include "velmora/inventory/toml_entries.hpp"

namespace velmora::commands {
namespace {

namespace fs = std::filesystem;
using boost::asio::awaitable;
using inventory::InventoryDocument;
using inventory::InventoryResult;

}  // namespace

namespace {

// Pairs an edit that yields no value with a number known beforehand, so the caller gets the number
// only when the edit went through; a failed edit passes its error on instead.
awaitable<Result<std::uint64_t>> counted_edit(InventoryStore& store, InventoryEdit edit, std::uint64_t count) {
  auto edited = co_await edit_inventory(store, std::move(edit));
  if (!edited) co_return std::unexpected(std::move(edited.error()));
  co_return count;
}

}  // namespace

// Works through the updates in order, so each one meets the document as the previous ones left it,
// and the full parse waits until the last is written. A failure returns at once with the earlier
// writes still in `doc`, so undoing them falls to whoever runs this as an edit.
InventoryResult<void> bulk_update_devices_body(InventoryDocument& doc, const std::vector<BulkDeviceUpdate>& updates) {
  for (const BulkDeviceUpdate& u : updates) {
    if (auto r = inventory::write_device_fields(doc, u.id, u.input); !r) return r;
  }
  return inventory::parse_inventory_text(doc);
}

// Takes the map by value so that the user names can be moved out of it; the profile names are map
// keys and have to be copied. The summaries come out sorted by name, the order of std::map.
std::vector<AuthProfileSummary> collect_auth_profiles(std::map<std::string, inventory::AuthProfile> auth) {
  std::vector<AuthProfileSummary> out;
  for (auto& [name, p] : auth) {
    std::optional<std::string> key_path;
    // Only a profile whose secret is an SSH key gets a path; for other kinds `key_path` stays
    // empty.
    if (const auto* key = std::get_if<inventory::secret_ref::SshKey>(&p.secret.value)) key_path = key->path;
    out.push_back(AuthProfileSummary{name, std::move(p.username), std::string(p.secret.backend()), std::move(key_path)});
  }
  return out;
}

void write_json(json::Writer& w, const DeviceList& list) {
  // One allocation for the whole list: growing a text of megabytes by
  // doubling copies it and touches fresh pages at every step. Room left
  // unused is never touched, so the estimate errs on the large side (a
  // device with every key is about 330 bytes).
  w.reserve(list.file->device.size() * 512);
  // The vector argument picks another overload, so this does not call itself. For 1,000 devices,
  // 512,000 bytes are reserved by now, against about 330,000 needed if each had every key.
  write_json(w, list.file->device);
}

// The shared pointer travels inside the reply and keeps the decoded inventory alive until the
// writer has gone through it.
awaitable<Result<DeviceList>> list_devices(InventoryStore& store) {
  auto file = co_await read_inventory_snapshot(store);
  if (!file) co_return std::unexpected(std::move(file.error()));
  co_return DeviceList{std::move(*file)};
}

// The edit bodies hand their arguments to the edit closure and return the
// frame's own coroutine.
awaitable<Result<void>> add_device(InventoryStore& store, DeviceInput input) {
  // This is a plain function, so `input` is gone once it returns, while the edit may still be
  // waiting to run; hence the move into the closure. `index` refers into the store, which must
  // outlive the awaitable.
  return edit_inventory(store, [d = std::move(input), &index = store.devices](InventoryDocument& doc) {
    return inventory::add_device_entry(doc, d, index);
  });
}

awaitable<Result<void>> update_device(InventoryStore& store, std::string id, DeviceInput input) {
  // `id` names the stored device, while the input record carries an id of its own, so both go
  // along.
  auto edit = [id = std::move(id), d = std::move(input), &index = store.devices](InventoryDocument& doc) {
    return inventory::update_device_entry(doc, id, d, index);
  };
  return edit_inventory(store, std::move(edit));
}

awaitable<Result<void>> delete_device(InventoryStore& store, std::string id) {
  return edit_inventory(store, [id = std::move(id)](InventoryDocument& doc) {
    return inventory::delete_device_entry(doc, id);
  });
}

awaitable<Result<std::uint64_t>> bulk_update_devices(InventoryStore& store, std::vector<BulkDeviceUpdate> updates) {
  // Read before the closure takes the vector: as an argument of the call below, size() could be
  // evaluated after the move and give 0. It counts the updates sent, so five updates of which two
  // change nothing still give 5.
  const std::uint64_t count = updates.size();
  return counted_edit(
      store, [updates = std::move(updates)](InventoryDocument& doc) { return bulk_update_devices_body(doc, updates); },
      count);
}

awaitable<Result<void>> set_device_group(InventoryStore& store, std::string id, std::optional<std::string> group) {
  return edit_inventory(store,
                        [id = std::move(id), group = std::move(group), &index = store.devices](InventoryDocument& doc) {
                          return inventory::set_device_group_entry(doc, id, group, index);
                        });
}

awaitable<Result<std::vector<std::string>>> list_groups(InventoryStore& store) {
  auto file = co_await read_inventory(store);
  if (!file) co_return std::unexpected(std::move(file.error()));
  // Moving the groups out is fine because `file` is this call's own decoded copy; the store keeps
  // its groups.
  co_return std::move(file->groups);
}

awaitable<Result<void>> add_group(InventoryStore& store, std::string path) {
  return edit_inventory(store, [path = std::move(path)](InventoryDocument& doc) {
    return inventory::add_group_path(doc, path);
  });
}

awaitable<Result<void>> rename_group(InventoryStore& store, std::string old_path, std::string new_path) {
  return edit_inventory(store, [o = std::move(old_path), n = std::move(new_path)](InventoryDocument& doc) {
    return inventory::rename_group_path(doc, o, n);
  });
}

awaitable<Result<void>> delete_group(InventoryStore& store, std::string path) {
  return edit_inventory(store, [path = std::move(path)](InventoryDocument& doc) {
    return inventory::delete_group_path(doc, path);
  });
}

awaitable<Result<std::vector<AuthProfileSummary>>> list_auth_profiles(InventoryStore& store) {
  auto file = co_await read_inventory(store);
  if (!file) co_return std::unexpected(std::move(file.error()));
  co_return collect_auth_profiles(std::move(file->auth));
}

// What an import shows for a login without a user name is no user name:
// SSH would log in as that very text.
Result<void> check_profile_user(const inventory::AuthProfile& profile) {
  // The comparison is exact, and an empty user name passes here.
  if (profile.username != importers::k_default_user_login) return {};
  return fail("'" + std::string(importers::k_default_user_login) +
              "' is no user name \xE2\x80\x94 type the user name the devices of this profile log in with");
}

awaitable<Result<void>> add_auth_profile(InventoryStore& store, std::string name, inventory::AuthProfile profile) {
  // Has to come before the profile is moved into the closure, and a refusal returns before the
  // store is involved. The early co_return makes this a coroutine, unlike the device edits above.
  if (auto named = check_profile_user(profile); !named) co_return named;
  InventoryEdit edit = [name = std::move(name), p = std::move(profile)](InventoryDocument& doc) {
    return inventory::add_auth_profile_entry(doc, name, p);
  };
  auto edited = co_await edit_inventory(store, std::move(edit));
  co_return edited;
}

awaitable<Result<void>> update_auth_profile(InventoryStore& store, std::string name, inventory::AuthProfile profile) {
  // Checked on updates as well, or the placeholder text could get in by editing an existing
  // profile.
  if (auto named = check_profile_user(profile); !named) co_return named;
  InventoryEdit edit = [name = std::move(name), p = std::move(profile)](InventoryDocument& doc) {
    return inventory::update_auth_profile_entry(doc, name, p);
  };
  auto edited = co_await edit_inventory(store, std::move(edit));
  co_return edited;
}

awaitable<Result<void>> delete_auth_profile(InventoryStore& store, std::string name) {
  return edit_inventory(store, [name = std::move(name)](InventoryDocument& doc) {
    return inventory::delete_auth_profile_entry(doc, name);
  });
}

awaitable<Result<config::ExportResult>> export_connections(InventoryStore& store, fs::path destination) {
  // The destination is judged against the inventory's own path before any work, so a refused
  // export neither reads nor writes.
  if (auto allowed = config::check_page_destination(destination, store.path); !allowed) {
    co_return std::unexpected(std::move(allowed.error()));
  }
  // The records are a decoded copy: the lock is already released, and a slow
  // destination holds up no edit.
  auto file = co_await read_inventory(store);
  if (!file) co_return std::unexpected(std::move(file.error()));
  // The whole text is built in memory first, so a failed conversion leaves the destination
  // untouched.
  auto csv = inventory::export_devices_csv(*file);
  if (!csv) co_return fail(inventory::format_csv_export_error(csv.error()));
  if (auto saved = core::persist_via_temp_file(destination, *csv); !saved) co_return fail(saved.error().message());
  // Reports the size of the CSV in bytes, the path and the number of devices. The path is moved
  // only here, because the write above still needs it.
  co_return config::ExportResult{csv->size(), std::move(destination), file->device.size()};
}

// Several bodies share a signature, for instance add_group and delete_group, so the compiler does
// not notice a name bound to the wrong one.
void register_inventory_commands(bridge::CommandRegistry& r) {
  r.task("list_devices", &list_devices);
  r.task("add_device", &add_device);
  r.task("update_device", &update_device);
  r.task("delete_device", &delete_device);
  r.task("bulk_update_devices", &bulk_update_devices);
  r.task("list_groups", &list_groups);
  r.task("add_group", &add_group);
  r.task("rename_group", &rename_group);
  r.task("delete_group", &delete_group);
  r.task("set_device_group", &set_device_group);
  r.task("list_auth_profiles", &list_auth_profiles);
  r.task("add_auth_profile", &add_auth_profile);
  r.task("update_auth_profile", &update_auth_profile);
  r.task("delete_auth_profile", &delete_auth_profile);
  r.task("export_connections", &export_connections);
}

}  // namespace velmora::commands
