/*
 * Converts both enumerations to and from text by using the enumerator's number as the index into
 * its text table, in both directions; enumerators and table entries must therefore keep the same
 * order, or values silently change their names.
 */
#include "velmora/json/enums.hpp"
#include "velmora/json/tagged.hpp"

namespace velmora::json {

std::string_view to_text(ImportSource v) { return k_import_source_texts[static_cast<std::size_t>(v)]; }
std::string_view to_text(ByokProvider v) { return k_byok_provider_texts[static_cast<std::size_t>(v)]; }

Result<ImportSource> read_import_source(const nlohmann::json& v) {
  auto index = read_text_or_map(v, k_import_source_texts);
  if (!index) return std::unexpected(index.error());
  return static_cast<ImportSource>(*index);
}

Result<ByokProvider> read_byok_provider(const nlohmann::json& v) {
  auto index = read_text_or_map(v, k_byok_provider_texts);
  if (!index) return std::unexpected(index.error());
  return static_cast<ByokProvider>(*index);
}

}  // namespace velmora::json
