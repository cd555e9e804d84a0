/*
 * Turns an approval or a question into a round trip: a pending entry with a one-shot responder is
 * stored under a new id, an event carrying that id goes out, and the coroutine waits for the
 * answer. The respond functions take the entry out of its table and send the reply through it.
 * Withdrawing a chat's entries destroys their responders, which ends the waits with a dispatcher
 * error. Command and API proposals share one table, questions have their own, and each table is
 * used only under its mutex.
 */
#include "velmora/chat/approvals.hpp"

#include <algorithm>
#include <utility>

#include "velmora/core/uuid.hpp"

namespace velmora::chat {
namespace {

using agent::ToolError;

ToolError dispatcher_error(std::string text) { return ToolError{ToolError::Kind::dispatcher, std::move(text)}; }

constexpr std::string_view k_command_closed = "propose-command modal closed before user replied (chat ended?)";
constexpr std::string_view k_question_closed = "ask-user inline card closed before user replied (chat ended?)";
constexpr std::string_view k_api_closed = "propose-api-call modal closed before user replied (chat ended?)";

// Removes the entry when the round trip ends in any way, the abandoned wait
// of a cancelled turn included, so that nothing is left waiting.
template <class Table>
class EntryGuard {
 public:
  // Shares ownership of the table, so the destructor still has a valid table when the coroutine
  // frame outlives the ApprovalState.
  EntryGuard(std::shared_ptr<Table> table, std::string id) : table_(std::move(table)), id_(std::move(id)) {}
  ~EntryGuard() {
    std::lock_guard lock(table_->mutex);
    // After a reply or a withdrawal the entry is already gone, and erasing a missing id does
    // nothing.
    table_->entries.erase(id_);
  }
  EntryGuard(const EntryGuard&) = delete;
  EntryGuard& operator=(const EntryGuard&) = delete;

