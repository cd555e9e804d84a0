#pragma once

// The agent's round trips with the user. A turn registers a one-shot
// responder under a fresh request id, emits the request event and waits; the
// answer commands complete the responder. Each pending entry is answered at
// most once; withdrawing a chat's entries, or abandoning the wait, ends it.
//
//   auto verdict = co_await requester.request_command_approval(chat, "allow", sid, cmd, true);
//   // elsewhere: respond_propose_command(state, request_id, ProposedVerdict::approve());

#include <cstdint>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "velmora/agent/dispatcher.hpp"
#include "velmora/chat/always_allow.hpp"
#include "velmora/chat/approval_records.hpp"
#include "velmora/core/error.hpp"
#include "velmora/runtime/oneshot.hpp"

namespace velmora::chat {

struct ApprovalVerdict {
  enum class Kind : unsigned char { approve, deny, always_allow };
  Kind kind = Kind::deny;
  std::optional<AlwaysAllowRule> rule;  // always_allow

  static ApprovalVerdict approve() { return {Kind::approve, std::nullopt}; }
  static ApprovalVerdict deny() { return {Kind::deny, std::nullopt}; }
  static ApprovalVerdict always_allow(AlwaysAllowRule rule) { return {Kind::always_allow, std::move(rule)}; }
};

// Where the request events go (every window of the page).
class ApprovalEvents {
 public:
  virtual ~ApprovalEvents() = default;
  virtual Result<void> ask_user(const AskUserRequest& request) = 0;
  virtual Result<void> propose_command(const ProposeCommandRequest& request) = 0;
  virtual Result<void> propose_api_call(const ProposeApiCallRequest& request) = 0;
  virtual Result<void> cancel(const ProposeCommandCancel& cancel) = 0;
};

// The pending proposals (commands and API calls) and questions, by request
// id. Managed state of the application.
class ApprovalState {
 public:
  static constexpr std::string_view state_name = "ApprovalState";

  struct PendingApproval {
    std::string chat_id;
    std::uint64_t seq = 0;  // the order of the requests
    runtime::OneshotSender<ApprovalVerdict> responder;
  };
  struct PendingQuestion {
    std::string chat_id;
    runtime::OneshotSender<std::string> responder;
  };

  // Each table's lock is held for one insert or one removal with its
  // non-blocking send, never across a wait.
  struct Proposals {
    std::mutex mutex;
    std::unordered_map<std::string, PendingApproval> entries;
    std::uint64_t next_seq = 0;
  };
  struct Questions {
    std::mutex mutex;
    std::unordered_map<std::string, PendingQuestion> entries;
  };

  std::shared_ptr<Proposals> proposals = std::make_shared<Proposals>();
  std::shared_ptr<Questions> questions = std::make_shared<Questions>();

  // How many round trips wait (for tests and diagnostics).
  std::size_t pending_proposals() const;
  std::size_t pending_questions() const;
};

// What the policy gate asks the user through. Every failure is a
// `dispatcher` DispatchError.
class ApprovalRequester {
 public:
  virtual ~ApprovalRequester() = default;
  virtual boost::asio::awaitable<std::expected<ApprovalVerdict, agent::ToolError>> request_command_approval(
      std::string chat_id, std::string gate_decision, std::string session_id, std::string command,
      bool allow_auto_approve) = 0;
  virtual boost::asio::awaitable<std::expected<std::string, agent::ToolError>> ask_user_question(
      std::string chat_id, std::string question) = 0;
  virtual boost::asio::awaitable<std::expected<ApprovalVerdict, agent::ToolError>> request_api_approval(
      std::string chat_id, std::string session_id, std::string path, std::string gate_decision) = 0;
};

// The round trips through ApprovalState and the page's events.
class EventApprovalRequester final : public ApprovalRequester {
 public:
  EventApprovalRequester(std::shared_ptr<ApprovalState> state, std::shared_ptr<ApprovalEvents> events);

  boost::asio::awaitable<std::expected<ApprovalVerdict, agent::ToolError>> request_command_approval(
      std::string chat_id, std::string gate_decision, std::string session_id, std::string command,
      bool allow_auto_approve) override;
  boost::asio::awaitable<std::expected<std::string, agent::ToolError>> ask_user_question(std::string chat_id,
                                                                                         std::string question) override;
  boost::asio::awaitable<std::expected<ApprovalVerdict, agent::ToolError>> request_api_approval(
      std::string chat_id, std::string session_id, std::string path, std::string gate_decision) override;

 private:
  std::shared_ptr<ApprovalState> state_;
  std::shared_ptr<ApprovalEvents> events_;
};

// A new random version 4 UUID, lower-case hyphenated.
std::string new_request_id();

// The user's verdict as the page sends it.
struct ProposedVerdict {
  enum class Kind : unsigned char { approve, deny, always_allow_regex };
  Kind kind = Kind::deny;
  std::string regex;  // always_allow_regex
};

// The answer commands' work: null on success, else the refusal text
// ("no pending question for <id>", "no pending approval for <id>",
// "invalid regex: ..."; an invalid expression leaves the proposal pending).
Result<void> respond_ask_user(ApprovalState& state, const std::string& request_id, std::string answer);
Result<void> respond_propose_command(ApprovalState& state, const std::string& request_id,
                                     const ProposedVerdict& verdict);

// Withdraws every pending proposal and question of the chat: their waits end
// with the closed texts, and one "propose-command:cancel" goes out per
// withdrawn proposal, in the order they were made.
// The request id of every pending proposal of `chat_id`, in map order; the
// caller holds the table's lock.
std::vector<std::string> collect_pending_proposals(
    const std::unordered_map<std::string, ApprovalState::PendingApproval>& entries, std::string_view chat_id);

void cancel_pending_proposals(ApprovalState& state, ApprovalEvents& events, std::string_view chat_id);

}  // namespace velmora::chat
