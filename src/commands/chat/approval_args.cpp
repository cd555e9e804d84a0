/*
 * Reads an approval verdict from JSON through the reader declared for its union type.
 */
#include "velmora/commands/chat/approval_args.hpp"

#include "velmora/json/value_reader.hpp"

namespace velmora::commands {

Result<ProposeVerdictWire> ProposeVerdictWire::read_json(const nlohmann::json& v) {
  return json::declared_union_reader<ProposeVerdictWire>().read(v);
}

}  // namespace velmora::commands
