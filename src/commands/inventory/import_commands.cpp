/*
 * Turns a connection file into a preview, merges the devices the user picked into the inventory,
 * and writes and reads settings bundles. The preview only reads a snapshot of the inventory and
 * nothing of it is kept here, so the import gets its devices and choices anew as arguments. All
 * changes of an import happen inside one edit function given to edit_inventory, and its result is
 * read only after that call succeeds. Both kinds of file are read through read_capped, and a
 * bundle's device list passes reduce_bundle_devices on export and again on import.
 */
#include "velmora/commands/inventory/import_commands.hpp"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <fstream>
#include <memory>
#include <optional>
#include <system_error>
#include <utility>

#include <nlohmann/json.hpp>

#include "velmora/config/page_paths.hpp"
#include "velmora/core/atomic_file.hpp"
#include "velmora/core/os_error.hpp"
#include "velmora/core/rfc3339.hpp"
#include "velmora/inventory/device.hpp"
#include "velmora/inventory/loader.hpp"
#include "velmora/inventory/mutator.hpp"
#include "velmora/json/reader.hpp"
#include "velmora/json/value_reader.hpp"
#include "velmora/json/writer.hpp"

namespace velmora::commands {
namespace {

namespace fs = std::filesystem;
using boost::asio::awaitable;

// Reads at most `limit` + 1 bytes, so that a file that grew past the limit
// after its size was asked shows as too large. The failure is the system's
// text alone.
Result<std::string> read_capped(const fs::path& path, std::uint64_t limit, std::uint64_t expected) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return fail(core::os_error_text(errno));
  std::string bytes;
  // The expected size is only a hint for the reservation and is capped by the limit; the loop
  // below decides how much is really read.
  bytes.reserve(static_cast<std::size_t>(std::min(expected, limit) + 1));
  char chunk[64 * 1024];
  // With a limit of 10, a file of 12 bytes stops at 11: the one byte too many is what the callers
  // test for. While the loop runs, limit + 1 - size is at least 1, so no read asks for zero bytes.
  while (bytes.size() <= limit) {
    in.read(chunk, static_cast<std::streamsize>(std::min<std::uint64_t>(sizeof chunk, limit + 1 - bytes.size())));
    // A short last read sets the end-of-file and fail flags but not the bad flag, so the final
    // partial chunk still gets appended below.
    if (in.bad()) return fail(core::os_error_text(errno));
    bytes.append(chunk, static_cast<std::size_t>(in.gcount()));
    if (in.eof() || in.gcount() == 0) break;
  }
  return bytes;
}

std::string too_large_text(std::uint64_t size) {
  return "file is too large to import (" + std::to_string(size) + " bytes; limit " +
         std::to_string(importers::k_import_file_limit) + ")";
}

Result<std::string> read_import_file(const std::string& path) {
  std::error_code ec;
  const std::uint64_t size = fs::file_size(path, ec);
  if (ec) return fail("cannot read " + path + ": " + core::os_error_text(ec.value()));
  if (size > importers::k_import_file_limit) return fail(too_large_text(size));
  auto bytes = read_capped(path, importers::k_import_file_limit, size);
  if (!bytes) return fail("cannot read " + path + ": " + bytes.error().message);
  // Catches a file that grew after its size was asked. The size told here is then limit + 1, the
  // bytes read, and not the file's full size.
  if (bytes->size() > importers::k_import_file_limit) return fail(too_large_text(bytes->size()));
  return bytes;
}

// The device a jump-host text names, as the review reads it: SecureCRT's
// "Session:<folder>/<name>" by the session's name, "user@host:port" by its
// host, and a name by a device's id or host.
std::string import_jump_name(std::string_view text) {
  // "Session:Core/Paris/r1" gives "r1", and so does "Session:r1". It returns at once, so an "@" or
  // ":" within a session name is kept.
  if (text.starts_with("Session:")) {
    text.remove_prefix(8);
    if (const auto slash = text.rfind('/'); slash != std::string_view::npos) text.remove_prefix(slash + 1);
    return std::string(text);
  }
  if (const auto at = text.find('@'); at != std::string_view::npos) text.remove_prefix(at + 1);
  // "[2001:db8::1]:22" gives "2001:db8::1". Without a closing bracket the text goes on to the port
  // test as it is.
  if (text.starts_with('[')) {
    if (const auto close = text.find(']'); close != std::string_view::npos)
      return std::string(text.substr(1, close - 1));
  }
  if (const auto colon = text.rfind(':'); colon != std::string_view::npos && text.find(':') == colon) {
    const auto port = text.substr(colon + 1);
    if (!port.empty() && std::ranges::all_of(port, [](char c) { return c >= '0' && c <= '9'; })) {
      text = text.substr(0, colon);
    }
  }
  return std::string(text);
}

// Looks in the document under edit, so a profile created earlier in the same batch is found too. A
// missing "auth" table counts as no profile.
bool has_auth_profile(const inventory::InventoryDocument& doc, std::string_view name) {
  const toml::Value* auth = doc.root().find("auth");
  return auth != nullptr && auth->is_table() && auth->find(name) != nullptr;
}

// A profile the import names but does not bring: no user yet, and the secret
// asked for at connect time, for the user to complete.
inventory::InventoryResult<void> create_missing_profile(inventory::InventoryDocument& doc, const std::string& name,
                                                        std::vector<std::string>& created) {
  // A device that names no profile needs none. The lookup also makes two devices that share a
  // missing profile create it once, so `created` lists it once.
  if (name.empty() || has_auth_profile(doc, name)) return {};
  const inventory::AuthProfile empty{.username = "", .secret = {inventory::secret_ref::Prompt{}}};
  if (auto r = inventory::insert_auth_profile_table(doc, name, empty); !r) return r;
  created.push_back(name);
  return {};
}

// The replacing device with the inventory device's own values of the keys a
// settings bundle leaves to each machine, where it sets none itself.
DeviceInput keep_local_keys(const inventory::InventoryDocument& doc, std::size_t index, DeviceInput d) {
  // Must run before the device's entry is rewritten, as the old values come from there. An entry
  // that is not found or cannot be decoded leaves the replacing device unchanged.
  const toml::Value* table = doc.find({"device", index});
  if (table == nullptr) return d;
  auto old = inventory::decode_device_toml(*table);
  if (!old) return d;
  // None of these five keys is in k_bundle_device_keys, so a device taken from a bundle arrives
  // without them. Keep the two lists in step when a key becomes local to a machine.
  if (!d.font_family) d.font_family = old->font_family;
  if (!d.font_size) d.font_size = old->font_size;
  if (!d.bold_color) d.bold_color = old->bold_color;
  if (!d.allow_weak_crypto) d.allow_weak_crypto = old->allow_weak_crypto;
  if (!d.forward_agent) d.forward_agent = old->forward_agent;
  return d;
}

}  // namespace

