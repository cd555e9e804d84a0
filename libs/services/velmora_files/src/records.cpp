/*
 * Reads JSON values as enums by looking each up in a table of texts and casting the index found,
 * so every table must list its texts in the order of the enum's values, counted from 0.
 */
#include "velmora/files/records.hpp"

#include <nlohmann/json.hpp>

#include "velmora/json/tagged.hpp"

namespace velmora::files {
namespace {

template <class E, std::size_t N>
Result<E> records_read_enum(const nlohmann::json& v, const std::array<std::string_view, N>& texts) {
  auto index = json::read_text_or_map(v, texts);
  // A failed lookup passes its error on unchanged; no default value stands in.
  if (!index) return std::unexpected(index.error());
  return static_cast<E>(*index);
}

}  // namespace

Result<EntryKind> read_entry_kind(const nlohmann::json& v) {
  return records_read_enum<EntryKind>(v, k_entry_kind_texts);
}
Result<Direction> read_direction(const nlohmann::json& v) { return records_read_enum<Direction>(v, k_direction_texts); }
Result<OverwritePolicy> read_overwrite_policy(const nlohmann::json& v) {
  return records_read_enum<OverwritePolicy>(v, k_overwrite_policy_texts);
}
Result<TransferState> read_transfer_state(const nlohmann::json& v) {
  return records_read_enum<TransferState>(v, k_transfer_state_texts);
}

}  // namespace velmora::files
