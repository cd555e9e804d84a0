#pragma once

// connect_device: the device's connection (velmora/connect/ssh_connect.hpp),
// then a terminal session on it, registered under a new session id.

#include <memory>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "velmora/bridge/dispatcher.hpp"
#include "velmora/connect/ssh_connect.hpp"
#include "velmora/core/error.hpp"

namespace velmora::session {
class TerminalRegistry;
}

namespace velmora::commands {

// The connect task's body: the device's connection, a terminal session on it
// (80x24 "xterm-256color", with the vendor's pager-off line), its output
// forwarder and its registry entry. Returns the new session id; on failure
// whatever was connected is released.
boost::asio::awaitable<Result<std::string>> setup_terminal_session(connect::ConnectEnv env,
                                                                   connect::ConnectTarget target, std::string device_id,
                                                                   std::shared_ptr<session::TerminalRegistry> registry);

// connect_device: the device resolved from the inventory, then a detached
// connect task whose outcome the command waits for.
void register_connect_commands(bridge::CommandRegistry& registry);

}  // namespace velmora::commands
