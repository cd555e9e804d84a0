#pragma once

// Reading the inventory file with its checks, and the whole-document
// validation that every edit ends with.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string_view>

#include "velmora/inventory/generic_table.hpp"
#include "velmora/inventory/inventory_error.hpp"
#include "velmora/inventory/inventory_file.hpp"
#include "velmora/toml/document.hpp"

namespace velmora::inventory {

template <class T>
using InventoryResult = std::expected<T, InventoryError>;

// The name an edited document carries in messages.
inline constexpr std::string_view k_edited_document_name = "<inventory>";

// The file at `path`: link, size and encoding checks, then validation.
InventoryResult<InventoryFile> load_inventory(const std::filesystem::path& path);

// Validates a whole inventory text; `name` stands for the path in messages.
InventoryResult<InventoryFile> validate_inventory_document(std::string_view text, std::string_view name);

// Validates an edited document under "<inventory>".
InventoryResult<void> parse_inventory_text(const toml::Document& doc);

// The first line (from 1) that writes a secret inline, with its pattern label.
struct SecretLineHit {
  std::uint64_t line;
  std::string_view label;
};
std::optional<SecretLineHit> find_secret_line(std::string_view text);

// Line scan and key scan, each as an InlineSecret error under `name`.
InventoryResult<void> scan_secret_lines(std::string_view text, std::string_view name);
InventoryResult<void> scan_secret_keys(const toml::Value& root, std::string_view name);

// The length of the longest well-formed UTF-8 prefix of `bytes`.
std::size_t valid_utf8_prefix(std::string_view bytes);

// The Parse error of a file that is not UTF-8; `offset` is the first bad byte.
InventoryError invalid_utf8_error(std::string_view path, std::size_t offset);

}  // namespace velmora::inventory
