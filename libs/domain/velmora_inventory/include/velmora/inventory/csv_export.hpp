#pragma once

// The devices of an inventory as one CSV text, in the columns that the CSV
// connection import reads: name, host, port, username, vendor, group,
// key_path. No secret is written: a device's credential shows only as its
// profile's user name and, for key files, the key's path.

#include <cstdint>
#include <expected>
#include <string>

#include "velmora/inventory/inventory_file.hpp"

namespace velmora::inventory {

struct CsvExportError {
  enum class Kind : std::uint8_t { serialization, utf8 };
  Kind kind;
  std::string detail;

  friend bool operator==(const CsvExportError&, const CsvExportError&) = default;
};

// "CSV serialization error: {}" or "CSV output was not valid UTF-8: {}".
std::string format_csv_export_error(const CsvExportError& e);

// Comma-separated, a field quoted only when it holds a comma, a double quote,
// CR or LF (inner quotes doubled), every row ended by one LF. A cell that
// begins with "=", "+", "-", "@", a tab or a carriage return gets a leading
// "'" so that a spreadsheet shows it as text instead of running it as a
// formula.
std::expected<std::string, CsvExportError> export_devices_csv(const InventoryFile& file);

}  // namespace velmora::inventory
