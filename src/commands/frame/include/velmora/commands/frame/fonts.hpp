#pragma once

#include "velmora/bridge/dispatcher.hpp"
#include "velmora/runtime/blocking_pool.hpp"

namespace velmora::commands {

// list_monospace_fonts: the scan runs on `pool`.
void register_font_commands(bridge::CommandRegistry& registry, runtime::BlockingPool& pool);

}  // namespace velmora::commands
