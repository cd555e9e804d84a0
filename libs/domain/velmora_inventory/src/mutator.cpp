/*
 * Edits an inventory TOML document in place: its devices, groups, auth profiles and API sessions.
 * An edit first checks that the sections have a form it can change, then looks up its target by id
 * or name, refuses conflicts, and only then writes. Most public edits end in parse_inventory_text,
 * which validates the whole document; the ones that add, write or remove a bare table leave that
 * step to their caller. One-device edits can also take a DeviceIndex, which replaces the scan and
 * the full validation as long as it describes the document's current revision. No step here undoes
 * a change already written when a later one refuses.
 */
#include "velmora/inventory/mutator.hpp"

#include <algorithm>
#include <functional>
#include <utility>

#include "device_checks.hpp"

namespace velmora::inventory {
namespace {

using toml::NewValue;
using toml::Path;

// Wraps the model's message as a parse error under the name used for the edited document, so
// callers handle a single error type.
std::unexpected<InventoryError> refused(const Error& e) {
  // The document model refuses only what would not be valid TOML.
  return std::unexpected(parse_error(std::string(k_edited_document_name), 0, e.message));
}

InventoryResult<void> apply(Result<void> r) {
  if (!r) return refused(r.error());
  return {};
}

const toml::Value* top(const InventoryDocument& doc, std::string_view key) { return doc.root().find(key); }

// Gives an empty span both for a missing key and for a `device` of another form, so code that must
// tell the two apart runs check_editable_layout first. The span views the document's own values:
// take it again after an edit instead of keeping it.
std::span<const toml::Value> device_tables(const InventoryDocument& doc) {
  const toml::Value* v = top(doc, "device");
  if (v == nullptr || !v->is_array_of_tables()) return {};
  return v->items();
}

// Missing keys and values of another type both give null. The pointer leads into the table, so
// copy the string before that table is changed.
const std::string* string_at(const toml::Value& table, std::string_view key) {
  const toml::Value* v = table.find(key);
  return v != nullptr && v->is_string() ? &v->as_string() : nullptr;
}

// Tables without a string id are passed over but still counted, so the result can serve directly
// as the position in a document path. With duplicate ids the first one wins.
std::optional<std::size_t> find_by_id(std::span<const toml::Value> tables, std::string_view id) {
  for (std::size_t i = 0; i < tables.size(); ++i) {
    const std::string* s = string_at(tables[i], "id");
    if (s != nullptr && *s == id) return i;
  }
  return std::nullopt;
}

std::span<const toml::Value> api_session_tables(const InventoryDocument& doc) {
  const toml::Value* v = top(doc, "api_session");
  if (v == nullptr || !v->is_array_of_tables()) return {};
  return v->items();
}

// Tests only that the key exists under a table; whether the profile itself is well formed is left
// to validation.
bool has_profile(const InventoryDocument& doc, std::string_view name) {
  const toml::Value* auth = top(doc, "auth");
  return auth != nullptr && auth->is_table() && auth->find(name) != nullptr;
}

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

std::string_view trim(std::string_view s) {
  while (!s.empty() && is_blank(s.front())) s.remove_prefix(1);
  while (!s.empty() && is_blank(s.back())) s.remove_suffix(1);
  return s;
}

// Only the outer slashes go, so "/a//b/" becomes "a//b" with its empty inner segment still there.
std::string_view strip_slashes(std::string_view s) {
  while (!s.empty() && s.front() == '/') s.remove_prefix(1);
  while (!s.empty() && s.back() == '/') s.remove_suffix(1);
  return s;
}

// The new value of a group path g when o moves to n; nullopt when g is not
// under o.
std::optional<std::string> moved_group(std::string_view g, std::string_view o, std::string_view n) {
  // An exact match yields n itself, which may be empty; callers read an empty result as "no
  // group", unlike nullopt, which means "not affected".
  if (g == o) return std::string(n);
  // The test for a slash right after the prefix keeps "lab2" from counting as a child of "lab".
  // For g = "lab/a" and o = "lab", rest is "a", so n = "core" gives "core/a" and an empty n gives
  // just "a", without a leading slash.
  if (g.size() > o.size() && g.starts_with(o) && g[o.size()] == '/') {
    std::string_view rest = g.substr(o.size() + 1);
    return n.empty() ? std::string(rest) : std::string(n) + "/" + std::string(rest);
  }
  return std::nullopt;
}

// Catches the shortest jump cycle, a device that names itself, before anything is written. Longer
// chains depend on the other devices and are judged by the validation after the edit.
InventoryResult<void> profile_and_self_jump(const InventoryDocument& doc, const Device& d) {
  if (!has_profile(doc, d.auth)) return std::unexpected(unknown_auth_profile_error(d.id, d.auth));
  if (d.jump_via && *d.jump_via == d.id) return std::unexpected(jump_host_cycle_error({d.id, d.id}));
  return {};
}

// The position of a device by its id: found by scanning the document, or
// looked up in an index of it.
using FindDevice = std::function<std::optional<std::size_t>(std::string_view)>;

// The returned function refers to the document, which must outlive it. It scans again on each
// call, so it also sees edits made in between.
FindDevice scan_of(const InventoryDocument& doc) {
  return [&doc](std::string_view id) { return find_device_index(doc, id); };
}

// Each edit of one device returns the position of the device table it
// wrote; every other table stays as it was.
InventoryResult<std::size_t> append_device(InventoryDocument& doc, const Device& d, const FindDevice& find) {
  // The layout check has to come before the lookup: a `device` value of another form reads as an
  // empty list, and an id in use there would go unnoticed.
  if (auto r = check_editable_layout(doc); !r) return std::unexpected(std::move(r.error()));
  if (find(d.id)) return std::unexpected(device_id_in_use_error(d.id));
  if (auto r = profile_and_self_jump(doc, d); !r) return std::unexpected(std::move(r.error()));
  if (auto r = apply(doc.append_table({"device"}, toml_table(d))); !r) return std::unexpected(std::move(r.error()));
  // The new table goes to the end of the array, so with three devices before the edit there are
  // now four and the result is 3.
  return device_tables(doc).size() - 1;
}

InventoryResult<std::size_t> write_device(InventoryDocument& doc, std::string_view current_id, const Device& d,
                                          const FindDevice& find) {
  if (auto r = check_editable_layout(doc); !r) return std::unexpected(std::move(r.error()));
  const auto index = find(current_id);
  if (!index) return std::unexpected(device_not_found_error(std::string(current_id)));
  if (d.id != current_id) {
    // Needed only on a rename, since an unchanged id would just find the device itself. Finding
    // the new id at a different position means that another device owns it.
    const auto other = find(d.id);
    if (other && *other != *index) return std::unexpected(device_id_in_use_error(d.id));
  }
  if (auto r = profile_and_self_jump(doc, d); !r) return std::unexpected(std::move(r.error()));
  // The table is addressed by position, not by id, so the path stays right even when this write
  // changes the id.
  if (auto r = apply(doc.replace_table({"device", *index}, toml_table(d))); !r) {
    return std::unexpected(std::move(r.error()));
  }
  return *index;
}

InventoryResult<std::size_t> set_device_flag(InventoryDocument& doc, std::string_view id, std::string_view key,
                                             bool value, const FindDevice& find) {
  if (auto r = check_editable_layout(doc); !r) return std::unexpected(std::move(r.error()));
  const auto index = find(id);
  if (!index) return std::unexpected(device_not_found_error(std::string(id)));
  const Path at{"device", *index, std::string(key)};
  // An existing key is overwritten and a missing one is inserted into the device's table. The key
  // name comes from the caller and is not checked here, so validation has to judge the outcome.
  auto r = doc.find(at) != nullptr ? apply(doc.set(at, NewValue::boolean(value)))
                                   : apply(doc.insert({"device", *index}, key, NewValue::boolean(value)));
  if (!r) return std::unexpected(std::move(r.error()));
  return *index;
}

InventoryResult<std::size_t> set_device_group(InventoryDocument& doc, std::string_view id,
                                              const std::optional<std::string>& group, const FindDevice& find) {
  if (auto r = check_editable_layout(doc); !r) return std::unexpected(std::move(r.error()));
  const auto index = find(id);
  if (!index) return std::unexpected(device_not_found_error(std::string(id)));
  const Path key{"device", *index, "group"};
  // A missing group, "" and "/" all mean "no group" and lead to the removal below. A blank string
  // such as "  " has no slashes to strip, so it gets past this test and normalize_group_path
  // refuses it.
  if (group && !strip_slashes(*group).empty()) {
    auto p = normalize_group_path(*group);
    if (!p) return std::unexpected(std::move(p.error()));
    if (auto r = apply(doc.set(key, NewValue::string(*p))); !r) return std::unexpected(std::move(r.error()));
  } else if (doc.find(key) != nullptr) {
    // Reached only when the key exists, so clearing the group of a device that has none succeeds
    // without a change.
    if (auto r = apply(doc.remove(key)); !r) return std::unexpected(std::move(r.error()));
  }
  return *index;
}

// The edit has already run by the time it arrives here as an argument. Its error is passed on
// before validation, and on success its position is dropped.
InventoryResult<void> validated(InventoryDocument& doc, const InventoryResult<std::size_t>& edited) {
  if (!edited) return std::unexpected(edited.error());
  return parse_inventory_text(doc);
}

}  // namespace

// Passes a missing section, because the edits can create it, and refuses one written in a form
// they do not handle. The lookups in these edits treat such forms as empty, so run this before
// trusting their answers.
InventoryResult<void> check_editable_layout(const InventoryDocument& doc) {
  if (const auto* v = top(doc, "device"); v != nullptr && !v->is_array_of_tables()) {
    return std::unexpected(inline_form_error("device"));
  }
  // Profiles are added as tables below [auth], and TOML does not let an inline table be extended
  // from outside its braces.
  if (const auto* v = top(doc, "auth");
      v != nullptr && (!v->is_table() || v->table_form() == toml::TableForm::inline_table)) {
    return std::unexpected(inline_form_error("auth"));
  }
  // Group paths are plain strings in an ordinary array. An array of tables needs the second test
  // because it may count as an array too.
  if (const auto* v = top(doc, "groups"); v != nullptr && (!v->is_array() || v->is_array_of_tables())) {
    return std::unexpected(inline_form_error("groups"));
  }
  if (const auto* v = top(doc, "api_session"); v != nullptr && !v->is_array_of_tables()) {
    return std::unexpected(inline_form_error("api_session"));
  }
  return {};
}

std::optional<std::size_t> find_device_index(const InventoryDocument& doc, std::string_view id) {
  return find_by_id(device_tables(doc), id);
}

std::optional<std::size_t> find_api_session_index(const InventoryDocument& doc, std::string_view id) {
  return find_by_id(api_session_tables(doc), id);
}

// A device that names itself is left out, so a self-jump does not block its own rename or
// deletion. The result follows file order.
std::vector<std::string> devices_using_jump_host(const InventoryDocument& doc, std::string_view id) {
  std::vector<std::string> out;
  for (const toml::Value& t : device_tables(doc)) {
    const std::string* own = string_at(t, "id");
    const std::string* via = string_at(t, "jump_via");
    if (own != nullptr && via != nullptr && *via == id && *own != id) out.push_back(*own);
  }
  return out;
}

// Checks the id, the profile and the self-jump but not the document as a whole; add_device_entry
// adds that. A caller using this directly must validate when it has finished its edits.
InventoryResult<void> append_device_table(InventoryDocument& doc, const Device& d) {
  if (auto r = append_device(doc, d, scan_of(doc)); !r) return std::unexpected(std::move(r.error()));
  return {};
}

InventoryResult<void> write_device_fields(InventoryDocument& doc, std::string_view current_id, const Device& d) {
  if (auto r = write_device(doc, current_id, d, scan_of(doc)); !r) return std::unexpected(std::move(r.error()));
  return {};
}

// Does not ask whether other devices jump through this one; delete_device_entry does so before
// calling it.
InventoryResult<void> remove_device_table(InventoryDocument& doc, std::string_view id) {
  if (auto r = check_editable_layout(doc); !r) return r;
  const auto index = find_device_index(doc, id);
  if (!index) return std::unexpected(device_not_found_error(std::string(id)));
  // Later devices move up by one: after position 1 is removed, the former position 2 becomes 1.
  // Positions found earlier must be looked up again.
  return apply(doc.remove({"device", *index}));
}

InventoryResult<void> add_device_entry(InventoryDocument& doc, const Device& d) {
  if (auto r = append_device_table(doc, d); !r) return r;
  return parse_inventory_text(doc);
}

InventoryResult<void> update_device_entry(InventoryDocument& doc, std::string_view current_id, const Device& d) {
  // Only a rename can leave other devices' jump_via pointing at an id that is gone, so other
  // updates skip the search. Asking before the write means this refusal leaves the document
  // untouched.
  if (d.id != current_id) {
    auto users = devices_using_jump_host(doc, current_id);
    if (!users.empty()) return std::unexpected(still_jump_host_error(std::string(current_id), std::move(users)));
  }
  if (auto r = write_device_fields(doc, current_id, d); !r) return r;
  return parse_inventory_text(doc);
}

InventoryResult<void> delete_device_entry(InventoryDocument& doc, std::string_view id) {
  // Looked up before the removal, so that a refusal can name the dependent devices while nothing
  // has changed yet.
  auto users = devices_using_jump_host(doc, id);
  if (!users.empty()) return std::unexpected(still_jump_host_error(std::string(id), std::move(users)));
  if (auto r = remove_device_table(doc, id); !r) return r;
  return parse_inventory_text(doc);
}

// Blanks are trimmed both outside and inside the outer slashes, so " / a/b / " becomes "a/b".
// Blanks around inner slashes are kept: "a / b" comes back as it is. Errors quote the path as it
// was given.
InventoryResult<std::string> normalize_group_path(std::string_view path) {
  std::string_view p = trim(strip_slashes(trim(path)));
  if (p.empty()) return std::unexpected(invalid_group_path_error(std::string(path)));
  std::size_t start = 0;
  for (;;) {
    const std::size_t slash = p.find('/', start);
    // For "a/bc" the first pass finds the slash at 1, checks "a" and sets start to 2; the second
    // finds no slash, checks "bc" and ends the loop. "a//b" and "a/ /b" are refused for their
    // blank middle segment.
    std::string_view segment = p.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start);
    if (trim(segment).empty()) return std::unexpected(invalid_group_path_error(std::string(path)));
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
  return std::string(p);
}

InventoryResult<void> set_device_flag_entry(InventoryDocument& doc, std::string_view id, std::string_view key,
                                            bool value) {
  return validated(doc, set_device_flag(doc, id, key, value, scan_of(doc)));
}

InventoryResult<void> set_device_group_entry(InventoryDocument& doc, std::string_view id,
                                             const std::optional<std::string>& group) {
  return validated(doc, set_device_group(doc, id, group, scan_of(doc)));
}

// The index's side of the one-device edits.
struct DeviceIndexAccess {
  static void rebuild(DeviceIndex& index, const InventoryDocument& doc) {
    // The revision is cleared first and set again only after every table has been taken in, so an
    // early return cannot leave a partial index marked as current.
    index.revision_ = 0;
    index.by_id_.clear();
    index.ids_.clear();
    index.jumpers_.clear();
    if (!check_editable_layout(doc)) return;
    const auto tables = device_tables(doc);
    index.by_id_.reserve(tables.size());
    index.ids_.reserve(tables.size());
    for (std::size_t i = 0; i < tables.size(); ++i) {
      const std::string* id = string_at(tables[i], "id");
      // The index is keyed by id, so a table without a string id cannot be represented, and the
      // rebuild gives up instead of skipping it.
      if (id == nullptr) return;
      const std::string* via = string_at(tables[i], "jump_via");
      // try_emplace reports false when the id is already present; a duplicate also ends the
      // rebuild, since one id could not stand for two positions.
      if (!index.by_id_.try_emplace(*id, DeviceIndex::Entry{i, via ? std::optional(*via) : std::nullopt}).second) {
        return;
      }
      index.ids_.push_back(*id);
      // Keeps the positions of devices that have a jump host, so accepts() can check the chains
      // without visiting the other devices.
      if (via != nullptr) index.jumpers_.insert(i);
    }
    index.revision_ = doc.revision();
  }

