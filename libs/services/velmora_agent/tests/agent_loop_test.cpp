#include "velmora/agent/agent_loop.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "support.hpp"
#include "velmora/agent/catalogue.hpp"
#include "velmora/runtime/runtime.hpp"

namespace velmora::agent {
namespace {

namespace asio = boost::asio;
using namespace asio::experimental::awaitable_operators;
using namespace std::chrono_literals;
using Json = nlohmann::json;

asio::awaitable<void> sleep_for(std::chrono::steady_clock::duration d) {
  auto ex = co_await asio::this_coro::executor;
  asio::steady_timer timer(ex, d);
  co_await timer.async_wait(asio::use_awaitable);
}

// One step of a scripted reply: an item, a wait that never ends by itself,
// or an endless drip of text pieces.
struct Step {
  enum class Kind { item, stall, drip } kind = Kind::item;
  llm::ProviderItem item = llm::TextDelta{""};
};

Step text(std::string t) { return {Step::Kind::item, llm::TextDelta{std::move(t)}}; }
Step call(std::string id, std::string name, Json input) {
  return {Step::Kind::item, llm::RawToolCall{std::move(id), std::move(name), std::move(input)}};
}
Step usage(llm::TokenUsage u) { return {Step::Kind::item, u}; }
Step error(llm::ProviderStreamError e) { return {Step::Kind::item, std::unexpected(std::move(e))}; }
const Step k_stall{Step::Kind::stall};
const Step k_drip{Step::Kind::drip};

using Script = std::vector<Step>;

class ScriptedStream final : public llm::EventStream {
 public:
  explicit ScriptedStream(Script script) : script_(std::move(script)) {}
  asio::awaitable<std::optional<llm::ProviderItem>> next() override {
    if (pos_ >= script_.size()) co_return std::nullopt;
    const Step step = script_[pos_];
    if (step.kind == Step::Kind::stall) {
      co_await sleep_for(1h);
      co_return std::nullopt;
    }
    if (step.kind == Step::Kind::drip) {
      co_await sleep_for(2ms);
      co_return llm::ProviderItem(llm::TextDelta{"."});
    }
    ++pos_;
    co_return step.item;
  }

 private:
  Script script_;
  std::size_t pos_ = 0;
};

// Replays one script per request; past the last one it repeats the last.
class ScriptedProvider final : public llm::ModelProvider {
 public:
  explicit ScriptedProvider(std::vector<Script> rounds) : rounds_(std::move(rounds)) {}

  asio::awaitable<llm::OpenResult> stream(llm::TurnRequest request) const override {
    std::lock_guard lock(mu_);
    const std::size_t n = requests_.size();
    requests_.push_back(std::move(request));
    co_return std::make_unique<ScriptedStream>(rounds_[std::min(n, rounds_.size() - 1)]);
  }

  std::vector<llm::TurnRequest> requests() const {
    std::lock_guard lock(mu_);
    return requests_;
  }

 private:
  std::vector<Script> rounds_;
  mutable std::mutex mu_;
  mutable std::vector<llm::TurnRequest> requests_;
};

// Answers every call after a short pause, one outcome per tool, and checks
// that no two calls overlap. "hang" never answers.
class RecordingDispatcher final : public ToolDispatcher {
 public:
  asio::awaitable<DispatchOutcome> dispatch(ToolCall call) override {
    if (in_flight_.fetch_add(1) != 0) overlapped_ = true;
    {
      std::lock_guard lock(mu_);
      order_.push_back(std::string(tool_name(call)));
    }
    const bool hang = std::holds_alternative<AskUserInput>(call) && std::get<AskUserInput>(call).question == "hang";
    if (hang && on_hang) on_hang();
    co_await sleep_for(hang ? std::chrono::steady_clock::duration(1h) : std::chrono::steady_clock::duration(3ms));
    in_flight_.fetch_sub(1);
    if (const auto* r = std::get_if<ReadScrollbackInput>(&call); r && r->session_id == "s9") {
      co_return std::unexpected(ToolError{ToolError::Kind::session_not_found, "s9"});
    }
    if (std::holds_alternative<ListOpenSessionsInput>(call)) co_return ListOpenSessionsResult{};
    co_return ReadScrollbackResult{"<session id=\"s1\">\nok\n</session>", false, std::nullopt};
  }

  std::vector<std::string> order() const {
    std::lock_guard lock(mu_);
    return order_;
  }
  bool overlapped() const { return overlapped_; }

  std::function<void()> on_hang;  // called when a call that never answers has started

