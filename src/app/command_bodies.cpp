/*
 * Passes command registration on to the commands library and reports an empty list of unbuilt
 * commands, as a span over a constant with static lifetime.
 */
#include "velmora/app/command_bodies.hpp"

#include <array>

#include "velmora/bridge/dispatcher.hpp"
#include "velmora/commands/slices.hpp"

namespace velmora::app {

void register_command_bodies(bridge::CommandRegistry& registry, const commands::SliceSetup& setup) {
  commands::register_program_commands(registry, setup);
}

namespace {

constexpr std::array<std::string_view, 0> k_not_built{};

}  // namespace

std::span<const std::string_view> commands_not_built() { return k_not_built; }

}  // namespace velmora::app
