#pragma once

// The chat's tool dispatcher, built for every sent message: the read-only
// tools go to the engine's own dispatcher; ask_user goes to the user;
// propose_command passes the vendor policy and, unless a standing rule of the
// chat covers it, the user's approval, runs on the session and comes back
// redacted, capped and wrapped; propose_api_call passes the read-only path
// check and, unless the chat auto-approves GETs, the user's approval.
//
//   GateParts parts{.chat_id = id, .policies = engine, ...};
//   auto dispatcher = std::make_shared<GatedToolDispatcher>(std::move(parts));
//   turn.dispatcher = dispatcher;

#include <atomic>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "velmora/agent/dispatcher.hpp"
#include "velmora/chat/always_allow.hpp"
#include "velmora/chat/api_caller.hpp"
#include "velmora/chat/approvals.hpp"
#include "velmora/chat/command_runner.hpp"
#include "velmora/chat/session_scope.hpp"
#include "velmora/policy/records.hpp"
#include "velmora/redaction/redactor.hpp"

namespace velmora::chat {

// Everything one turn's dispatcher works with; the chat-wide parts are the
// chat's own shared objects.
struct GateParts {
  std::string chat_id;
  // The engine's dispatcher of the read-only tools, over `sessions`.
  std::shared_ptr<agent::DispatcherImpl> read_only;
  std::shared_ptr<const policy::PolicyEngine> policies;
  std::shared_ptr<redaction::ConversationRedactor> redactor;
  std::shared_ptr<ApprovalRequester> approvals;
  // Both already limited to the chat's sessions (ScopedCommandRunner, ScopedApiCaller).
  std::shared_ptr<SessionCommandRunner> runner;
  std::shared_ptr<AgentApiCaller> api;
  std::shared_ptr<AlwaysAllowLists> always_allow;
  std::shared_ptr<const std::atomic<bool>> auto_approve_gets;
  std::shared_ptr<ChatSessionAliases> aliases;
  std::shared_ptr<const ScopedSessionView> sessions;
};

// The parts of one turn from the chat's state and the application's sources.
struct GateSources {
  std::string chat_id;
  std::shared_ptr<const agent::ScrollbackSource> open_sessions;   // every open session
  std::shared_ptr<const agent::CaptureSource> captures;            // may be null
  std::shared_ptr<SessionCommandRunner> runner;                   // SSH and console sessions
  std::shared_ptr<AgentApiCaller> api;                            // may be null: no API sessions
  std::shared_ptr<const policy::PolicyEngine> policies;
  std::shared_ptr<ApprovalState> approval_state;
  std::shared_ptr<ApprovalEvents> events;
  std::shared_ptr<const DeviceScope> scope;
  std::shared_ptr<ChatSessionAliases> aliases;
  std::shared_ptr<AlwaysAllowLists> always_allow;
  std::shared_ptr<const std::atomic<bool>> auto_approve_gets;
  std::shared_ptr<redaction::ConversationRedactor> redactor;
};

// Builds the scoped view, the scoped runner and caller, the read-only
// dispatcher and the requester over the state and the events.
GateParts make_gate_parts(GateSources sources);

class GatedToolDispatcher final : public agent::ToolDispatcher {
 public:
  explicit GatedToolDispatcher(GateParts parts);

  boost::asio::awaitable<agent::DispatchOutcome> dispatch(agent::ToolCall call) override;

  // The scoped view the turn's context and prompt read.
  const std::shared_ptr<const ScopedSessionView>& sessions() const { return parts_.sessions; }

 private:
  boost::asio::awaitable<agent::DispatchOutcome> propose_command(agent::ProposeCommandInput in);
  boost::asio::awaitable<agent::DispatchOutcome> propose_api_call(agent::ProposeApiCallInput in);
  boost::asio::awaitable<agent::DispatchOutcome> ask_user(agent::AskUserInput in);

  GateParts parts_;
};

// True when the text's last non-blank line, trailing blanks removed, is at
// most 120 bytes and ends in '#', '$', '%' or '>'.
bool ends_with_prompt(std::string_view text);

}  // namespace velmora::chat
