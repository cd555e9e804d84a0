/*
 * Connects the agent's approval and session interfaces to the application. Approval requests go
 * out as page events, and the page's answers return through two commands that pass them to the
 * shared approval state by request id. Session rows and scrollback are converted from the
 * application's types to the agent's, and command runners are built over the terminal registry.
 */
#include "velmora/commands/chat/agent_gate.hpp"

#include "velmora/commands/chat/approval_args.hpp"
#include "velmora/commands/chat/events.hpp"
#include "velmora/commands/kernel/open_sessions.hpp"

namespace velmora::commands {
namespace {

namespace asio = boost::asio;

// The switch has no default, which lets compilers warn when a new kind is not handled. A value
// outside the listed kinds falls through to ssh.
agent::SessionKind agent_kind(session::SessionKind kind) {
  switch (kind) {
    case session::SessionKind::ssh: return agent::SessionKind::ssh;
    case session::SessionKind::console: return agent::SessionKind::console;
    case session::SessionKind::api: return agent::SessionKind::api;
  }
  return agent::SessionKind::ssh;
}

// Approval needs an explicit match: whatever is neither approve nor an always-allow pattern
// becomes deny. The pattern is carried along only for always_allow_regex.
chat::ProposedVerdict proposed(const ProposeVerdictWire& wire) {
  using W = ProposeVerdictWire;
  if (std::holds_alternative<W::Approve>(wire.value)) return {chat::ProposedVerdict::Kind::approve, {}};
  if (const auto* always = std::get_if<W::AlwaysAllowRegex>(&wire.value)) {
    return {chat::ProposedVerdict::Kind::always_allow_regex, always->regex};
  }
  return {chat::ProposedVerdict::Kind::deny, {}};
}

// Passes the answer on under its request id, and the result of that call goes back to the page.
asio::awaitable<Result<void>> respond_ask_user(chat::ApprovalState& state, AskUserResponseArgs args) {
  co_return chat::respond_ask_user(state, args.request_id, std::move(args.answer));
}

asio::awaitable<Result<void>> respond_propose_command(chat::ApprovalState& state, ProposeCommandResponse args) {
  co_return chat::respond_propose_command(state, args.request_id, proposed(args.verdict));
}

}  // namespace

Result<void> AppApprovalEvents::ask_user(const chat::AskUserRequest& request) {
  return app_.events().emit(page_events::ask_user_request, request);
}
Result<void> AppApprovalEvents::propose_command(const chat::ProposeCommandRequest& request) {
  return app_.events().emit(page_events::propose_command_request, request);
}
Result<void> AppApprovalEvents::propose_api_call(const chat::ProposeApiCallRequest& request) {
  return app_.events().emit(page_events::propose_api_call_request, request);
}
// Takes back a proposal already sent to the page; withdraw_pending in the chat commands supplies
// this object for that purpose.
Result<void> AppApprovalEvents::cancel(const chat::ProposeCommandCancel& cancel) {
  return app_.events().emit(page_events::propose_command_cancel, cancel);
}

std::vector<agent::OpenSessionEntry> AgentSessionsSource::list() const {
  std::vector<agent::OpenSessionEntry> out;
  // Strings and endpoint lists are moved out of each row, so a row must not be used after its
  // entry is built.
  for (auto& s : inner_->list()) {
    agent::OpenSessionEntry e;
    e.session_id = std::move(s.session_id);
    e.device_id = std::move(s.device_id);
    e.vendor = std::move(s.vendor);
    e.kind = agent_kind(s.kind);
    e.opened_at = std::move(s.opened_at);
    e.api_endpoints = std::move(s.api_endpoints);
    e.scrollback_bytes = s.scrollback_bytes;
    out.push_back(std::move(e));
  }
  return out;
}

// Nothing is returned when the inner source has no such session. The capacity and API flags travel
// with the text, so the agent side still has them.
std::optional<agent::ScrollbackRead> AgentSessionsSource::read(std::string_view session_id) const {
  auto read = inner_->read(std::string(session_id));
  if (!read) return std::nullopt;
  return agent::ScrollbackRead{std::move(read->text), read->at_capacity, read->from_api_session};
}

// The runner is given k_agent_session_kinds along with the registry, so a change to that list
// affects which kinds it is offered.
std::shared_ptr<chat::SessionCommandRunner> make_session_command_runner(const TerminalsState& terminals) {
  return std::make_shared<chat::TerminalCommandRunner>(terminals.registry, k_agent_session_kinds);
}

void register_agent_gate_commands(bridge::CommandRegistry& registry) {
  registry.task("respond_ask_user", &respond_ask_user);
  registry.task("respond_propose_command", &respond_propose_command);
}

}  // namespace velmora::commands