 private:
  std::atomic<int> in_flight_{0};
  std::atomic<bool> overlapped_{false};
  mutable std::mutex mu_;
  std::vector<std::string> order_;
};

std::string usage_text(const llm::TokenUsage& u) {
  return std::to_string(u.input_uncached) + "/" + std::to_string(u.input_cache_write) + "/" +
         std::to_string(u.input_cache_read) + "/" + std::to_string(u.output);
}

std::string describe(const AgentEvent& e) {
  if (const auto* t = std::get_if<event::TextDelta>(&e)) return "text:" + t->text;
  if (const auto* b = std::get_if<event::ToolUseBegin>(&e)) {
    return "begin:" + b->id + ":" + std::string(tool_name(b->call)) + ":" + std::to_string(b->round);
  }
  if (const auto* u = std::get_if<event::ToolUseEnd>(&e)) {
    const std::string body = u->is_error() ? "error:" + std::get<std::string>(u->outcome)
                                           : std::string(tool_name(std::get<ToolResult>(u->outcome)));
    return "end:" + u->id + ":" + body + ":" + std::to_string(u->round);
  }
  if (const auto* i = std::get_if<event::Iteration>(&e)) {
    return "round:" + std::to_string(i->round) + ":" + usage_text(i->cumulative_usage);
  }
  const auto& c = std::get<event::Completed>(e);
  std::string reason;
  switch (c.stop_reason.kind) {
    case StopReason::Kind::end_turn: reason = "end_turn"; break;
    case StopReason::Kind::checkpoint:
      reason = "checkpoint(" + std::to_string(c.stop_reason.rounds) + "," +
               std::to_string(c.stop_reason.cost_microdollars) + ")";
      break;
    case StopReason::Kind::stream_timeout: reason = "stream_timeout"; break;
    case StopReason::Kind::user_aborted: reason = "user_aborted"; break;
    case StopReason::Kind::provider_error: reason = "provider_error(" + c.stop_reason.error + ")"; break;
  }
  return "done:" + reason + ":" + usage_text(c.usage);
}

class AgentLoopTest : public ::testing::Test {
 protected:
  AgentLoopTest() { sessions->add(test::session("ssh-1", "sw1", "cisco_ios", "s1"), {"ok\n", false, false}); }

  TurnInput input(std::vector<Script> rounds, std::string model = "claude-sonnet-4") {
    provider = std::make_shared<ScriptedProvider>(std::move(rounds));
    TurnInput in;
    in.history.push_back({history::User{"check the uplink"}});
    in.dispatcher = dispatcher;
    in.sessions = sessions;
    in.tools = tool_definitions();
    in.model_id = model;
    in.max_tokens = 4096;
    in.limits = loop_limits_for_model(model);
    in.provider = provider;
    in.cancel = cancel;
    return in;
  }

  // Every event of the turn, each wait bounded; `on_event` sees them as they come.
  std::vector<std::string> run(TurnInput in, std::function<void(const AgentEvent&)> on_event = {}) {
    auto events = start_agent_loop(rt.executor(), std::move(in));
    return runtime::block_on([&]() -> asio::awaitable<std::vector<std::string>> {
      std::vector<std::string> out;
      for (int i = 0; i < 5000; ++i) {
        auto next = co_await (events.recv() || sleep_for(30s));
        if (next.index() == 1) {
          out.push_back("(no event within 30 s)");
          break;
        }
        auto& got = std::get<0>(next);
        if (!got) break;
        if (on_event) on_event(*got);
        out.push_back(describe(*got));
      }
      co_return out;
    }());
  }

  runtime::Runtime rt{2};
  std::shared_ptr<test::FakeSessions> sessions = std::make_shared<test::FakeSessions>();
  std::shared_ptr<RecordingDispatcher> dispatcher = std::make_shared<RecordingDispatcher>();
  std::shared_ptr<CancelSignal> cancel = std::make_shared<CancelSignal>();
  std::shared_ptr<ScriptedProvider> provider;
};

TEST_F(AgentLoopTest, ToolCallIsDispatchedAndItsResultFedToTheNextRound) {
  auto in = input({{text("Let me "), text("look."), call("c1", "list_open_sessions", nullptr), usage({100, 0, 0, 10})},
                   {text("All fine."), usage({200, 0, 50, 20})}});
  in.system_prompt = [](const std::vector<OpenSessionEntry>& current, const std::vector<OpenSessionEntry>&,
                        const std::vector<OpenCaptureEntry>&) {
    return std::vector<llm::SystemPart>{{"sessions: " + std::to_string(current.size()), true}};
  };
  EXPECT_EQ(run(std::move(in)), (std::vector<std::string>{"text:Let me ", "text:look.", "begin:c1:list_open_sessions:1",
                                                          "end:c1:list_open_sessions:1", "round:1:100/0/0/10",
                                                          "text:All fine.", "done:end_turn:300/0/50/30"}));
  const auto requests = provider->requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].messages.size(), 1u);
  EXPECT_EQ(requests[1].model, "claude-sonnet-4");
  EXPECT_EQ(requests[1].max_tokens, 4096u);
  ASSERT_TRUE(requests[1].tools.has_value());
  EXPECT_EQ(requests[1].tools->size(), 6u);
  const auto& system = std::get<std::vector<llm::SystemPart>>(*requests[1].system);
  EXPECT_EQ(system[0].text, "sessions: 1");
  ASSERT_EQ(requests[1].messages.size(), 3u);
  const auto& asked = std::get<llm::AssistantToolCalls>(requests[1].messages[1]);
  EXPECT_EQ(asked.text, "Let me look.");
  ASSERT_EQ(asked.calls.size(), 1u);
  EXPECT_EQ(asked.calls[0].name, "list_open_sessions");
  const auto& fed = std::get<llm::ToolOutcome>(requests[1].messages[2]);
  EXPECT_EQ(fed.call_id, "c1");
  EXPECT_EQ(fed.content, R"({"tool":"list_open_sessions","sessions":[]})");
  EXPECT_FALSE(fed.is_error);
}

