#pragma once

// One agent turn: ask the model, forward its text as it arrives, run the tool
// calls of its reply one at a time, feed the results back and ask again,
// until the model stops calling tools, a limit is reached, the provider fails
// or the user stops the turn. Everything the turn reports is an AgentEvent,
// and the last one is always Completed.
//
//   auto events = start_agent_loop(rt.executor(), std::move(input));
//   while (auto e = co_await events.recv()) { ... }   // ends after Completed

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "velmora/agent/dispatcher.hpp"
#include "velmora/agent/history.hpp"
#include "velmora/agent/pricing.hpp"
#include "velmora/agent/sources.hpp"
#include "velmora/agent/tool_call.hpp"
#include "velmora/llm/provider.hpp"
#include "velmora/runtime/channel.hpp"
#include "velmora/runtime/watch.hpp"

namespace velmora::agent {

// Set once by whoever stops the turn; the loop watches it while a reply
// streams and while a tool runs.
class CancelSignal {
 public:
  CancelSignal();
  void cancel();
  bool is_cancelled() const;
  // Completes once cancelled; ends with operation_aborted when its own wait
  // is cancelled.
  boost::asio::awaitable<void> wait() const;

 private:
  runtime::WatchSender<bool> cell_;
};

struct StopReason {
  enum class Kind : unsigned char { end_turn, checkpoint, stream_timeout, user_aborted, provider_error };
  Kind kind = Kind::end_turn;
  std::uint32_t rounds = 0;             // checkpoint
  std::uint64_t cost_microdollars = 0;  // checkpoint
  std::string error;                    // provider_error

  static StopReason of(Kind kind) { return {kind, 0, 0, {}}; }
  static StopReason checkpoint(std::uint32_t rounds, std::uint64_t cost) {
    return {Kind::checkpoint, rounds, cost, {}};
  }
  static StopReason provider_error(std::string text) { return {Kind::provider_error, 0, 0, std::move(text)}; }
  friend bool operator==(const StopReason&, const StopReason&) = default;
};

using ToolOutcomeValue = std::variant<ToolResult, std::string>;  // the result, or an error text

namespace event {
struct TextDelta {
  std::string text;
};
struct ToolUseBegin {
  std::string id;
  ToolCall call;
  std::uint32_t round = 0;
};
struct ToolUseEnd {
  std::string id;
  ToolOutcomeValue outcome;
  std::uint32_t round = 0;
  bool is_error() const { return std::holds_alternative<std::string>(outcome); }
};
struct Iteration {
  std::uint32_t round = 0;  // 1 for the first request of the turn
  llm::TokenUsage cumulative_usage;
};
struct Completed {
  StopReason stop_reason;
  llm::TokenUsage usage;
};
}  // namespace event

using AgentEvent =
    std::variant<event::TextDelta, event::ToolUseBegin, event::ToolUseEnd, event::Iteration, event::Completed>;

// The system prompt of one request, from the session source's current list,
// the turn's open-session snapshot and the open captures.
using SystemPromptBuilder = std::function<std::vector<llm::SystemPart>(const std::vector<OpenSessionEntry>& current,
                                                                       const std::vector<OpenSessionEntry>& snapshot,
                                                                       const std::vector<OpenCaptureEntry>& captures)>;

struct TurnInput {
  std::vector<HistoryEntry> history;               // the loop appends to it
  std::vector<OpenSessionEntry> session_snapshot;  // sorted by sorted_open_sessions
  std::shared_ptr<ToolDispatcher> dispatcher;
  std::shared_ptr<const ScrollbackSource> sessions;
  std::shared_ptr<const CaptureSource> captures;  // may be null
  SystemPromptBuilder system_prompt;              // none: requests carry no system prompt
  llm::TokenUsage cumulative_usage;
  std::vector<llm::ToolDefinition> tools;
  std::string model_id;
  std::optional<std::uint32_t> max_tokens;
  LoopLimits limits;
  std::shared_ptr<const llm::ModelProvider> provider;
  std::shared_ptr<CancelSignal> cancel;  // none: the turn cannot be stopped from outside
};

// The request of one round: the prompt rebuilt, the history shaped afresh.
llm::TurnRequest build_turn_request(const TurnInput& input);

// Runs the turn to its end; every report goes to `events` without waiting,
// and is dropped when the receiver is gone.
boost::asio::awaitable<void> run_agent_loop(TurnInput input, runtime::Sender<AgentEvent> events);

// Spawns the turn as a detached task on `executor` and returns its events.
runtime::Receiver<AgentEvent> start_agent_loop(const boost::asio::any_io_executor& executor, TurnInput input);

}  // namespace velmora::agent
