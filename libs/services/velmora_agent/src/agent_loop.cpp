/*
 * Drives one agent turn as a coroutine: ask the model, stream its reply, run the tools it calls,
 * and ask again until a stop reason appears. start_agent_loop opens the event channel and spawns
 * run_agent_loop, which keeps a Turn in its frame. Each round builds its request from the turn's
 * input, so tool outcomes appended to the history reach the model in the next request. Progress
 * leaves as AgentEvents, with Completed as the closing one. CancelSignal is shared with the caller
 * and is checked both while a reply streams and around a tool run.
 */
#include "velmora/agent/agent_loop.hpp"

#include <chrono>
#include <limits>
#include <utility>

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "velmora/runtime/task.hpp"

namespace velmora::agent {
namespace {

namespace asio = boost::asio;
using namespace asio::experimental::awaitable_operators;
using Clock = std::chrono::steady_clock;

constexpr std::uint64_t k_max = std::numeric_limits<std::uint64_t>::max();

// Clamps instead of wrapping: with b = 5, an a above k_max - 5 gives k_max. A wrapped total would
// look cheap and slip under the cost limit in run().
std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) { return a > k_max - b ? k_max : a + b; }

void add_usage(llm::TokenUsage& total, const llm::TokenUsage& round) {
  total.input_uncached = saturating_add(total.input_uncached, round.input_uncached);
  total.input_cache_write = saturating_add(total.input_cache_write, round.input_cache_write);
  total.input_cache_read = saturating_add(total.input_cache_read, round.input_cache_read);
  total.output = saturating_add(total.output, round.output);
}

// Moves a reply's items into a channel, so that the loop's wait never depends
// on how the provider's stream reacts to cancellation. Ends after the end or
// an error item, or when the loop is gone.
asio::awaitable<void> pump_stream(std::shared_ptr<const llm::ModelProvider> /*keep_alive*/,
                                  std::unique_ptr<llm::EventStream> stream, runtime::Sender<llm::ProviderItem> out) {
  for (;;) {
    auto item = co_await stream->next();
    if (!item) co_return;
    // An error item is still forwarded, so that read_reply can report it; only then does the pump
    // end.
    const bool last = !item->has_value();
    if (!out.try_send(std::move(*item)) || last) co_return;
  }
}

// Takes the dispatcher and the call by value, so both live in the task's frame while it runs. A
// null dispatcher becomes an ordinary ToolError, which the model gets as a tool outcome.
asio::awaitable<DispatchOutcome> run_dispatch(std::shared_ptr<ToolDispatcher> dispatcher, ToolCall call) {
  if (!dispatcher) co_return std::unexpected(ToolError{ToolError::Kind::dispatcher, "no tool dispatcher"});
  auto outcome = co_await dispatcher->dispatch(std::move(call));
  co_return outcome;
}

// State of one turn. Its coroutines use `this` across suspensions, so the object must outlive
// run(); run_agent_loop ensures that by awaiting it in the same frame.
class Turn {
 public:
  Turn(TurnInput input, runtime::Sender<AgentEvent> events) : in_(std::move(input)), events_(std::move(events)) {
    // Later code dereferences in_.cancel without a check. With a null input this fresh signal is
    // known to nobody else, so such a turn cannot be cancelled.
    if (!in_.cancel) in_.cancel = std::make_shared<CancelSignal>();
  }

  asio::awaitable<void> run() {
    const ModelPrice price = price_for_model(in_.model_id);
    std::uint32_t rounds = 0;
    std::optional<StopReason> stop;
    while (!stop) {
      const std::uint64_t cost = estimate_cost_microdollars(in_.cumulative_usage, price);
      // Limits are tested between rounds, so a round that has begun may overshoot the cost limit.
      // With max_rounds = 2 the test passes at 0 and 1 and stops at 2; with 0 no request is sent.
      if (rounds >= in_.limits.max_rounds || cost >= in_.limits.max_cost_microdollars) {
        stop = StopReason::checkpoint(rounds, cost);
        break;
      }
      ++rounds;
      stop = co_await round(rounds);
    }
    send(event::Completed{std::move(*stop), in_.cumulative_usage});
  }

