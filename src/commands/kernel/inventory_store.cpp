#include "velmora/commands/kernel/inventory_store.hpp"

#include <cassert>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <system_error>
#include <utility>

#include "velmora/core/atomic_file.hpp"
#include "velmora/inventory/loader.hpp"
#include "velmora/inventory/toml_entries.hpp"

namespace velmora::commands {
namespace {

namespace fs = std::filesystem;
using boost::asio::awaitable;
using inventory::InventoryDocument;
using inventory::InventoryResult;

Result<void> as_result(const InventoryResult<void>& r) {
  if (!r) return fail(inventory::format_inventory_error(r.error()));
  return {};
}

}  // namespace

awaitable<Result<std::shared_ptr<const inventory::InventoryFile>>> read_inventory_snapshot(InventoryStore& store) {
  auto guard = co_await store.lock.read();
  if (const auto* error = std::get_if<std::string>(&store.state)) co_return fail(*error);
  std::lock_guard cache(store.decoded_mutex);
  if (!store.decoded) {
    auto file = read_inventory_file(std::get<InventoryDocument>(store.state));
    if (!file) co_return std::unexpected(std::move(file.error()));
    store.decoded = std::make_shared<const inventory::InventoryFile>(std::move(*file));
  }
  co_return store.decoded;
}

awaitable<Result<inventory::InventoryFile>> read_inventory(InventoryStore& store) {
  auto snapshot = co_await read_inventory_snapshot(store);
  if (!snapshot) co_return std::unexpected(std::move(snapshot.error()));
  co_return inventory::InventoryFile(**snapshot);
}

InventoryState reload_inventory(const fs::path& path) {
  std::error_code ec;
  const fs::file_status st = fs::symlink_status(path, ec);
  if (st.type() == fs::file_type::not_found) return InventoryDocument();
  if (ec) return inventory::format_inventory_error(inventory::io_error(path.string(), ec.message()));
  auto loaded = inventory::load_inventory(path);
  if (!loaded) return inventory::format_inventory_error(loaded.error());
  std::ifstream in(path, std::ios::binary);
  if (!in) return inventory::format_inventory_error(inventory::io_error(path.string(), std::strerror(errno)));
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  auto doc = InventoryDocument::parse(text);
  if (!doc) return doc.error().text_form(text);
  return std::move(*doc);
}

Result<inventory::InventoryFile> read_inventory_file(const InventoryDocument& doc) {
  // The document's root is its text as the parser reads it: decoding it
  // spares parsing the rendered text again, with the same records and errors.
  auto file = inventory::read_inventory_root_app(doc.root(), doc.render());
  if (!file) return fail(file.error().text_form());
  return std::move(*file);
}

InventoryResult<void> apply_and_persist(InventoryDocument& doc, const fs::path& path, const InventoryEdit& edit) {
  // The backup is the document's text: copying a large document tree costs
  // more than reading it back on the rare failure.
  const std::string backup = doc.render();
  const std::uint64_t revision = doc.revision();
  InventoryResult<void> r = edit(doc);
  if (r) {
    if (auto saved = core::persist_via_temp_file(path, doc.render()); !saved) {
      r = std::unexpected(inventory::io_error(saved.error()));
    }
  }
  // An edit refused before it changed anything leaves the document (and the
  // facts kept about it) as they are.
  if (!r && doc.revision() != revision) {
    // The text came from a document that was read or validated from its
    // own text, so it reads again.
    auto restored = InventoryDocument::parse(backup);
    assert(restored);
    doc = std::move(*restored);
  }
  return r;
}

namespace {

// The frame's steps after the write lock is held.
Result<void> edit_locked(InventoryStore& store, const InventoryEdit& edit) {
  if (const auto* error = std::get_if<std::string>(&store.state)) {
    return fail(std::string(k_error_state_prefix) + *error);
  }
  return as_result(apply_and_persist(std::get<InventoryDocument>(store.state), store.path, edit));
}

}  // namespace

awaitable<Result<void>> edit_inventory(InventoryStore& store, InventoryEdit edit) {
  auto guard = co_await store.lock.write();
  {
    // Even a failed edit drops the cache: the document is the backup's parse.
    std::lock_guard cache(store.decoded_mutex);
    store.decoded.reset();
  }
  co_return edit_locked(store, edit);
}

}  // namespace velmora::commands