 private:
  std::shared_ptr<Table> table_;
  std::string id_;
};

}  // namespace

std::string new_request_id() { return core::new_uuid_v4(); }

// Counts command and API proposals together, since both wait in the same table.
std::size_t ApprovalState::pending_proposals() const {
  std::lock_guard lock(proposals->mutex);
  return proposals->entries.size();
}

std::size_t ApprovalState::pending_questions() const {
  std::lock_guard lock(questions->mutex);
  return questions->entries.size();
}

EventApprovalRequester::EventApprovalRequester(std::shared_ptr<ApprovalState> state,
                                               std::shared_ptr<ApprovalEvents> events)
    : state_(std::move(state)), events_(std::move(events)) {}

namespace {

// The shared course of command and API approvals. `emit` sends the event for the new id; the two
// texts only serve the error messages.
template <class Emit>
boost::asio::awaitable<std::expected<ApprovalVerdict, ToolError>> proposal_round_trip(
    std::shared_ptr<ApprovalState::Proposals> table, std::string chat_id, std::string_view event_name,
    std::string_view closed_text, Emit emit) {
  const std::string id = new_request_id();
  auto [tx, rx] = runtime::oneshot<ApprovalVerdict>();
  {
    std::lock_guard lock(table->mutex);
    // Stored before the event goes out, so that even an immediate reply finds its entry. The
    // sequence number is taken under the same lock and records the order of the proposals.
    table->entries.emplace(id, ApprovalState::PendingApproval{std::move(chat_id), table->next_seq++, std::move(tx)});
  }
  EntryGuard guard(table, id);
  // Nobody can answer a request that was not delivered, so the wait is skipped; the guard removes
  // the entry on this return.
  if (auto emitted = emit(id); !emitted) {
    co_return std::unexpected(dispatcher_error("failed to emit " + std::string(event_name) + ": " +
                                               emitted.error().message));
  }
  auto verdict = co_await rx.recv();
  // No value means that the responder was destroyed without an answer, as cancel_pending_proposals
  // does.
  if (!verdict) co_return std::unexpected(dispatcher_error(std::string(closed_text)));
  co_return std::move(*verdict);
}

}  // namespace

boost::asio::awaitable<std::expected<ApprovalVerdict, ToolError>> EventApprovalRequester::request_command_approval(
    std::string chat_id, std::string gate_decision, std::string session_id, std::string command,
    bool allow_auto_approve) {
  // Capturing by reference holds because the parameters live in this coroutine's frame, which
  // stays suspended here until the round trip ends.
  auto emit = [&](const std::string& id) {
    return events_->propose_command(ProposeCommandRequest::make(id, chat_id, session_id, command, gate_decision,
                                                                allow_auto_approve));
  };
  // chat_id is copied, not moved, because emit still reads it after the entry has been stored.
  auto verdict = co_await proposal_round_trip(state_->proposals, chat_id, "propose-command:request", k_command_closed,
                                              emit);
  co_return verdict;
}

boost::asio::awaitable<std::expected<ApprovalVerdict, ToolError>> EventApprovalRequester::request_api_approval(
    std::string chat_id, std::string session_id, std::string path, std::string gate_decision) {
  auto emit = [&](const std::string& id) {
    return events_->propose_api_call(ProposeApiCallRequest{id, chat_id, session_id, path, gate_decision});
  };
  auto verdict = co_await proposal_round_trip(state_->proposals, chat_id, "propose-api-call:request", k_api_closed,
                                              emit);
  co_return verdict;
}

boost::asio::awaitable<std::expected<std::string, ToolError>> EventApprovalRequester::ask_user_question(
    std::string chat_id, std::string question) {
  const std::string id = new_request_id();
  auto table = state_->questions;
  auto [tx, rx] = runtime::oneshot<std::string>();
  {
    std::lock_guard lock(table->mutex);
    table->entries.emplace(id, ApprovalState::PendingQuestion{chat_id, std::move(tx)});
  }
  EntryGuard guard(table, id);
  if (auto emitted = events_->ask_user(AskUserRequest{id, chat_id, std::move(question)}); !emitted) {
    co_return std::unexpected(dispatcher_error("failed to emit ask-user:request: " + emitted.error().message));
  }
  auto answer = co_await rx.recv();
  if (!answer) co_return std::unexpected(dispatcher_error(std::string(k_question_closed)));
  co_return std::move(*answer);
}

Result<void> respond_ask_user(ApprovalState& state, const std::string& request_id, std::string answer) {
  std::lock_guard lock(state.questions->mutex);
  // Extracting under the lock makes an answer single-use: a second reply to the same id finds no
  // entry and fails.
  auto node = state.questions->entries.extract(request_id);
  if (node.empty()) return fail("no pending question for " + request_id);
  if (!node.mapped().responder.send(std::move(answer))) return fail("responder consumed");
  return {};
}

Result<void> respond_propose_command(ApprovalState& state, const std::string& request_id, const ProposedVerdict& wire) {
  ApprovalVerdict verdict;
  switch (wire.kind) {
    case ProposedVerdict::Kind::approve: verdict = ApprovalVerdict::approve(); break;
    case ProposedVerdict::Kind::deny: verdict = ApprovalVerdict::deny(); break;
    case ProposedVerdict::Kind::always_allow_regex: {
      // Compiled before the entry is taken out: an invalid pattern returns here with the proposal
      // still pending, so the user can correct it and reply again.
      auto rule = AlwaysAllowRule::compile(wire.regex);
      if (!rule) return fail("invalid regex: " + rule.error());
      verdict = ApprovalVerdict::always_allow(std::move(*rule));
      break;
    }
  }
  std::lock_guard lock(state.proposals->mutex);
  // API proposals wait in this table as well, so their verdicts are delivered by the same
  // function.
  auto node = state.proposals->entries.extract(request_id);
  if (node.empty()) return fail("no pending approval for " + request_id);
  if (!node.mapped().responder.send(std::move(verdict))) return fail("responder consumed");
  return {};
}

// The caller must hold the table's mutex. Ids are collected first because extracting an entry
// inside the range loop would invalidate the iterator it advances.
std::vector<std::string> collect_pending_proposals(
    const std::unordered_map<std::string, ApprovalState::PendingApproval>& entries, std::string_view chat_id) {
  std::vector<std::string> out;
  for (const auto& [request_id, pending] : entries) {
    if (pending.chat_id == chat_id) out.push_back(request_id);
  }
  return out;
}

void cancel_pending_proposals(ApprovalState& state, ApprovalEvents& events, std::string_view chat_id) {
  std::vector<std::pair<std::uint64_t, std::string>> withdrawn;
  {
    // The responders die after the lock is released: their waiters wake then.
    std::vector<ApprovalState::PendingApproval> dropped;
    std::lock_guard lock(state.proposals->mutex);
    auto& entries = state.proposals->entries;
    for (auto& request_id : collect_pending_proposals(entries, chat_id)) {
      auto node = entries.extract(request_id);
      withdrawn.emplace_back(node.mapped().seq, std::move(request_id));
      dropped.push_back(std::move(node.mapped()));
    }
  }
  {
    // Declared before the lock for the same reason as above: locals are destroyed in reverse
    // order, so the mutex is released first.
    std::vector<ApprovalState::PendingQuestion> dropped;
    std::lock_guard lock(state.questions->mutex);
    auto& entries = state.questions->entries;
    for (auto it = entries.begin(); it != entries.end();) {
      if (it->second.chat_id == chat_id) {
        dropped.push_back(std::move(it->second));
        it = entries.erase(it);
      } else {
        ++it;
      }
    }
  }
  // The map has no useful order, so the sequence numbers restore it: entries found as 7, 3, 5 are
  // cancelled as 3, 5, 7.
  std::sort(withdrawn.begin(), withdrawn.end());
  // Sent with no table lock held. Only proposals get a cancel event, API ones included; withdrawn
  // questions just end their waits.
  for (auto& [seq, id] : withdrawn) {
    (void)seq;
    (void)events.cancel(ProposeCommandCancel{std::move(id), std::string(chat_id)});
  }
}

}  // namespace velmora::chat
