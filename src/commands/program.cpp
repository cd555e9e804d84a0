#include <iterator>

#include "velmora/commands/slices.hpp"

namespace velmora::commands {

std::vector<bridge::CommandSpec> program_command_rows() {
  std::vector<bridge::CommandSpec> rows;
  const auto add = [&rows](std::vector<bridge::CommandSpec> more) {
    rows.insert(rows.end(), std::make_move_iterator(more.begin()), std::make_move_iterator(more.end()));
  };
#define VELMORA_ADD_ROWS(area) add(area##_command_rows());
  VELMORA_COMMAND_SLICES(VELMORA_ADD_ROWS)
#undef VELMORA_ADD_ROWS
  return rows;
}

void register_program_commands(bridge::CommandRegistry& registry, const SliceSetup& setup) {
#define VELMORA_REGISTER(area) register_##area##_slice(registry, setup);
  VELMORA_COMMAND_SLICES(VELMORA_REGISTER)
#undef VELMORA_REGISTER
}

}  // namespace velmora::commands
