#include "velmora/inventory/csv_export.hpp"

#include <array>
#include <string_view>
#include <variant>

#include "velmora/core/utf8.hpp"
#include "velmora/inventory/loader.hpp"

namespace velmora::inventory {
namespace {

void append_field(std::string& out, std::string_view value) {
  const bool formula = !value.empty() && std::string_view("=+-@\t\r").find(value.front()) != std::string_view::npos;
  const bool quoted = value.find_first_of(",\"\r\n") != std::string_view::npos;
  if (quoted) out += '"';
  if (formula) out += '\'';
  for (const char c : value) {
    if (c == '"') out += '"';
    out += c;
  }
  if (quoted) out += '"';
}

void append_row(std::string& out, const std::array<std::string_view, 7>& fields) {
  for (std::size_t i = 0; i < fields.size(); ++i) {
    if (i != 0) out += ',';
    append_field(out, fields[i]);
  }
  out += '\n';
}

}  // namespace

std::string format_csv_export_error(const CsvExportError& e) {
  switch (e.kind) {
    case CsvExportError::Kind::serialization: return "CSV serialization error: " + e.detail;
    case CsvExportError::Kind::utf8: return "CSV output was not valid UTF-8: " + e.detail;
  }
  return e.detail;
}

std::expected<std::string, CsvExportError> export_devices_csv(const InventoryFile& file) {
  std::string out;
  append_row(out, {"name", "host", "port", "username", "vendor", "group", "key_path"});
  for (const Device& d : file.device) {
    const auto profile = file.auth.find(d.auth);
    std::string_view username;
    std::string key_path;
    if (profile != file.auth.end()) {
      username = profile->second.username;
      if (const auto* key = std::get_if<secret_ref::SshKey>(&profile->second.secret.value)) {
        key_path = core::decode_utf8_lossy(key->path);
      }
    }
    const std::string port = std::to_string(d.port);
    append_row(out, {d.id, d.host, port, username, device_vendor_text(d.vendor),
                     d.group ? *d.group : std::string_view(), key_path});
  }
  if (!core::is_valid_utf8(out)) {
    return std::unexpected(CsvExportError{CsvExportError::Kind::utf8,
                                          "invalid byte sequence at offset " + std::to_string(valid_utf8_prefix(out))});
  }
  return out;
}

}  // namespace velmora::inventory
