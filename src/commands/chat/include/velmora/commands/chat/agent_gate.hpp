#pragma once

// What the chat's policy gate needs of the application: the round-trip
// events to the page, the agent's view of every open session, the command
// runner over SSH and console sessions, and the two answer commands.
//
//   auto sources = std::make_shared<AgentSessionsSource>(open_sessions);
//   auto runner = make_session_command_runner(terminals);
//   register_agent_gate_commands(registry);

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "velmora/agent/sources.hpp"
#include "velmora/bridge/app_handle.hpp"
#include "velmora/bridge/dispatcher.hpp"
#include "velmora/chat/approvals.hpp"
#include "velmora/chat/command_runner.hpp"
#include "velmora/commands/kernel/open_sessions.hpp"
#include "velmora/commands/kernel/terminals_state.hpp"

namespace velmora::commands {

// Emits the round-trip events to every window.
class AppApprovalEvents final : public chat::ApprovalEvents {
 public:
  explicit AppApprovalEvents(bridge::AppHandle app) : app_(app) {}

  Result<void> ask_user(const chat::AskUserRequest& request) override;
  Result<void> propose_command(const chat::ProposeCommandRequest& request) override;
  Result<void> propose_api_call(const chat::ProposeApiCallRequest& request) override;
  Result<void> cancel(const chat::ProposeCommandCancel& cancel) override;

 private:
  bridge::AppHandle app_;
};

// The open sessions as the agent engine reads them.
class AgentSessionsSource final : public agent::ScrollbackSource {
 public:
  explicit AgentSessionsSource(std::shared_ptr<commands::ScrollbackSource> inner) : inner_(std::move(inner)) {}

  std::vector<agent::OpenSessionEntry> list() const override;
  std::optional<agent::ScrollbackRead> read(std::string_view session_id) const override;

 private:
  std::shared_ptr<commands::ScrollbackSource> inner_;
};

// The registry's SSH and console sessions; local shells are not reachable.
std::shared_ptr<chat::SessionCommandRunner> make_session_command_runner(const TerminalsState& terminals);

// respond_ask_user and respond_propose_command.
void register_agent_gate_commands(bridge::CommandRegistry& registry);

}  // namespace velmora::commands
