/*
 * Reads the export protection with the JSON layer's union reader, driven by the declared tag and
 * alternatives.
 */
#include "velmora/commands/terminal/session_record_args.hpp"

#include "velmora/json/value_reader.hpp"

namespace velmora::commands {

Result<ExportEncryption> ExportEncryption::read_json(const nlohmann::json& v) {
  return json::declared_union_reader<ExportEncryption>().read(v);
}

}  // namespace velmora::commands