TEST_F(AgentLoopTest, CallsOfOneRoundRunOneAtATimeInOrderAndFailuresAreFedBack) {
  auto in = input({{call("a", "read_scrollback", {{"session_id", "s1"}}),
                    call("b", "read_scrollback", {{"session_id", "s9"}}), call("c", "list_open_sessions", nullptr),
                    call("d", "ask_user", "not an object"), call("e", "nonsense", Json::object())},
                   {text("done")}});
  EXPECT_EQ(run(std::move(in)),
            (std::vector<std::string>{
                "begin:a:read_scrollback:1", "end:a:read_scrollback:1", "begin:b:read_scrollback:1",
                "end:b:error:session not found: s9:1", "begin:c:list_open_sessions:1", "end:c:list_open_sessions:1",
                "end:d:error:tool_call parse failed: tool input must be a JSON object, got string:1",
                "end:e:error:tool_call parse failed: unknown variant `nonsense`, expected one of `list_open_sessions`, "
                "`read_scrollback`, `propose_command`, `ask_user`, `propose_api_call`, `query_capture`:1",
                "round:1:0/0/0/0", "text:done", "done:end_turn:0/0/0/0"}));
  EXPECT_EQ(dispatcher->order(), (std::vector<std::string>{"read_scrollback", "read_scrollback", "list_open_sessions"}));
  EXPECT_FALSE(dispatcher->overlapped());
  const auto messages = provider->requests()[1].messages;
  ASSERT_EQ(messages.size(), 7u);
  EXPECT_EQ(std::get<llm::AssistantToolCalls>(messages[1]).calls.size(), 5u);
  EXPECT_FALSE(std::get<llm::AssistantToolCalls>(messages[1]).text.has_value());
  std::vector<std::string> ids;
  for (std::size_t i = 2; i < 7; ++i) ids.push_back(std::get<llm::ToolOutcome>(messages[i]).call_id);
  EXPECT_EQ(ids, (std::vector<std::string>{"a", "b", "c", "d", "e"}));
  EXPECT_TRUE(std::get<llm::ToolOutcome>(messages[3]).is_error);
  EXPECT_EQ(std::get<llm::ToolOutcome>(messages[3]).content, "session not found: s9");
}

