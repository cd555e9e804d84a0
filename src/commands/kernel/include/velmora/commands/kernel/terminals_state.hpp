#pragma once

// The open terminal sessions of every kind (SSH, serial console, local
// shell), keyed by session id: the terminal commands, the files tab's
// reattach and the agent's view of the sessions read them.

#include <memory>
#include <string_view>

#include "velmora/session/terminal_registry.hpp"

namespace velmora::commands {

struct TerminalsState {
  static constexpr std::string_view state_name = "TerminalsState";

  std::shared_ptr<session::TerminalRegistry> registry = std::make_shared<session::TerminalRegistry>();
};

}  // namespace velmora::commands