  // Refers to the index, and its positions hold only for the revision the index describes.
  // one_device_edit therefore hands it out only after asking describes().
  static FindDevice finder(const DeviceIndex& index) {
    return [&index](std::string_view id) -> std::optional<std::size_t> {
      auto it = index.by_id_.find(std::string(id));
      if (it == index.by_id_.end()) return std::nullopt;
      return it->second.position;
    };
  }

  // Ids of the devices that jump through `id`, in file order.
  static std::vector<std::string> jump_users(const DeviceIndex& index, std::string_view id) {
    std::vector<std::pair<std::size_t, std::string>> found;
    for (const auto& [own, entry] : index.by_id_) {
      if (entry.jump_via && *entry.jump_via == id && own != id) found.emplace_back(entry.position, own);
    }
    // The map has no file order, so the matches are sorted by position. Positions are distinct, so
    // the ids never decide the order.
    std::ranges::sort(found);
    std::vector<std::string> out;
    for (auto& f : found) out.push_back(std::move(f.second));
    return out;
  }

  // Whether the document, in which only the device table at `position`
  // differs from the revision the index describes, passes every rule of the
  // whole validation. The index follows the edit when it does.
  static bool accepts(DeviceIndex& index, const InventoryDocument& doc, std::size_t position) {
    // Cleared before the first check because the steps below change the index piece by piece.
    // After any false return it no longer counts as current, and the caller falls back to the full
    // validation.
    index.revision_ = 0;
    const auto tables = device_tables(doc);
    const std::size_t before = index.ids_.size();
    // The edit must have rewritten a known table or added exactly one at the end. With three
    // devices indexed, positions 0 to 2 need three tables, position 3 needs four, and position 4
    // is refused.
    if (position > before || tables.size() != (position == before ? before + 1 : before)) return false;
    const std::string& text = doc.render();
    // The limit applies to the whole document, so a small edit can be the one that crosses it.
    if (text.size() > k_inventory_size_limit) return false;
    // Every other line is as it was, and the line scan reads lines alone.
    const std::size_t header = tables[position].range().start;
    // Moves back to the start of the header's line. If no newline comes before it, rfind returns
    // npos and adding 1 wraps to 0; a header at 0 is handled apart because header - 1 would wrap
    // as well.
    const std::size_t from = header == 0 ? 0 : text.rfind('\n', header - 1) + 1;
    // The slice ends where the next device starts. For the last device it runs to the end of the
    // text and so also covers any sections that follow.
    const std::size_t to = position + 1 < tables.size() ? tables[position + 1].range().start : text.size();
    if (find_secret_line(std::string_view(text).substr(from, to - from))) return false;
    if (!scan_secret_keys(tables[position], k_edited_document_name)) return false;
    // Decoded from the document instead of taken from the caller's Device, so the checks see what
    // was really written. The flag and group edits have no Device to offer anyway.
    auto d = decode_device_toml(tables[position]);
    if (!d || !detail::check_device_fields(*d) || !has_profile(doc, d->auth)) return false;
    if (position < before) {
      // The old entry has to go before the new one is added: an unchanged id would otherwise look
      // like a duplicate below, and after a rename the old id could still be found.
      index.by_id_.erase(index.ids_[position]);
      index.jumpers_.erase(position);
    } else {
      index.ids_.emplace_back();
    }
    index.ids_[position] = d->id;
    // Fails when a different device already holds this id.
    if (!index.by_id_.try_emplace(d->id, DeviceIndex::Entry{position, d->jump_via}).second) return false;
    if (d->jump_via) index.jumpers_.insert(position);
    // Null means that the id is unknown, while a pointer to an empty optional means a device that
    // connects directly, so the chain check can tell a missing jump host from the end of a chain.
    // The pointers lead into the map, which stays unchanged during the loop.
    const auto jump_of = [&index](std::string_view id) -> const std::optional<std::string>* {
      auto it = index.by_id_.find(std::string(id));
      return it == index.by_id_.end() ? nullptr : &it->second.jump_via;
    };
    // A chain through the edited device may have grown too deep: every
    // chain is checked again, which the index makes cheap.
    for (std::size_t p : index.jumpers_) {
      const std::string& id = index.ids_[p];
      // Positions in jumpers_ belong to indexed devices with a jump_via, so both dereferences, of
      // the pointer and then of the optional, have a value behind them.
      if (!detail::check_jump_chain(id, **jump_of(id), jump_of)) return false;
    }
    index.revision_ = doc.revision();
    return true;
  }
};

namespace {

// Runs an edit of one device table. With an index of the document as it is,
// the edit looks devices up in it and checks only what it changed; when that
// check finds anything amiss, or without such an index, the whole validation
// decides (and words the refusal) and the index is taken up afresh.
template <class Edit>
InventoryResult<void> one_device_edit(InventoryDocument& doc, DeviceIndex& index, const Edit& edit) {
  // Asked before the edit, because both the finder and accepts() rely on the index matching the
  // document as it was before the change.
  const bool indexed = index.describes(doc);
  auto position = edit(indexed ? DeviceIndexAccess::finder(index) : scan_of(doc));
  if (!position) return std::unexpected(std::move(position.error()));
  // A false result is not yet a refusal: control goes on to the full validation, which either
  // supplies the error or approves the document so that the index can be rebuilt.
  if (indexed && DeviceIndexAccess::accepts(index, doc, *position)) return {};
  if (auto r = parse_inventory_text(doc); !r) return r;
  DeviceIndexAccess::rebuild(index, doc);
  return {};
}

}  // namespace

InventoryResult<void> add_device_entry(InventoryDocument& doc, const Device& d, DeviceIndex& index) {
  return one_device_edit(doc, index, [&](const FindDevice& find) { return append_device(doc, d, find); });
}

InventoryResult<void> update_device_entry(InventoryDocument& doc, std::string_view current_id, const Device& d,
                                          DeviceIndex& index) {
  if (d.id != current_id) {
    // Both ways list the ids in file order, so the refusal reads the same whether or not the index
    // is current.
    auto users = index.describes(doc) ? DeviceIndexAccess::jump_users(index, current_id)
                                      : devices_using_jump_host(doc, current_id);
    if (!users.empty()) return std::unexpected(still_jump_host_error(std::string(current_id), std::move(users)));
  }
  return one_device_edit(doc, index, [&](const FindDevice& find) { return write_device(doc, current_id, d, find); });
}

InventoryResult<void> set_device_flag_entry(InventoryDocument& doc, std::string_view id, std::string_view key,
                                            bool value, DeviceIndex& index) {
  return one_device_edit(doc, index, [&](const FindDevice& find) { return set_device_flag(doc, id, key, value, find); });
}

InventoryResult<void> set_device_group_entry(InventoryDocument& doc, std::string_view id,
                                             const std::optional<std::string>& group, DeviceIndex& index) {
  return one_device_edit(doc, index, [&](const FindDevice& find) { return set_device_group(doc, id, group, find); });
}

// Adding a path that already exists, in the list or through a device, succeeds without a change
// and without validation.
InventoryResult<void> add_group_path(InventoryDocument& doc, std::string_view path) {
  if (auto r = check_editable_layout(doc); !r) return r;
  auto p = normalize_group_path(path);
  if (!p) return std::unexpected(std::move(p.error()));
  if (const auto* groups = top(doc, "groups")) {
    for (const toml::Value& g : groups->items()) {
      // Only an exact entry counts: with "a/b" listed, "a" is still added as an entry of its own.
      if (g.is_string() && g.as_string() == *p) return {};
    }
  }
  for (const toml::Value& t : device_tables(doc)) {
    const std::string* g = string_at(t, "group");
    // moved_group serves purely as an "is at or below" test here, and its result is dropped. A
    // device in "a/b" already makes "a" exist, so no entry is needed.
    if (g != nullptr && moved_group(*g, *p, "")) return {};
  }
  if (top(doc, "groups") == nullptr) {
    // The empty path addresses the root table; the array has to exist before append_to_array can
    // reach it.
    if (auto r = apply(doc.insert({}, "groups", NewValue::array({}))); !r) return r;
  }
  if (auto r = apply(doc.append_to_array({"groups"}, NewValue::string(*p))); !r) return r;
  return parse_inventory_text(doc);
}

// Rewrites the prefix o to n in the devices and in the groups list, so the two stay in step. An
// empty n lifts the contents of o to the top level. Rename and delete both come down to this.
InventoryResult<void> move_group_prefix(InventoryDocument& doc, std::string_view o, std::string_view n) {
  if (const auto* v = top(doc, "device"); v != nullptr && !v->is_array_of_tables()) {
    return std::unexpected(inline_form_error("device"));
  }
  const std::size_t count = device_tables(doc).size();
  for (std::size_t i = 0; i < count; ++i) {
    // The tables are fetched again on each pass because the previous one may have edited the
    // document. The count can be taken once, since only keys inside the tables change.
    const std::string* g = string_at(device_tables(doc)[i], "group");
    if (g == nullptr) continue;
    auto moved = moved_group(*g, o, n);
    if (!moved) continue;
    const Path key{"device", i, "group"};
    // A device whose group becomes empty loses the key instead of keeping an empty string.
    auto r = moved->empty() ? doc.remove(key) : doc.set(key, NewValue::string(*moved));
    if (!r) return refused(r.error());
  }
  if (const auto* groups = top(doc, "groups"); groups != nullptr && groups->is_array()) {
    // The list is built anew because a move can make two entries equal. Moving "a" to "b" in ["a",
    // "b", "a/x"] maps to "b", "b" and "b/x", and the repeated "b" is dropped, which leaves ["b",
    // "b/x"].
    std::vector<std::string> kept;
    for (const toml::Value& g : groups->items()) {
      if (!g.is_string()) continue;
      std::string mapped = moved_group(g.as_string(), o, n).value_or(g.as_string());
      if (mapped.empty() || std::ranges::find(kept, mapped) != kept.end()) continue;
      kept.push_back(std::move(mapped));
    }
    // An empty list is not written out; the key goes away, and add_group_path creates it again
    // when needed.
    auto r = kept.empty() ? doc.remove({"groups"})
                          : doc.set({"groups"}, TomlCodec<std::vector<std::string>>::write(kept));
    if (!r) return refused(r.error());
  }
  return parse_inventory_text(doc);
}

InventoryResult<void> rename_group_path(InventoryDocument& doc, std::string_view old_path, std::string_view new_path) {
  if (auto r = check_editable_layout(doc); !r) return r;
  const std::string_view o = strip_slashes(old_path);
  if (o.empty()) return std::unexpected(invalid_group_path_error(std::string(old_path)));
  // Both paths are passed as copies, so they stay valid even if the caller's views point into the
  // document being edited. An empty new path is allowed here and moves the contents to the top
  // level.
  return move_group_prefix(doc, std::string(o), std::string(strip_slashes(new_path)));
}

// Deletes no devices: whatever was in the group moves to its parent. Deleting "a/b" turns "a/b/c"
// into "a/c" and "a/b" into "a"; deleting the top-level "a" turns "a/x" into "x" and leaves
// devices directly in "a" without a group.
InventoryResult<void> delete_group_path(InventoryDocument& doc, std::string_view path) {
  if (auto r = check_editable_layout(doc); !r) return r;
  auto p = normalize_group_path(path);
  if (!p) return std::unexpected(std::move(p.error()));
  const std::size_t slash = p->rfind('/');
  const std::string parent = slash == std::string::npos ? std::string() : p->substr(0, slash);
  return move_group_prefix(doc, *p, parent);
}

// Refuses a name already in use and inserts the table, but leaves validation to the caller, as
// add_auth_profile_entry shows.
InventoryResult<void> insert_auth_profile_table(InventoryDocument& doc, std::string_view name,
                                                const AuthProfile& profile) {
  if (auto r = check_editable_layout(doc); !r) return r;
  if (has_profile(doc, name)) return std::unexpected(auth_profile_exists_error(std::string(name)));
  return apply(doc.insert_table({"auth", name}, toml_table(profile)));
}

InventoryResult<void> add_auth_profile_entry(InventoryDocument& doc, std::string_view name, const AuthProfile& p) {
  if (auto r = insert_auth_profile_table(doc, name, p); !r) return r;
  return parse_inventory_text(doc);
}

InventoryResult<void> update_auth_profile_entry(InventoryDocument& doc, std::string_view name, const AuthProfile& p) {
  if (auto r = check_editable_layout(doc); !r) return r;
  if (!has_profile(doc, name)) return std::unexpected(auth_profile_not_found_error(std::string(name)));
  const Path path{"auth", name};
  const toml::Value* old = doc.find(path);
  // A profile written as an inline value under [auth] is replaced as a value.
  const bool own_block = old != nullptr && old->is_table() &&
                         (old->table_form() == toml::TableForm::header ||
                          old->table_form() == toml::TableForm::implicit);
  // Header and implicit tables have a block of their own that can be rewritten; for any other form
  // the new profile is set as an inline table at the same key.
  auto r = own_block ? doc.replace_table(path, toml_table(p)) : doc.set(path, NewValue::inline_table(toml_table(p)));
  if (!r) return refused(r.error());
  return parse_inventory_text(doc);
}

InventoryResult<void> delete_auth_profile_entry(InventoryDocument& doc, std::string_view name) {
  if (auto r = check_editable_layout(doc); !r) return r;
  if (!has_profile(doc, name)) return std::unexpected(auth_profile_not_found_error(std::string(name)));
  // Collects the ids of all devices that use the profile, so that the refusal can list them
  // together instead of stopping at the first.
  std::vector<std::string> users;
  for (const toml::Value& t : device_tables(doc)) {
    const std::string* auth = string_at(t, "auth");
    const std::string* id = string_at(t, "id");
    if (auth != nullptr && id != nullptr && *auth == name) users.push_back(*id);
  }
  if (!users.empty()) return std::unexpected(still_referenced_error(std::string(name), std::move(users)));
  if (auto r = apply(doc.remove({"auth", name})); !r) return r;
  return parse_inventory_text(doc);
}

InventoryResult<void> add_api_session_entry(InventoryDocument& doc, const ApiSession& s) {
  if (auto r = check_editable_layout(doc); !r) return r;
  // The lookup relies on the layout check above, since a section of another form would read as
  // having no sessions.
  if (find_api_session_index(doc, s.id)) return std::unexpected(api_session_id_in_use_error(s.id));
  if (auto r = apply(doc.append_table({"api_session"}, toml_table(s))); !r) return r;
  return parse_inventory_text(doc);
}

InventoryResult<void> update_api_session_entry(InventoryDocument& doc, std::string_view current_id,
                                               const ApiSession& s) {
  if (auto r = check_editable_layout(doc); !r) return r;
  const auto index = find_api_session_index(doc, current_id);
  if (!index) return std::unexpected(api_session_not_found_error(std::string(current_id)));
  if (s.id != current_id) {
    // As with devices, the new id is looked up only on a rename and must not belong to another
    // session.
    const auto other = find_api_session_index(doc, s.id);
    if (other && *other != *index) return std::unexpected(api_session_id_in_use_error(s.id));
  }
  // The pin changes only through set_api_session_pin.
  ApiSession next = s;
  // The pin is copied from the stored table before that table is replaced, because the pointer
  // leads into it. A pin that differs in `s` is ignored, and a session without a stored pin stays
  // without one.
  const std::string* pin = string_at(api_session_tables(doc)[*index], "pinned_cert_sha256");
  next.pinned_cert_sha256 = pin != nullptr ? std::optional<std::string>(*pin) : std::nullopt;
  if (auto r = apply(doc.replace_table({"api_session", *index}, toml_table(next))); !r) return r;
  return parse_inventory_text(doc);
}

InventoryResult<void> delete_api_session_entry(InventoryDocument& doc, std::string_view id) {
  if (auto r = check_editable_layout(doc); !r) return r;
  const auto index = find_api_session_index(doc, id);
  if (!index) return std::unexpected(api_session_not_found_error(std::string(id)));
  // Sessions after this one move up a position, so an index found earlier no longer fits them.
  if (auto r = apply(doc.remove({"api_session", *index})); !r) return r;
  return parse_inventory_text(doc);
}

// A value stores the pin and nullopt removes it. Removing a pin that is not there changes nothing,
// yet the document is still validated.
InventoryResult<void> set_api_session_pin(InventoryDocument& doc, std::string_view id,
                                          const std::optional<std::string>& pin) {
  if (auto r = check_editable_layout(doc); !r) return r;
  const auto index = find_api_session_index(doc, id);
  if (!index) return std::unexpected(api_session_not_found_error(std::string(id)));
  const Path key{"api_session", *index, "pinned_cert_sha256"};
  if (pin) {
    if (auto r = apply(doc.set(key, NewValue::string(*pin))); !r) return r;
  } else if (doc.find(key) != nullptr) {
    if (auto r = apply(doc.remove(key)); !r) return r;
  }
  return parse_inventory_text(doc);
}

}  // namespace velmora::inventory
