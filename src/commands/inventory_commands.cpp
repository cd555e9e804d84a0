/*
 * Serves reads and edits of a TOML inventory that is kept in memory and saved to a file. The
 * store's state is either a document or the text of a load error, and with an error both reads and
 * edits fail. Reads take the shared lock, render the document and parse it into typed records,
 * which the list functions then shape for output. Edits pass a closure to a common frame that
 * takes the write lock, applies the closure, saves the result and restores the old document on
 * failure. JSON readers and writers convert the records at the edges.
 */
#include "velmora/commands/inventory_commands.hpp"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <system_error>
#include <utility>

#include "velmora/core/atomic_file.hpp"
#include "velmora/inventory/json_codec.hpp"
#include "velmora/inventory/loader.hpp"
#include "velmora/inventory/toml_entries.hpp"
#include "velmora/json/record_reader.hpp"

namespace velmora::commands {
namespace {

namespace fs = std::filesystem;
using boost::asio::awaitable;
using inventory::InventoryDocument;
using inventory::InventoryResult;

// Turns the typed inventory error into message text, the form in which the functions taking an
// InventoryStore report failure.
Result<void> as_result(const InventoryResult<void>& r) {
  if (!r) return fail(inventory::format_inventory_error(r.error()));
  return {};
}

}  // namespace

// The lock is held until the typed copy is complete and is released when this coroutine ends, so
// callers can take the result apart without holding it. A stored load error is returned as it is,
// whereas edits put a prefix before it.
awaitable<Result<inventory::InventoryFile>> read_inventory(InventoryStore& store) {
  auto guard = co_await store.lock.read();
  if (const auto* error = std::get_if<std::string>(&store.state)) co_return fail(*error);
  co_return read_inventory_file(std::get<InventoryDocument>(store.state));
}

// A missing file is not an error: it gives an empty document, and the first successful edit then
// saves to the path. Other failures become the error text that later blocks reads and edits.
InventoryState reload_inventory(const fs::path& path) {
  std::error_code ec;
  // The link itself is examined, not its target, so a dangling symlink counts as present and is
  // not mistaken for an empty inventory.
  const fs::file_status st = fs::symlink_status(path, ec);
  // This test must come before the one on ec, because a library may set ec for a missing path as
  // well, and a first start would then end in an error.
  if (st.type() == fs::file_type::not_found) return InventoryDocument();
  if (ec) return inventory::format_inventory_error(inventory::io_error(path.string(), ec.message()));
  // This load serves only as a check, and its result is dropped. The text is read again below
  // because edits need the InventoryDocument form, not the typed records.
  auto loaded = inventory::load_inventory(path);
  if (!loaded) return inventory::format_inventory_error(loaded.error());
  std::ifstream in(path, std::ios::binary);
  if (!in) return inventory::format_inventory_error(inventory::io_error(path.string(), std::strerror(errno)));
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  auto doc = InventoryDocument::parse(text);
  // The error gets the source text as well, so that its message can refer to it.
  if (!doc) return doc.error().text_form(text);
  return std::move(*doc);
}

// Goes through rendered text, so an edited document passes the same parser as one that came from a
// file. The cost is a full render and parse on every read.
Result<inventory::InventoryFile> read_inventory_file(const InventoryDocument& doc) {
  auto file = inventory::parse_inventory_toml_app(doc.render());
  if (!file) return fail(file.error().text_form());
  return std::move(*file);
}

// Applies an edit as all or nothing in memory. The caller must hold the write lock, since the
// document is changed in place before the save. For example, if the second of three bulk updates
// fails, the first has already changed the document, and restoring the backup removes it again.
InventoryResult<void> apply_and_persist(InventoryDocument& doc, const fs::path& path, const InventoryEdit& edit) {
  InventoryDocument backup = doc;
  InventoryResult<void> r = edit(doc);
  if (r) {
    // Saving happens only after a successful edit. A failed save is turned into an inventory
    // error, so it takes the same path to the restore below as a failed edit.
    if (auto saved = core::persist_via_temp_file(path, doc.render()); !saved) {
      r = std::unexpected(inventory::io_error(saved.error()));
    }
  }
  // Without this, memory would hold a change that was reported as failed, and the next successful
  // edit would write it to the file.
  if (!r) doc = std::move(backup);
  return r;
}

namespace {

// The frame's steps after the write lock is held.
Result<void> edit_locked(InventoryStore& store, const InventoryEdit& edit) {
  // In this state there is no document to edit. Returning here also keeps a save from replacing a
  // file that could not be loaded.
  if (const auto* error = std::get_if<std::string>(&store.state)) {
    return fail(std::string(k_error_state_prefix) + *error);
  }
  return as_result(apply_and_persist(std::get<InventoryDocument>(store.state), store.path, edit));
}

// Same frame as edit_inventory, but success carries a number fixed by the caller beforehand. The
// edit is taken by value because the coroutine may wait for the lock long after the caller's
// temporaries are gone; the store is only referenced and must outlive the wait.
awaitable<Result<std::uint64_t>> counted_edit(InventoryStore& store, InventoryEdit edit, std::uint64_t count) {
  auto guard = co_await store.lock.write();
  Result<void> r = edit_locked(store, edit);
  if (!r) co_return std::unexpected(std::move(r.error()));
  co_return count;
}

}  // namespace

awaitable<Result<void>> edit_inventory(InventoryStore& store, InventoryEdit edit) {
  // The guard lives to the end of the coroutine, so the edit, the save and a possible restore form
  // one step for other users of the lock.
  auto guard = co_await store.lock.write();
  co_return edit_locked(store, edit);
}

// The reader is built once, on first use, and then shared by later calls. A new field needs an
// entry here, in device_from_input and in the DeviceView writer; leaving out one of them drops the
// value without an error.
Result<DeviceInput> DeviceInput::read_json(const nlohmann::json& v) {
  static const auto reader = json::RecordReader<DeviceInput>("DeviceInput")
                                 .field("id", &DeviceInput::id)
                                 .field("host", &DeviceInput::host)
                                 .defaulted("port", &DeviceInput::port)
                                 .field("vendor", &DeviceInput::vendor)
                                 .optional("group", &DeviceInput::group)
                                 .optional("color", &DeviceInput::color)
                                 .defaulted("tags", &DeviceInput::tags)
                                 .field("auth", &DeviceInput::auth)
                                 .optional("syntax_highlighting", &DeviceInput::syntax_highlighting)
                                 .optional("quick_copy_paste", &DeviceInput::quick_copy_paste)
                                 .optional("bold_color", &DeviceInput::bold_color)
                                 .optional("allow_weak_crypto", &DeviceInput::allow_weak_crypto)
                                 .optional("forward_agent", &DeviceInput::forward_agent)
                                 .optional("font_family", &DeviceInput::font_family)
                                 .optional("font_size", &DeviceInput::font_size)
                                 .optional("netbox_id", &DeviceInput::netbox_id)
                                 .optional("jump_via", &DeviceInput::jump_via);
  return reader.read(v);
}

// The outer id selects the device to change, while the nested input carries an id of its own. The
// two are kept apart all the way to write_device_fields.
Result<BulkDeviceUpdate> BulkDeviceUpdate::read_json(const nlohmann::json& v) {
  static const auto reader = json::RecordReader<BulkDeviceUpdate>("BulkDeviceUpdate")
                                 .field("id", &BulkDeviceUpdate::id)
                                 .field("input", &BulkDeviceUpdate::input);
  return reader.read(v);
}

// A plain copy apart from the vendor, which is parsed from text. It cannot report failure, so bad
// values have to be caught by the edit that receives the device.
inventory::Device device_from_input(const DeviceInput& in) {
  inventory::Device d;
  d.id = in.id;
  d.host = in.host;
  d.port = in.port;
  d.vendor = inventory::parse_device_vendor(in.vendor);
  d.group = in.group;
  d.color = in.color;
  d.tags = in.tags;
  d.auth = in.auth;
  d.syntax_highlighting = in.syntax_highlighting;
  d.quick_copy_paste = in.quick_copy_paste;
  d.font_family = in.font_family;
  d.font_size = in.font_size;
  d.bold_color = in.bold_color;
  d.allow_weak_crypto = in.allow_weak_crypto;
  d.netbox_id = in.netbox_id;
  d.jump_via = in.jump_via;
  d.forward_agent = in.forward_agent;
  return d;
}

// Writes the updates in order, then checks the whole document once at the end. It returns at the
// first failure and leaves earlier writes in place, relying on apply_and_persist to undo them. An
// empty list still runs the check and the save, and reports a count of 0.
InventoryResult<void> bulk_update_devices_body(InventoryDocument& doc, const std::vector<BulkDeviceUpdate>& updates) {
  for (const BulkDeviceUpdate& u : updates) {
    if (auto r = inventory::write_device_fields(doc, u.id, device_from_input(u.input)); !r) return r;
  }
  return inventory::parse_inventory_text(doc);
}

// The comma operator runs each key call before its value call, so the pairs stay in step. The
// vendor goes out as text, the reverse of the parsing in device_from_input.
void write_json(json::Writer& w, const DeviceView& view) {
  const inventory::Device& d = view.device;
  w.begin_object();
  w.key("id"), write_json(w, d.id);
  w.key("host"), write_json(w, d.host);
  w.key("port"), write_json(w, d.port);
  w.key("vendor"), write_json(w, inventory::device_vendor_text(d.vendor));
  w.key("group"), write_json(w, d.group);
  w.key("color"), write_json(w, d.color);
  w.key("tags"), write_json(w, d.tags);
  w.key("auth"), write_json(w, d.auth);
  w.key("syntax_highlighting"), write_json(w, d.syntax_highlighting);
  w.key("quick_copy_paste"), write_json(w, d.quick_copy_paste);
  w.key("font_family"), write_json(w, d.font_family);
  w.key("font_size"), write_json(w, d.font_size);
  w.key("bold_color"), write_json(w, d.bold_color);
  w.key("allow_weak_crypto"), write_json(w, d.allow_weak_crypto);
  w.key("netbox_id"), write_json(w, d.netbox_id);
  w.key("jump_via"), write_json(w, d.jump_via);
  w.key("forward_agent"), write_json(w, d.forward_agent);
  w.end_object();
}

// Takes the vector by value so that each device can be moved into its view and not copied.
std::vector<DeviceView> collect_device_views(std::vector<inventory::Device> devices) {
  std::vector<DeviceView> out;
  out.reserve(devices.size());
  for (auto& d : devices) out.push_back(DeviceView{std::move(d)});
  return out;
}

void write_json(json::Writer& w, const AuthProfileSummary& row) {
  w.begin_object();
  w.key("name"), write_json(w, row.name);
  w.key("username"), write_json(w, row.username);
  w.key("backend"), write_json(w, row.backend);
  w.key("key_path"), write_json(w, row.key_path);
  w.end_object();
}

// Lists only the backend name and, for SSH keys, the path; other details of the secret reference
// stay out. A profile with a key at "/k" gets key_path "/k", while one that reads an environment
// variable gets none. Rows come out in name order because the source is a std::map.
std::vector<AuthProfileSummary> collect_auth_profiles(std::map<std::string, inventory::AuthProfile> auth) {
  std::vector<AuthProfileSummary> out;
  for (auto& [name, p] : auth) {
    std::optional<std::string> key_path;
    if (const auto* key = std::get_if<inventory::secret_ref::SshKey>(&p.secret.value)) key_path = key->path;
    // The name is copied because map keys are const, while the username can be moved out.
    out.push_back(AuthProfileSummary{name, std::move(p.username), std::string(p.secret.backend()), std::move(key_path)});
  }
  return out;
}

// The inventory lock is already free when the views are built, since read_inventory returned a
// copy of its own.
awaitable<Result<std::vector<DeviceView>>> list_devices(InventoryStore& store) {
  auto file = co_await read_inventory(store);
  if (!file) co_return std::unexpected(std::move(file.error()));
  co_return collect_device_views(std::move(file->device));
}

// The edit bodies hand their arguments to the edit closure and return the
// frame's own coroutine.
awaitable<Result<void>> add_device(InventoryStore& store, DeviceInput input) {
  // The device is converted and captured by value here. This function is not itself a coroutine,
  // so its parameters can be gone before the returned awaitable starts to run, and a captured
  // reference would dangle.
  return edit_inventory(store, [d = device_from_input(input)](InventoryDocument& doc) {
    return inventory::add_device_entry(doc, d);
  });
}

// The id argument names the entry to update, separately from the id inside the input.
awaitable<Result<void>> update_device(InventoryStore& store, std::string id, DeviceInput input) {
  return edit_inventory(store, [id = std::move(id), d = device_from_input(input)](InventoryDocument& doc) {
    return inventory::update_device_entry(doc, id, d);
  });
}

awaitable<Result<void>> delete_device(InventoryStore& store, std::string id) {
  return edit_inventory(store,
                        [id = std::move(id)](InventoryDocument& doc) { return inventory::delete_device_entry(doc, id); });
}

awaitable<Result<std::uint64_t>> bulk_update_devices(InventoryStore& store, std::vector<BulkDeviceUpdate> updates) {
  // The size is taken before the vector is moved into the closure. Written directly as an argument
  // below, it could be evaluated after the move and give 0 in place of, say, 3.
  const std::uint64_t count = updates.size();
  return counted_edit(
      store, [updates = std::move(updates)](InventoryDocument& doc) { return bulk_update_devices_body(doc, updates); },
      count);
}

// An empty optional is handed on unchanged, so the entry function can tell "no group" from a group
// name.
awaitable<Result<void>> set_device_group(InventoryStore& store, std::string id, std::optional<std::string> group) {
  return edit_inventory(store, [id = std::move(id), group = std::move(group)](InventoryDocument& doc) {
    return inventory::set_device_group_entry(doc, id, group);
  });
}

awaitable<Result<std::vector<std::string>>> list_groups(InventoryStore& store) {
  auto file = co_await read_inventory(store);
  if (!file) co_return std::unexpected(std::move(file.error()));
  // The groups can be moved out because the parsed file belongs to this call alone.
  co_return std::move(file->groups);
}

awaitable<Result<void>> add_group(InventoryStore& store, std::string path) {
  return edit_inventory(store,
                        [path = std::move(path)](InventoryDocument& doc) { return inventory::add_group_path(doc, path); });
}

// Both paths have the same type, so swapping them would compile; the old path comes first here and
// in rename_group_path.
awaitable<Result<void>> rename_group(InventoryStore& store, std::string old_path, std::string new_path) {
  return edit_inventory(store, [o = std::move(old_path), n = std::move(new_path)](InventoryDocument& doc) {
    return inventory::rename_group_path(doc, o, n);
  });
}

awaitable<Result<void>> delete_group(InventoryStore& store, std::string path) {
  return edit_inventory(
      store, [path = std::move(path)](InventoryDocument& doc) { return inventory::delete_group_path(doc, path); });
}

// Returns summaries, not the stored profiles, so callers do not receive the full secret
// references.
awaitable<Result<std::vector<AuthProfileSummary>>> list_auth_profiles(InventoryStore& store) {
  auto file = co_await read_inventory(store);
  if (!file) co_return std::unexpected(std::move(file.error()));
  co_return collect_auth_profiles(std::move(file->auth));
}

// The profile says where a secret is found, and that reference is what the edit writes to the
// document.
awaitable<Result<void>> add_auth_profile(InventoryStore& store, std::string name, inventory::AuthProfile profile) {
  return edit_inventory(store, [name = std::move(name), p = std::move(profile)](InventoryDocument& doc) {
    return inventory::add_auth_profile_entry(doc, name, p);
  });
}

awaitable<Result<void>> update_auth_profile(InventoryStore& store, std::string name, inventory::AuthProfile profile) {
  return edit_inventory(store, [name = std::move(name), p = std::move(profile)](InventoryDocument& doc) {
    return inventory::update_auth_profile_entry(doc, name, p);
  });
}

awaitable<Result<void>> delete_auth_profile(InventoryStore& store, std::string name) {
  return edit_inventory(
      store, [name = std::move(name)](InventoryDocument& doc) { return inventory::delete_auth_profile_entry(doc, name); });
}

}  // namespace velmora::commands

namespace velmora::json {

// Unlike the device readers above, this one is set to refuse unknown keys, so a misspelt key is
// reported and not ignored.
Result<inventory::AuthProfile> ValueReader<inventory::AuthProfile>::read(const nlohmann::json& v) {
  static const auto reader = RecordReader<inventory::AuthProfile>("AuthProfile")
                                 .field("username", &inventory::AuthProfile::username)
                                 .field("secret", &inventory::AuthProfile::secret)
                                 .deny_unknown_fields();
  return reader.read(v);
}

}  // namespace velmora::json
