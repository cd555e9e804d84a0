/*
 * Builds the program's command table and registers its handlers, both by expanding the one list
 * VELMORA_COMMAND_SLICES, so an area named there needs a function `area_command_rows` as well as a
 * `register_area_slice`. The connect rows and answers stand outside that list and go first.
 */
#include <iterator>

#include "velmora/commands/slices.hpp"
#include "velmora/connect/answers.hpp"

namespace velmora::commands {

std::vector<bridge::CommandSpec> program_command_rows() {
  std::vector<bridge::CommandSpec> rows;
  const auto add = [&rows](std::vector<bridge::CommandSpec> more) {
    rows.insert(rows.end(), std::make_move_iterator(more.begin()), std::make_move_iterator(more.end()));
  };
  add(connect::connect_command_rows());
#define VELMORA_ADD_ROWS(area) add(area##_command_rows());
  VELMORA_COMMAND_SLICES(VELMORA_ADD_ROWS)
#undef VELMORA_ADD_ROWS
  return rows;
}

void register_program_commands(bridge::CommandRegistry& registry, const SliceSetup& setup) {
  connect::register_connect_answers(registry);
#define VELMORA_REGISTER(area) register_##area##_slice(registry, setup);
  VELMORA_COMMAND_SLICES(VELMORA_REGISTER)
#undef VELMORA_REGISTER
}

}  // namespace velmora::commands
