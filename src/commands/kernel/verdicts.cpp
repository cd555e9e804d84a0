/*
 * Both read_json functions hand the value to the union reader for their own type and return its
 * Result unchanged, errors included.
 */
#include "velmora/commands/kernel/verdicts.hpp"

#include "velmora/json/value_reader.hpp"

namespace velmora::commands {

Result<ExportEncryption> ExportEncryption::read_json(const nlohmann::json& v) {
  return json::declared_union_reader<ExportEncryption>().read(v);
}

Result<ProposeVerdictWire> ProposeVerdictWire::read_json(const nlohmann::json& v) {
  return json::declared_union_reader<ProposeVerdictWire>().read(v);
}

}  // namespace velmora::commands