awaitable<Result<ImportPreview>> preview_import(InventoryStore& store, json::ImportSource source, std::string path) {
  // The file is read and parsed before the inventory is asked, so that a
  // large file holds up no inventory edit.
  auto bytes = read_import_file(path);
  if (!bytes) co_return std::unexpected(std::move(bytes.error()));
  const std::string text = importers::decode_import_text(*bytes);
  bytes->clear();
  auto parsed = importers::parse_import_source(source, text);
  if (!parsed) co_return fail(importers::format_import_error(parsed.error()));
  auto identities = encode_import_identities(importers::collect_import_identities(parsed->connections));
  auto inventory = co_await read_inventory_snapshot(store);
  if (!inventory) co_return std::unexpected(std::move(inventory.error()));
  std::unordered_set<std::string> existing;
  existing.reserve((*inventory)->device.size());
  for (const inventory::Device& d : (*inventory)->device) existing.insert(d.id);
  ImportPreview preview;
  // Needs the inventory's ids alone, so it runs before `existing` is moved into `known` and the
  // hosts and the file's own names join it.
  preview.rows = importers::collect_import_preview(parsed->connections, existing);
  preview.identities = std::move(identities);
  preview.warnings = std::move(parsed->warnings);
  // A jump host is a device: one that names neither a device of the
  // inventory nor a connection of the file cannot be reached through.
  std::unordered_set<std::string> known = std::move(existing);
  // Hosts count as well as ids, because a jump host text may name a device by either.
  for (const inventory::Device& d : (*inventory)->device) known.insert(d.host);
  for (const auto& row : preview.rows) known.insert(row.id);
  for (const auto& c : parsed->connections) {
    known.insert(c.name);
    known.insert(c.host);
  }
  for (std::size_t i = 0; i < preview.rows.size(); ++i) {
    const auto& jump = preview.rows[i].jump_host;
    if (jump && !known.contains(*jump) && !known.contains(import_jump_name(*jump))) {
      preview.warnings.push_back("'" + preview.rows[i].id + "': jump host `" + *jump +
                                 "` names no device of the inventory or of this file");
    }
  }
  co_return preview;
}

