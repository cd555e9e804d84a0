#pragma once

// Every command body the program registers, and the command-table rows that
// have none in this build (the page then hears "Command <name> not found").

#include <memory>
#include <span>
#include <string_view>

namespace velmora::bridge {
class CommandRegistry;
}
namespace velmora::config {
class FolderOpener;
}
namespace velmora::runtime {
class BlockingPool;
}

namespace velmora::app {

void register_command_bodies(bridge::CommandRegistry& registry, runtime::BlockingPool& pool,
                             std::shared_ptr<config::FolderOpener> folder_opener);

// Table rows without a body, by name; nothing else may lack one.
std::span<const std::string_view> commands_not_built();

}  // namespace velmora::app
