#pragma once

#include "velmora/app/dispatcher.hpp"
#include "velmora/runtime/blocking_pool.hpp"

namespace velmora::app {

// list_monospace_fonts: the scan runs on `pool`.
void register_font_commands(CommandRegistry& registry, runtime::BlockingPool& pool);

}  // namespace velmora::app