TEST_F(AgentLoopTest, RoundAndCostLimits) {
  struct Case {
    const char* name;
    const char* model;
    llm::TokenUsage per_round;
    std::size_t requests;
    std::string last_two;
  };
  const Case cases[] = {
      {"fifty rounds of a local model",
       "ollama:qwen3",
       {1000000, 0, 0, 1000000},
       50,
       "round:50:50000000/0/0/50000000|done:checkpoint(50,0):50000000/0/0/50000000"},
      {"cost reached exactly",
       "claude-opus-4",
       {0, 0, 0, 200000},
       1,
       "round:1:0/0/0/200000|done:checkpoint(1,5000000):0/0/0/200000"},
      {"cost just below the limit",
       "claude-opus-4",
       {0, 0, 0, 199999},
       2,
       "round:2:0/0/0/399998|done:checkpoint(2,9999950):0/0/0/399998"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto events = run(input({{call("x", "list_open_sessions", nullptr), usage(c.per_round)}}, c.model));
    ASSERT_GE(events.size(), 2u);
    EXPECT_EQ(events[events.size() - 2] + "|" + events.back(), c.last_two);
    EXPECT_EQ(provider->requests().size(), c.requests);
  }
}

TEST_F(AgentLoopTest, OnlyTheLastUsageOfARoundCounts) {
  EXPECT_EQ(run(input({{usage({500, 0, 0, 0}), text("hi"), usage({500, 20, 30, 40})}})),
            (std::vector<std::string>{"text:hi", "done:end_turn:500/20/30/40"}));
}

TEST_F(AgentLoopTest, EmptyReplyEndsTheTurn) {
  EXPECT_EQ(run(input({{}})), (std::vector<std::string>{"done:end_turn:0/0/0/0"}));
}

TEST_F(AgentLoopTest, ProviderErrors) {
  struct Case {
    const char* name;
    Script script;
    std::string last;
  };
  const Case cases[] = {
      {"malformed stream",
       {text("par"), usage({7, 0, 0, 1}), error(llm::ProviderStreamError::malformed("bad json"))},
       "done:provider_error(provider returned malformed SSE: bad json):7/0/0/1"},
      {"stream closed early",
       {call("x", "list_open_sessions", nullptr), error(llm::ProviderStreamError::ended())},
       "done:provider_error(provider stream closed without Completed):0/0/0/0"},
      {"local model",
       {error(llm::ProviderStreamError::local("cannot reach Ollama at http://127.0.0.1:11434"))},
       "done:provider_error(local model error: cannot reach Ollama at http://127.0.0.1:11434):0/0/0/0"},
      {"context window",
       {error(llm::ProviderStreamError::context(9000, 8192))},
       "done:provider_error(" + llm::ProviderStreamError::context(9000, 8192).text() + "):0/0/0/0"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto events = run(input({c.script}));
    EXPECT_EQ(events.back(), c.last);
    EXPECT_TRUE(dispatcher->order().empty());
  }
}

TEST_F(AgentLoopTest, FailedOpenEndsWithTheProvidersText) {
  auto in = input({{}});
  in.provider = std::make_shared<llm::UnavailableProvider>("endpoint `lab` is no longer configured");
  EXPECT_EQ(run(std::move(in)),
            (std::vector<std::string>{
                "done:provider_error(local model error: endpoint `lab` is no longer configured):0/0/0/0"}));
}

TEST_F(AgentLoopTest, StallLimitCoversTheWholeReply) {
  struct Case {
    const char* name;
    Script script;
  };
  const Case cases[] = {{"silent provider", {text("thinking"), usage({5, 0, 0, 5}), k_stall}},
                        {"provider that keeps streaming", {usage({5, 0, 0, 5}), text("."), k_drip}}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto in = input({c.script});
    in.limits.stall_timeout = 60ms;
    const auto events = run(std::move(in));
    ASSERT_FALSE(events.empty());
    // The round's usage is not counted. The first text comes before any wait, so a
    // loaded machine cannot push it past the limit.
    EXPECT_EQ(events.back(), "done:stream_timeout:0/0/0/0");
    EXPECT_EQ(events.front().substr(0, 5), "text:");
  }
}

TEST_F(AgentLoopTest, CancellationWinsOverTheDeadlineAndStopsAStreamingReply) {
  cancel->cancel();
  auto in = input({{k_stall}});
  in.limits.stall_timeout = 0s;
  EXPECT_EQ(run(std::move(in)), (std::vector<std::string>{"done:user_aborted:0/0/0/0"}));
  EXPECT_EQ(provider->requests().size(), 1u);  // the opening itself is not cancelled

  auto fresh = std::make_shared<CancelSignal>();
  cancel = fresh;
  const auto events = run(input({{text("partial"), k_drip}}), [&](const AgentEvent&) { fresh->cancel(); });
  EXPECT_EQ(events.front(), "text:partial");
  EXPECT_EQ(events.back(), "done:user_aborted:0/0/0/0");
}

TEST_F(AgentLoopTest, CancellationAbandonsARunningTool) {
  auto in = input({{call("q", "ask_user", {{"question", "hang"}}), call("r", "list_open_sessions", nullptr)},
                   {text("never")}});
  dispatcher->on_hang = [this] { cancel->cancel(); };
  const auto events = run(std::move(in));
  EXPECT_EQ(events, (std::vector<std::string>{"begin:q:ask_user:1", "done:user_aborted:0/0/0/0"}));
  EXPECT_EQ(dispatcher->order(), (std::vector<std::string>{"ask_user"}));
  EXPECT_EQ(provider->requests().size(), 1u);
}

TEST_F(AgentLoopTest, TheTurnRunsOnWhenNobodyListens) {
  auto in = input(
      {{call("c1", "list_open_sessions", nullptr)}, {call("c2", "list_open_sessions", nullptr)}, {text("end")}});
  { auto dropped = start_agent_loop(rt.executor(), std::move(in)); }
  for (int i = 0; i < 500 && provider->requests().size() < 3; ++i) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(provider->requests().size(), 3u);
  EXPECT_EQ(dispatcher->order().size(), 2u);
}

}  // namespace
}  // namespace velmora::agent
