// Compiled into every target that links velmora_commands, so that the
// program, its tests and its tools all see the slices' joined table.

#include "velmora/commands/slices.hpp"

namespace {

[[maybe_unused]] const bool velmora_program_table_installed =
    (velmora::bridge::install_command_table(&velmora::commands::program_command_rows), true);

}  // namespace
