/*
 * Maps two enumerations to and from their texts and reads two tagged unions from JSON. Enumeration
 * readers turn a text into a table index and then into the enumerator; union readers pick a
 * variant by its "kind" key. Failures come back as error results.
 */
#include "velmora/json/enums.hpp"
#include "velmora/json/tagged.hpp"
#include "velmora/json/verdicts.hpp"

namespace velmora::json {

// The enumerator's value is the index, so the text table must keep the declaration order.
std::string_view to_text(ImportSource v) { return k_import_source_texts[static_cast<std::size_t>(v)]; }
std::string_view to_text(ByokProvider v) { return k_byok_provider_texts[static_cast<std::size_t>(v)]; }

Result<ImportSource> read_import_source(const nlohmann::json& v) {
  auto index = read_text_or_map(v, k_import_source_texts);
  if (!index) return std::unexpected(index.error());
  // The index comes from a match in the same table that to_text uses, so reading and writing
  // agree.
  return static_cast<ImportSource>(*index);
}

Result<ByokProvider> read_byok_provider(const nlohmann::json& v) {
  auto index = read_text_or_map(v, k_byok_provider_texts);
  if (!index) return std::unexpected(index.error());
  return static_cast<ByokProvider>(*index);
}

Result<ExportEncryption> ExportEncryption::read_json(const nlohmann::json& v) {
  using E = ExportEncryption;
  // Built once, on first use. None carries no fields, while age_passphrase requires its
  // passphrase.
  static const auto reader =
      TaggedReader<E>("ExportEncryption", "kind")
          .unit<E::None>("none")
          .fields<E::AgePassphrase>("age_passphrase", "AgePassphrase",
                                    RecordReader<E::AgePassphrase>("AgePassphrase")
                                        .field("passphrase", &E::AgePassphrase::passphrase));
  return reader.read(v);
}

Result<ProposeVerdictWire> ProposeVerdictWire::read_json(const nlohmann::json& v) {
  using P = ProposeVerdictWire;
  // The strings given here are also what error messages quote, so changing one changes both the
  // accepted input and those texts.
  static const auto reader = TaggedReader<P>("ProposeVerdictWire", "kind")
                                 .unit<P::Approve>("approve")
                                 .unit<P::Deny>("deny")
                                 .fields<P::AlwaysAllowRegex>("always_allow_regex", "AlwaysAllowRegex",
                                                              RecordReader<P::AlwaysAllowRegex>("AlwaysAllowRegex")
                                                                  .field("regex", &P::AlwaysAllowRegex::regex));
  return reader.read(v);
}

}  // namespace velmora::json