 private:
  struct Reply {
    std::string text;
    std::vector<llm::RawToolCall> calls;
    llm::TokenUsage usage;
    std::optional<std::string> error;
  };

  // A receiver that has gone away does not stop the turn; the event is dropped and the loop goes
  // on to its next stop reason.
  void send(AgentEvent e) { [[maybe_unused]] auto ignored = events_.try_send(std::move(e)); }

  // One request; a stop reason ends the turn, none starts the next round.
  asio::awaitable<std::optional<StopReason>> round(std::uint32_t r) {
    llm::TurnRequest request = build_turn_request(in_);
    auto opened = co_await in_.provider->stream(std::move(request));
    if (!opened) co_return StopReason::provider_error(opened.error().text());

    Reply reply;
    auto stopped = co_await read_reply(std::move(*opened), reply);
    if (stopped) co_return stopped;

    // Added before the error check, so a reply that fails still counts the usage it reported. A
    // cancelled or timed-out reply returns earlier and adds nothing.
    add_usage(in_.cumulative_usage, reply.usage);
    if (reply.error) co_return StopReason::provider_error(std::move(*reply.error));
    if (reply.calls.empty()) co_return StopReason::of(StopReason::Kind::end_turn);

    std::optional<std::string> text;
    if (!reply.text.empty()) text = std::move(reply.text);
    // The calls are copied, not moved, because the loop below still reads reply.calls. This entry
    // must precede the outcomes that record() appends for the same ids.
    in_.history.push_back({history::AssistantToolCalls{std::move(text), reply.calls}});
    for (const auto& call : reply.calls) {
      auto aborted = co_await run_call(call, r);
      if (aborted) co_return aborted;
    }
    send(event::Iteration{r, in_.cumulative_usage});
    co_return std::nullopt;
  }

  // Reads the reply until its end; UserAborted or StreamTimeout end the turn.
  asio::awaitable<std::optional<StopReason>> read_reply(std::unique_ptr<llm::EventStream> stream, Reply& reply) {
    auto ex = co_await asio::this_coro::executor;
    // One deadline covers the whole reply; arriving items do not extend it. With a stall_timeout
    // of 60 s, a reply still streaming after 60 s ends as stream_timeout.
    const auto deadline = Clock::now() + in_.limits.stall_timeout;
    auto [tx, rx] = runtime::unbounded_channel<llm::ProviderItem>();
    auto pump = runtime::spawn(ex, pump_stream(in_.provider, std::move(stream), std::move(tx)));
    asio::steady_timer timer(ex, deadline);
    std::optional<StopReason> stop;
    for (;;) {
      if (in_.cancel->is_cancelled()) {
        stop = StopReason::of(StopReason::Kind::user_aborted);
        break;
      }
      if (Clock::now() >= deadline) {
        stop = StopReason::of(StopReason::Kind::stream_timeout);
        break;
      }
      // The first of the three to finish wins and the others are cancelled. Index 0 is
      // cancellation, 1 the timer, 2 an item or the channel's end.
      auto woke = co_await (in_.cancel->wait() || timer.async_wait(asio::use_awaitable) || rx.recv());
      // Cancellation, then the deadline, then the item: re-checked at the top.
      if (woke.index() != 2 || in_.cancel->is_cancelled() || Clock::now() >= deadline) continue;
      auto& got = std::get<2>(woke);
      if (!got) break;  // the stream ended
      auto& item = *got;
      if (!item) {
        reply.error = item.error().kind == llm::ProviderStreamError::Kind::stream_ended
                          ? std::string("provider stream closed without Completed")
                          : item.error().text();
        break;
      }
      if (auto* delta = std::get_if<llm::TextDelta>(&*item)) {
        // Appended before the event below moves the text out of the delta.
        reply.text += delta->text;
        send(event::TextDelta{std::move(delta->text)});
      } else if (auto* call = std::get_if<llm::RawToolCall>(&*item)) {
        reply.calls.push_back(std::move(*call));
      } else {
        // Assigned, not added: if several usage items arrive, the last one stands for the round.
        reply.usage = std::get<llm::TokenUsage>(*item);
      }
    }
    // The pump may still be waiting in stream->next() after a cancel or a timeout, so it is
    // stopped explicitly.
    pump.abort();
    co_return stop;
  }

