/*
 * Turns parsed connections into preview rows in the same order, giving each an id unique within
 * the batch. An id that already exists outside the batch is kept and only flagged as colliding.
 */
#include "velmora/importers/preview.hpp"

#include <unordered_map>

namespace velmora::importers {

std::vector<ImportPreviewRow> collect_import_preview(std::span<const ImportedConnection> connections,
                                                     const std::unordered_set<std::string>& existing_ids) {
  std::vector<ImportPreviewRow> rows;
  rows.reserve(connections.size());
  std::unordered_set<std::string> assigned;
  // The next counter to try per base id, so that many rows of one name do
  // not try every taken suffix again.
  std::unordered_map<std::string, std::uint64_t> next_suffix;
  for (const ImportedConnection& c : connections) {
    const std::string base = derive_device_id(c.name, c.host);
    std::string id = base;
    if (assigned.contains(id)) {
      std::uint64_t& n = next_suffix.try_emplace(base, 2).first->second;
      do {
        // The counter is a reference into the map, so it carries over: three rows with base "sw"
        // get "sw", "sw-2" and "sw-3". The loop also passes over a suffixed id that another row's
        // own base has already taken.
        id = base + "-" + std::to_string(n++);
      } while (assigned.contains(id));
    }
    assigned.insert(id);
    ImportPreviewRow row;
    row.collides = existing_ids.contains(id);
    row.id = std::move(id);
    row.host = c.host;
    row.port = c.port;
    row.username = c.username;
    row.vendor = c.vendor ? *c.vendor : std::string("unknown");
    row.group = c.group;
    row.jump_host = c.jump_host;
    row.identity_key = format_import_entry_label(c);
    rows.push_back(std::move(row));
  }
  return rows;
}

}  // namespace velmora::importers
