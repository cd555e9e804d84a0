#pragma once

// The loaded inventory as a managed state, and the frame of every inventory
// edit: the write lock, the error-state refusal, the backup and the atomic save.

#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <variant>

#include <boost/asio/awaitable.hpp>

#include "velmora/core/error.hpp"
#include "velmora/inventory/inventory_file.hpp"
#include "velmora/inventory/mutator.hpp"
#include "velmora/runtime/async_rwlock.hpp"

namespace velmora::commands {

// The loaded document, or the text of the start-up load's failure.
using InventoryState = std::variant<inventory::InventoryDocument, std::string>;

// The managed state of the inventory file; `state` is read and changed only
// under `lock`. `decoded` keeps the records of the live document between
// edits, so that readers of a large inventory do not decode it each time;
// `devices` lets an edit of one device check only that device, and is used
// only under the write lock.
struct InventoryStore {
  static constexpr std::string_view state_name = "InventoryStore";
  InventoryStore(std::filesystem::path path, InventoryState state) : path(std::move(path)), state(std::move(state)) {}
  std::filesystem::path path;
  runtime::AsyncRwLock lock;
  InventoryState state;
  // Readers share `lock`, so the cache has a mutex of its own.
  std::mutex decoded_mutex;
  std::shared_ptr<const inventory::InventoryFile> decoded;
  inventory::DeviceIndex devices;
};

// A missing file gives an empty document; every failure gives the error state.
InventoryState reload_inventory(const std::filesystem::path& path);

// Decodes the whole live document afresh (the caller holds the lock).
Result<inventory::InventoryFile> read_inventory_file(const inventory::InventoryDocument& doc);

// The live document decoded under the read lock (released on return); the
// stored text in the error state.
boost::asio::awaitable<Result<inventory::InventoryFile>> read_inventory(InventoryStore& store);
// The same records, shared and left unchanged by later edits.
boost::asio::awaitable<Result<std::shared_ptr<const inventory::InventoryFile>>> read_inventory_snapshot(
    InventoryStore& store);

inline constexpr std::string_view k_error_state_prefix =
    "inventory file is in error state \xE2\x80\x94 fix manually before editing in-app: ";

using InventoryEdit = std::function<inventory::InventoryResult<void>(inventory::InventoryDocument&)>;

// Backs the document up, edits it, saves it atomically; puts the backup back
// when the edit or the save fails.
inventory::InventoryResult<void> apply_and_persist(inventory::InventoryDocument& doc, const std::filesystem::path& path,
                                                   const InventoryEdit& edit);
// The write lock, the error-state refusal, then apply_and_persist.
boost::asio::awaitable<Result<void>> edit_inventory(InventoryStore& store, InventoryEdit edit);

}  // namespace velmora::commands