  // Runs one call and records its outcome. Parse, dispatcher and task failures become error text
  // for the model and let the round go on; only cancellation returns a stop reason. A call that
  // fails to parse sends ToolUseEnd without a ToolUseBegin.
  asio::awaitable<std::optional<StopReason>> run_call(const llm::RawToolCall& raw, std::uint32_t r) {
    auto parsed = tool_call_from_tool_use(raw);
    if (!parsed) {
      std::string text = "tool_call parse failed: " + parsed.error();
      record(raw.id, text);
      send(event::ToolUseEnd{raw.id, std::move(text), r});
      co_return std::nullopt;
    }
    send(event::ToolUseBegin{raw.id, *parsed, r});
    if (in_.cancel->is_cancelled()) co_return StopReason::of(StopReason::Kind::user_aborted);

    auto ex = co_await asio::this_coro::executor;
    auto task = runtime::spawn(ex, run_dispatch(in_.dispatcher, std::move(*parsed)));
    auto woke = co_await (in_.cancel->wait() || task.join());
    // Cancellation wins even when the tool finished at the same moment; its result is then
    // discarded.
    if (woke.index() == 0 || in_.cancel->is_cancelled()) {
      task.abort();  // abandoned: nothing of it is recorded
      co_return StopReason::of(StopReason::Kind::user_aborted);
    }
    auto& joined = std::get<1>(woke);
    ToolOutcomeValue outcome = std::string();
    // Two layers can fail: the task itself (no joined value) or the dispatch inside it (a
    // ToolError).
    if (!joined) {
      outcome = ToolError{ToolError::Kind::dispatcher, joined.error().message}.text();
    } else if (!*joined) {
      outcome = joined->error().text();
    } else {
      outcome = std::move(**joined);
    }
    record(raw.id, outcome);
    send(event::ToolUseEnd{raw.id, std::move(outcome), r});
    co_return std::nullopt;
  }

  void record(const std::string& call_id, ToolOutcomeValue outcome) {
    // A string alternative means failure, a ToolResult means success, so the flag cannot disagree
    // with the content.
    const bool is_error = std::holds_alternative<std::string>(outcome);
    in_.history.push_back({history::ToolOutcome{std::move(outcome), call_id, is_error}});
  }

  TurnInput in_;
  runtime::Sender<AgentEvent> events_;
};

}  // namespace

CancelSignal::CancelSignal() : cell_(runtime::watch<bool>(false).first) {}

void CancelSignal::cancel() { cell_.send(true); }

bool CancelSignal::is_cancelled() const { return *cell_.borrow(); }

asio::awaitable<void> CancelSignal::wait() const {
  // The value is tested before the first suspension, so a wait begun after cancel() returns at
  // once.
  auto rx = cell_.subscribe();
  while (!*rx.borrow()) {
    // The sender lives as long as this object, so the wait never sees it close.
    auto changed = co_await rx.changed();
    if (!changed) break;
  }
}

llm::TurnRequest build_turn_request(const TurnInput& input) {
  llm::TurnRequest request;
  // Without a prompt function request.system keeps its default. A null session or capture source
  // is passed on as an empty list.
  if (input.system_prompt) {
    const auto current = input.sessions ? input.sessions->list() : std::vector<OpenSessionEntry>{};
    const auto captures = input.captures ? input.captures->list() : std::vector<OpenCaptureEntry>{};
    request.system = input.system_prompt(current, input.session_snapshot, captures);
  }
  request.model = input.model_id;
  request.messages = shape_history(input.history, input.sessions.get());
  request.tools = input.tools;
  request.max_tokens = input.max_tokens;
  return request;
}

asio::awaitable<void> run_agent_loop(TurnInput input, runtime::Sender<AgentEvent> events) {
  Turn turn(std::move(input), std::move(events));
  co_await turn.run();
}

runtime::Receiver<AgentEvent> start_agent_loop(const asio::any_io_executor& executor, TurnInput input) {
  auto [tx, rx] = runtime::unbounded_channel<AgentEvent>();
  runtime::spawn(executor, run_agent_loop(std::move(input), std::move(tx)));
  // rx is a structured binding, which a plain return would not move implicitly.
  return std::move(rx);
}

}  // namespace velmora::agent
