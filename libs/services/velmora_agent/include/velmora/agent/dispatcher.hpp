#pragma once

// Running one tool call: the ToolDispatcher interface, its failure, and the
// engine's own dispatcher of the read-only tools.

#include <expected>
#include <memory>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "velmora/agent/sources.hpp"
#include "velmora/agent/tool_call.hpp"
#include "velmora/redaction/redactor.hpp"

namespace velmora::agent {

struct ToolError {
  enum class Kind : unsigned char { session_not_found, policy_denied, dispatcher, invalid_arguments, not_implemented };
  Kind kind = Kind::dispatcher;
  std::string detail;  // the session id, reason, message or tool name

  // "session not found: s9" and the like: what the model is shown.
  std::string text() const;
  friend bool operator==(const ToolError&, const ToolError&) = default;
};

using DispatchOutcome = std::expected<ToolResult, ToolError>;

class ToolDispatcher {
 public:
  virtual ~ToolDispatcher() = default;
  virtual boost::asio::awaitable<DispatchOutcome> dispatch(ToolCall call) = 0;
};

// Answers list_open_sessions, read_scrollback and query_capture from the
// sources, redacted with the conversation's redactor, capped and wrapped;
// the three tools that need approval are left to the chat's dispatcher.
class DispatcherImpl final : public ToolDispatcher {
 public:
  DispatcherImpl(std::shared_ptr<const ScrollbackSource> sessions,
                 std::shared_ptr<redaction::ConversationRedactor> redactor);

  // Sets the capture source, replacing an earlier one.
  DispatcherImpl& with_captures(std::shared_ptr<const CaptureSource> captures);

  boost::asio::awaitable<DispatchOutcome> dispatch(ToolCall call) override;

  // The same work without suspending.
  DispatchOutcome run(const ToolCall& call);

 private:
  DispatchOutcome read_scrollback(const ReadScrollbackInput& in);
  DispatchOutcome query_capture(const QueryCaptureInput& in);

  std::shared_ptr<const ScrollbackSource> sessions_;
  std::shared_ptr<redaction::ConversationRedactor> redactor_;
  std::shared_ptr<const CaptureSource> captures_;
};

}  // namespace velmora::agent
