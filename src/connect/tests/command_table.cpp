// The connect road's rows are the whole command table of its suite, so that
// its answers are dispatched as the program dispatches them.

#include "velmora/connect/answers.hpp"

namespace {

[[maybe_unused]] const bool velmora_connect_table_installed =
    (velmora::bridge::install_command_table(&velmora::connect::connect_command_rows), true);

}  // namespace
