#pragma once

// What every importer promises for any input: it returns (no crash, no hang),
// every connection has a host, and the framework's steps after it
// (identities, preview ids, error texts) accept the result. A port may be 0:
// the file gave none that can be used, and the review asks for one.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_set>

#include "velmora/importers/import.hpp"
#include "velmora/importers/preview.hpp"

namespace velmora::importers::fuzz {

inline void check(bool ok) {
  if (!ok) __builtin_trap();
}

inline void check_outcome(const ImportOutcome& outcome) {
  if (!outcome) {
    check(!format_import_error(outcome.error()).empty());
    return;
  }
  for (const ImportedConnection& c : outcome->connections) {
    check(!c.host.empty());
    check(!derive_device_id(c.name, c.host).empty());
  }
  std::uint64_t total = 0;
  for (const ImportIdentity& id : collect_import_identities(outcome->connections)) total += id.count;
  check(total == outcome->connections.size());
  // The preview's ids are unique and never empty.
  std::unordered_set<std::string> ids;
  for (const ImportPreviewRow& row : collect_import_preview(outcome->connections, {})) {
    check(!row.id.empty());
    check(ids.insert(row.id).second);
  }
}

template <class Parse>
void run(const std::uint8_t* data, std::size_t size, Parse parse) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  check_outcome(parse(bytes));
  check_outcome(parse(decode_import_text(bytes)));
}

}  // namespace velmora::importers::fuzz