awaitable<Result<ImportResult>> import_chosen_connections(InventoryStore& store, std::vector<DeviceInput> devices,
                                                          ImportChoices choices) {
  // Shared between this coroutine and the edit function: the edit fills it in, and it is read here
  // after the await.
  auto result = std::make_shared<ImportResult>();
  InventoryEdit edit = [result, devices = std::move(devices), choices = std::move(choices)](
                           inventory::InventoryDocument& doc) -> inventory::InventoryResult<void> {
    const std::unordered_set<std::string> replace(choices.replace.begin(), choices.replace.end());
    const std::unordered_set<std::string> skip(choices.skip.begin(), choices.skip.end());
    // With both lists empty no lookup is made and each device is appended.
    const bool asks = !replace.empty() || !skip.empty();
    // A second device of one id meets the first, never the inventory's.
    std::unordered_set<std::string> written;
    for (const DeviceInput& d : devices) {
      std::optional<std::size_t> existing;
      // Say the inventory has r1, `replace` names r1, and the file brings r1 twice. The first
      // takes the inventory's place; the second finds r1 in `written`, leaves `existing` empty and
      // goes to the append, so it cannot overwrite the first.
      if (asks && !written.contains(d.id)) existing = inventory::find_device_index(doc, d.id);
      // Tested before the replacement, so an id in both lists is skipped, and before the profile
      // step, so a skipped device creates no profile.
      if (existing && skip.contains(d.id)) {
        // A skipped id never enters `written`, so a repeat of it comes here again; the search
        // keeps it listed once.
        if (std::ranges::find(result->skipped, d.id) == result->skipped.end()) result->skipped.push_back(d.id);
        continue;
      }
      if (choices.create_profiles) {
        if (auto r = create_missing_profile(doc, d.auth, result->created_profiles); !r) return r;
      }
      if (existing && replace.contains(d.id)) {
        // keep_local_keys is evaluated before the call, so it still reads the old entry at
        // `existing`.
        if (auto r = inventory::write_device_fields(doc, d.id, keep_local_keys(doc, *existing, d)); !r) return r;
        result->replaced.push_back(d.id);
      } else {
        if (auto r = inventory::append_device_table(doc, d); !r) return r;
        ++result->added;
      }
      written.insert(d.id);
    }
    // Once for the whole batch: a device may jump through one added after it.
    return inventory::parse_inventory_text(doc);
  };
  auto edited = co_await edit_inventory(store, std::move(edit));
  // On failure the counts and ids gathered so far are dropped with `result`, and only the error is
  // passed on.
  if (!edited) co_return std::unexpected(std::move(edited.error()));
  co_return std::move(*result);
}

std::string reduce_bundle_devices(std::string_view devices) {
  auto parsed = json::parse_text(devices);
  if (!parsed || !parsed->is_array()) return std::string(devices);
  nlohmann::json reduced = nlohmann::json::array();
  for (const nlohmann::json& d : *parsed) {
    // An element that is not an object is kept as it is, for the page to report.
    if (!d.is_object()) {
      reduced.push_back(d);
      continue;
    }
    nlohmann::json kept = nlohmann::json::object();
    for (std::string_view key : k_bundle_device_keys) {
      // A key the device lacks is left out, not written as null. {"id":"r1","forward_agent":true}
      // becomes {"id":"r1"}.
      if (auto it = d.find(key); it != d.end()) kept[std::string(key)] = *it;
    }
    reduced.push_back(std::move(kept));
  }
  auto text = json::encode_compact(reduced);
  return text ? std::move(*text) : std::string(devices);
}

std::string encode_settings_bundle(const SettingsBundle& bundle) {
  // Texts of valid UTF-8 and numbers only: the encoding cannot fail.
  auto text = json::encode_pretty(bundle);
  return text ? std::move(*text) : std::string();
}

