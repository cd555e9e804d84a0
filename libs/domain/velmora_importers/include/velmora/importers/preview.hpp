#pragma once

// The rows of an import preview: one proposed device per connection.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <tuple>
#include <unordered_set>
#include <vector>

#include "velmora/importers/import.hpp"
#include "velmora/json/fields.hpp"

namespace velmora::importers {

struct ImportPreviewRow {
  std::string id;
  std::string host;
  std::uint16_t port = k_default_ssh_port;
  std::optional<std::string> username;
  std::string vendor;
  std::optional<std::string> group;
  std::optional<std::string> jump_host;
  std::string identity_key;
  bool collides = false;

  static constexpr json::RecordInfo record{.name = "ImportPreviewRow"};
  static constexpr auto fields() {
    using R = ImportPreviewRow;
    return std::tuple{json::required("id", &R::id),
                      json::required("host", &R::host),
                      json::required("port", &R::port),
                      json::optional("username", &R::username),
                      json::required("vendor", &R::vendor),
                      json::optional("group", &R::group),
                      json::optional("jump_host", &R::jump_host),
                      json::required("identity_key", &R::identity_key),
                      json::required("collides", &R::collides)};
  }
  friend bool operator==(const ImportPreviewRow&, const ImportPreviewRow&) = default;
};

// Ids unique within the preview ("x", "x-2", ...), each marked where the
// inventory already has it; inventory ids never change a row's id.
std::vector<ImportPreviewRow> collect_import_preview(std::span<const ImportedConnection> connections,
                                                     const std::unordered_set<std::string>& existing_ids);

}  // namespace velmora::importers
