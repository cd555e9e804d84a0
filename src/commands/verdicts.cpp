/*
 * Turns JSON into two tagged unions, each described by a table that maps the text under "kind" to
 * an alternative. Alternatives without data are registered as units, the others with a record
 * reader that fills their members.
 */
#include "velmora/commands/verdicts.hpp"

#include "velmora/json/record_reader.hpp"
#include "velmora/json/tagged.hpp"

namespace velmora::commands {

Result<ExportEncryption> ExportEncryption::read_json(const nlohmann::json& v) {
  using E = ExportEncryption;
  // Built on the first call and reused by later ones, so nothing in the table may depend on v.
  static const auto reader =
      json::TaggedReader<E>("ExportEncryption", "kind")
          .unit<E::None>("none")
          .fields<E::AgePassphrase>("age_passphrase", "AgePassphrase",
                                    json::RecordReader<E::AgePassphrase>("AgePassphrase")
                                        .field("passphrase", &E::AgePassphrase::passphrase));
  return reader.read(v);
}

Result<ProposeVerdictWire> ProposeVerdictWire::read_json(const nlohmann::json& v) {
  using P = ProposeVerdictWire;
  // The "kind" texts are the wire format: changing one here stops input that uses the old text
  // from matching.
  static const auto reader = json::TaggedReader<P>("ProposeVerdictWire", "kind")
                                 .unit<P::Approve>("approve")
                                 .unit<P::Deny>("deny")
                                 .fields<P::AlwaysAllowRegex>("always_allow_regex", "AlwaysAllowRegex",
                                                              json::RecordReader<P::AlwaysAllowRegex>("AlwaysAllowRegex")
                                                                  .field("regex", &P::AlwaysAllowRegex::regex));
  return reader.read(v);
}

}  // namespace velmora::commands