Result<config::ExportResult> write_settings_bundle(fs::path destination, std::optional<std::string> preferences,
                                                   std::optional<std::string> devices) {
  // Comes first, so that a refused destination is never written to.
  if (auto allowed = config::check_page_destination(destination); !allowed)
    return std::unexpected(std::move(allowed.error()));
  SettingsBundle bundle;
  bundle.version = 1;
  bundle.exported_at = core::format_rfc3339_utc(std::chrono::system_clock::now());
  bundle.preferences = std::move(preferences);
  // Only the device list is reduced; the preferences text goes into the bundle unchanged.
  if (devices) bundle.devices = reduce_bundle_devices(*devices);
  auto text = json::encode_pretty(bundle);
  if (!text) return std::unexpected(std::move(text.error()));
  if (auto saved = core::persist_via_temp_file(destination, *text); !saved) return fail(saved.error().message());
  return config::ExportResult{text->size(), std::move(destination), 0};
}

Result<SettingsBundle> read_settings_bundle(const fs::path& path) {
  const std::string shown = path.string();
  std::error_code ec;
  const std::uint64_t size = fs::file_size(path, ec);
  if (ec) return fail("could not read " + shown + ": " + core::os_error_text(ec.value()));
  static constexpr std::string_view k_too_large = "bundle is larger than 8 MB \xE2\x80\x94 refusing to parse";
  if (size > k_bundle_size_limit) return fail(std::string(k_too_large));
  auto bytes = read_capped(path, k_bundle_size_limit, size);
  if (!bytes) return fail("could not read " + shown + ": " + bytes.error().message);
  if (bytes->size() > k_bundle_size_limit) return fail(std::string(k_too_large));
  // A repeated key makes the whole file fail, instead of one of its values quietly winning.
  auto value = json::parse_text(*bytes, {.refuse_repeated_keys = true});
  if (!value) return fail("not a Velmora settings bundle: " + value.error().message);
  auto bundle = json::read_value<SettingsBundle>(*value);
  if (!bundle) return fail("not a Velmora settings bundle: " + bundle.error().message);
  // Versions 0 and 1 go on; 2 and above are refused with the number in the message.
  if (bundle->version >= 2) {
    return fail("this bundle was written by a newer Velmora (format v" + std::to_string(bundle->version) +
                ", this build reads v1). Update Velmora and try again.");
  }
  // Reduced again although the export did so, because a file edited by hand may carry other keys,
  // such as forward_agent.
  if (bundle->devices) bundle->devices = reduce_bundle_devices(*bundle->devices);
  return bundle;
}

namespace {

awaitable<Result<ImportResult>> import_connections(InventoryStore& s, std::vector<DeviceInput> devices,
                                                   std::optional<std::vector<std::string>> replace,
                                                   std::optional<std::vector<std::string>> skip,
                                                   std::optional<bool> create_profiles) {
  // A list the page leaves out means an empty one, and no profiles are created unless it asks for
  // them.
  ImportChoices choices{.replace = std::move(replace).value_or(std::vector<std::string>{}),
                        .skip = std::move(skip).value_or(std::vector<std::string>{}),
                        .create_profiles = create_profiles.value_or(false)};
  // Not a coroutine itself: it returns the other's awaitable, whose parameters own the moved
  // devices and choices, so nothing refers to this call's locals.
  return import_chosen_connections(s, std::move(devices), std::move(choices));
}

awaitable<Result<config::ExportResult>> export_settings_bundle(fs::path destination,
                                                               std::optional<std::string> preferences,
                                                               std::optional<std::string> devices) {
  co_return write_settings_bundle(std::move(destination), std::move(preferences), std::move(devices));
}

// The path is taken by value and lives in the coroutine's frame. The read runs without a
// suspension point, on the thread that resumes it.
awaitable<Result<SettingsBundle>> import_settings_bundle(fs::path path) { co_return read_settings_bundle(path); }

}  // namespace

void register_import_commands(bridge::CommandRegistry& r) {
  r.task("preview_import", &preview_import);
  r.task("import_connections", &import_connections);
  r.task("export_settings_bundle", &export_settings_bundle);
  r.task("import_settings_bundle", &import_settings_bundle);
}

}  // namespace velmora::commands
