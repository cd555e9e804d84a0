// The chat commands through the bridge, with a scripted model behind a fake
// OpenAI-compatible server on loopback and device sessions on a real sshd:
// the request bodies the model received, the chat events, the transcript,
// the history files and the log are checked, and a secret the device prints
// appears in none of them.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "local_sessions_fixture.hpp"
#include <nlohmann/json.hpp>

#include <chrono>
#include <deque>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>
#include <vector>

#include "session_fixture.hpp"
#include "velmora/app/agent_ports.hpp"
#include "velmora/bridge/testing/harness.hpp"
#include "velmora/chat/approvals.hpp"
#include "velmora/chat/chat_state.hpp"
#include "velmora/commands/api/api_commands.hpp"
#include "velmora/commands/chat/agent_gate.hpp"
#include "velmora/commands/chat/chat_commands.hpp"
#include "velmora/commands/chat/chat_snippet.hpp"
#include "velmora/commands/kernel/api_trust_state.hpp"
#include "velmora/commands/kernel/cert_pins.hpp"
#include "velmora/commands/kernel/policy_tables.hpp"
#include "velmora/commands/kernel/secrets_state.hpp"
#include "velmora/commands/kernel/terminals_state.hpp"
#include "velmora/commands/pcap/pcap_commands.hpp"
#include "velmora/commands/terminal/terminal_commands.hpp"
#include "velmora/config/local_endpoints.hpp"
#include "velmora/core/base64.hpp"
#include "velmora/core/log.hpp"
#include "velmora/core/uuid.hpp"
#include "velmora/http/testing/fake_server.hpp"
#include "velmora/llm/budget.hpp"
#include "velmora/pcap/testing/capture_builder.hpp"
#include "velmora/policy/engine.hpp"
#include "velmora/runtime/blocking_pool.hpp"
#include "velmora/testing/testing.hpp"

namespace velmora::commands {
namespace {

namespace fs = std::filesystem;
using namespace velmora::ssh::testing;
using Json = nlohmann::json;
using Reply = velmora::json::Reply;
using http::testing::Exchange;
using http::testing::FakeHttpServer;

// The tests search for this string as a whole. A command typed into a shell must therefore not
// contain it in one piece, or the terminal's echo would match before the device has printed
// anything.
constexpr std::string_view k_secret = "TopSecret99";

// The pieces of a chat-completions stream.
std::string chunk(const Json& choice_delta, const char* finish = nullptr) {
  Json c{{"index", 0}, {"delta", choice_delta}};
  // `finish_reason` is left out of the chunks that carry content and appears only in the one that
  // ends the choice.
  if (finish != nullptr) c["finish_reason"] = finish;
  return "data: " + Json{{"id", "c"}, {"choices", Json::array({c})}}.dump() + "\n\n";
}
// Each piece becomes a delta of its own, so a reply of two pieces yields two text-delta events.
// The finish reason, the token usage and the end marker follow in that order.
std::string text_reply(const std::vector<std::string>& pieces) {
  std::string out;
  for (const auto& p : pieces) out += chunk({{"content", p}});
  out += chunk(Json::object(), "stop");
  // The usage travels in a chunk with an empty `choices` list. Its numbers come back in the
  // completed event: 50 as `input_uncached` and 5 as `output`.
  out += "data: " +
         Json{{"id", "c"}, {"choices", Json::array()}, {"usage", {{"prompt_tokens", 50}, {"completion_tokens", 5}}}}
             .dump() +
         "\n\n";
  return out + "data: [DONE]\n\n";
}
std::string call_reply(const std::string& id, const std::string& name, const Json& args) {
  // The arguments are dumped to a string first, because the chat-completions format carries them
  // as JSON text inside the JSON. No usage chunk is sent with a tool call.
  Json call{{"index", 0}, {"id", id}, {"type", "function"}, {"function", {{"name", name}, {"arguments", args.dump()}}}};
  return chunk({{"tool_calls", Json::array({call})}}) + chunk(Json::object(), "tool_calls") + "data: [DONE]\n\n";
}
std::string error_reply(const std::string& message) {
  // The failure is sent inside a stream that began with status 200, and no end marker follows it.
  return "data: " + Json{{"error", {{"message", message}}}}.dump() + "\n\n";
}

// The events of a turn of two tool calls and a two-piece answer.
const std::vector<std::string> k_two_tool_rounds{"tool-use-begin", "tool-use-end", "iteration",
                                                 "tool-use-begin", "tool-use-end", "iteration",
                                                 "text-delta",     "text-delta",   "completed"};

// A model that answers each request with the next scripted reply. A reply
// "hold:<sse>" sends <sse> and then keeps the stream open until the client
// goes away.
class ScriptedModel {
 public:
  ScriptedModel()
      : server_([this](Exchange& ex) {
          std::string reply;
          {
            // The lock covers just the taking of the reply. A held stream can last 20 s, and
            // `script` must be able to queue more replies meanwhile.
            std::lock_guard lock(mutex_);
            if (!replies_.empty()) {
              reply = std::move(replies_.front());
              replies_.pop_front();
            }
          }
          // A request beyond the script gets a 500, so an unexpected extra round shows up as a
          // provider error and does not hang. An empty scripted reply counts as none.
          if (reply.empty()) {
            ex.reply(500, "text/plain", "no scripted reply left");
            return;
          }
          const bool hold = reply.starts_with("hold:");
          // Removes the five characters of the "hold:" prefix; the rest is sent as it stands.
          if (hold) reply.erase(0, 5);
          ex.begin_chunked(200, "text/event-stream");
          ex.chunk(reply);
          if (hold) {
            // Becomes true if the client closes the stream within 20 s. The handler leaves without
            // ending the chunked body, so the client sees no regular end of the reply.
            closed_ = ex.wait_for_close(std::chrono::seconds(20));
            return;
          }
          ex.end_chunked();
        }) {}

  // Replies are appended, so those for a later turn queue behind any that are still unused.
  void script(std::vector<std::string> replies) {
    std::lock_guard lock(mutex_);
    for (auto& r : replies) replies_.push_back(std::move(r));
  }
  std::string base_url() const { return server_.url() + "/v1"; }
  // Returns the requests since the fixture was made, across turns and chats. Tests that run
  // several turns therefore index from the number of requests already seen.
  std::vector<Json> bodies() const {
    std::vector<Json> out;
    for (const auto& r : server_.requests()) out.push_back(Json::parse(r.body));
    return out;
  }
  // The raw bodies joined together, for searches that must not depend on where in a request a text
  // stands.
  std::string all_bodies() const {
    std::string out;
    for (const auto& r : server_.requests()) out += r.body;
    return out;
  }
  bool closed() const { return closed_; }

 private:
  std::mutex mutex_;
  std::deque<std::string> replies_;
  std::atomic<bool> closed_{false};
  // Declared last because its handler uses the mutex, the queue and the flag: they exist before
  // the server starts and outlive it.
  FakeHttpServer server_;
};

// The log file of this test program, written from the first test on.
const fs::path& log_folder() {
  // Static, so the tests in this program share one folder that stays until the program ends. It
  // must come before `installed`, whose initializer reads it.
  static velmora::testing::TempDir dir;
  static const bool installed = [] {
    core::FileLogSettings file;
    file.folder = dir.path();
    return core::init_logging(file).has_value();
  }();
  // The installation runs once, but its result is checked in each call, so a failure is reported
  // in each test that uses the log.
  EXPECT_TRUE(installed);
  return dir.path();
}

std::string log_text() {
  std::string out;
  // Reads whatever files the folder holds, without relying on their names. Text logged by earlier
  // tests of this program is included.
  for (const auto& e : fs::directory_iterator(log_folder())) out += velmora::testing::read_file(e.path());
  return out;
}

class NoFolderOpener final : public config::FolderOpener {
 public:
  // Reports success without opening anything, so the capture commands can be registered without
  // reaching a desktop.
  Result<void> open_folder(const fs::path&) override { return {}; }
};

class ChatCommandsTest : public ::testing::Test {
 protected:
  ChatCommandsTest() {
    // Called for its effect: logging must be installed before the application logs anything.
    log_folder();
    write_config(true);
    // The configuration is written first and then pointed to, and both happen before the state
    // that `start_app` makes.
    env_.set("VELMORA_CONFIG", (tmp_ / "config.toml").string());
    start_app();
  }

  // The forwarders emit through the harnesses in `h` and `retired_`. They are ended here because
  // members are destroyed only after this body.
  ~ChatCommandsTest() override { commands::testing::end_forwarders(*terminals->registry); }

  // Replaces the whole file. The history folder is the same in both variants, so a test can flip
  // the local models switch while the application runs.
  void write_config(bool local_models) {
    std::ofstream out(tmp_ / "config.toml");
    out << "[local_models]\nenabled = " << (local_models ? "true" : "false")
        << "\n\n[agent_chat]\npersist_history = true\n"
        << "history_dir = \"" << history_dir().string() << "\"\n";
  }
  fs::path history_dir() const { return tmp_ / "chats"; }

  // A fresh application over the same folders and the same sessions.
  void start_app() {
    // The open sessions' forwarders still emit through the old application.
    if (h) retired_.push_back(std::move(h));
    // A new harness starts with an empty event list, so helpers such as `completed` see nothing of
    // the turns before a restart.
    h = std::make_unique<bridge::testing::Harness>();
    llm::ResolverSources sources;
    sources.local_models_settings = [] { return llm::OllamaSettings{"http://127.0.0.1:9", "5m", 4096}; };
    // Evaluated when the endpoints are asked for, not when the application starts. That is why a
    // test can change `lab_window` afterwards. "lab" leads to the scripted model, "down" to a port
    // where nobody listens.
    sources.list_endpoints = [this] {
      return std::vector<llm::EndpointTarget>{
          {"lab", "Lab", llm::EndpointKind::openai_compat, model.base_url(), lab_window},
          {"down", "Down", llm::EndpointKind::openai_compat, "http://127.0.0.1:" + std::to_string(dead_port()) + "/v1",
           32768}};
    };
    // No own key and no endpoint token exist here, so the tests do not depend on the credentials
    // of the machine.
    sources.read_use_byok = [] { return false; };
    sources.read_byok_key = [](llm::ByokFamily) { return std::optional<core::SecretString>(); };
    sources.read_endpoint_token = [](std::string_view) { return std::optional<core::SecretString>(); };
    auto resolver = std::make_shared<const llm::ProviderResolver>(nullptr, std::move(sources));
    // The chats are made anew, so after a restart they can come only from the history files. The
    // terminals, policies, secrets, trust and captures are the fixture's own objects and carry
    // over.
    chats = std::make_shared<chat::ChatState>(chat_services(resolver, pool_));
    h->states().manage(chats);
    h->states().manage(terminals);
    h->states().manage(policies);
    h->states().manage(secrets);
    h->states().manage(trust);
    // These states, unlike the shared ones around them, start empty with each application.
    h->states().manage(std::make_shared<ConsoleState>());
    h->states().manage(std::make_shared<chat::ApprovalState>());
    h->states().manage(pcap);
    h->states().manage(std::make_shared<ApiState>());
    h->states().manage(std::make_shared<AgentPorts>(app::agent_ports()));
    register_pcap_commands(h->registry(), pool_, std::make_shared<NoFolderOpener>());
    register_terminal_commands(h->registry());
    register_chat_commands(h->registry());
    register_agent_gate_commands(h->registry());
  }

  static std::uint16_t dead_port() {
    static const std::uint16_t port = [] {
      // The server exists just long enough to be given a free port and is gone when the lambda
      // returns, so connecting to that port fails. Being static, the number stays the same for
      // later calls.
      FakeHttpServer gone([](Exchange&) {});
      return gone.port();
    }();
    return port;
  }

  // A shell on the sshd registered under `device`, with `text` typed into it.
  std::string open_device(const std::string& device, const std::string& text) {
    auto connection = server.connect();
    // Without a connection the id is empty. `scrollback_text` then finds no session, and the
    // caller's check on the scrollback fails.
    if (!connection) return {};
    // The captures live in the lambda object and not in the coroutine, so `work` must stay alive
    // until `run_on` has returned the result.
    auto work = [this, connection, device]() -> boost::asio::awaitable<std::string> {
      auto opened = co_await ssh::SshSession::open(*connection, "xterm-256color", 80, 24,
                                                   inventory::DeviceVendor(inventory::DeviceVendor::Kind::linux));
      if (!opened) co_return std::string();
      // The session is registered with the application of the moment but in the shared registry,
      // so it is still there after `start_app` runs again.
      auto id = co_await register_ssh_session(h->app().handle(), *terminals->registry, device, *opened, connection);
      co_return id;
    };
    const auto id = run_on(test_runtime(), work()).value_or("");
    // Typed only once the shell shows its prompt: input that arrives while it
    // starts can be dropped when it sets up the terminal.
    EXPECT_TRUE(!id.empty() && eventually([&] {
      const auto text = scrollback_text(id);
      // The prompt ends in "# " for root and in "$ " for other users; either shows that the shell
      // is waiting for input.
      return text.ends_with("# ") || text.ends_with("$ ");
    })) << (id.empty() ? std::string("no session") : scrollback_text(id));
    // The text goes through the same command the page uses, as base64. It is typed exactly as
    // given, so it needs its own line feed to run.
    EXPECT_EQ(h->call("send_input", {{"sessionId", id}, {"dataB64", core::base64_encode_unpadded(text)}}),
              Reply::success("null"));
    return id;
  }

  std::string scrollback_text(const std::string& id) {
    const auto found = terminals->registry->try_find(id);
    // An unknown id gives an empty text, which lets polling callers simply try again.
    if (!found) return {};
    const auto bytes = found->session->scrollback()->snapshot();
    return std::string(bytes.begin(), bytes.end());
  }
  bool scrollback_shows(const std::string& id, std::string_view text) {
    return eventually([&] { return scrollback_text(id).find(text) != std::string::npos; });
  }

  // Runs the harness's runtime until `done` holds (at most 30 s).
  template <class Pred>
  bool pump_until(Pred done) {
    // Two limits hold: 30 s and 20,000 passes. The passes sleep at least 2 ms each, 40 s in total,
    // so the deadline is reached first.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    for (int i = 0; i < 20'000 && std::chrono::steady_clock::now() < deadline; ++i) {
      // Work is run before the condition is tested, because conditions on events can become true
      // only through the harness's runtime.
      h->run_ready();
      if (done()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    // One last look, so that a condition met during the final sleep still counts.
    return done();
  }

  std::vector<bridge::testing::RecordedEvent> chat_events(const std::string& chat_id) const {
    std::vector<bridge::testing::RecordedEvent> out;
    for (auto& e : h->events()) {
      // The colon after the id belongs to the prefix, so an id that merely begins with this one
      // does not match.
      if (e.name.starts_with("chat:" + chat_id + ":")) out.push_back(e);
    }
    return out;
  }
  // The chat's event names without the "chat:<id>:" prefix, in order.
  std::vector<std::string> event_names(const std::string& chat_id) const {
    std::vector<std::string> names;
    // Cuts "chat:" (5 characters), the id and the colon after it: "chat:<id>:text-delta" becomes
    // "text-delta".
    for (const auto& e : chat_events(chat_id)) names.push_back(e.name.substr(5 + chat_id.size() + 1));
    return names;
  }
  // Joins the deltas in event order, across the turns of the chat in this harness.
  std::string streamed_text(const std::string& chat_id) const {
    std::string streamed;
    for (const auto& e : chat_events(chat_id)) {
      if (e.name.ends_with(":text-delta")) streamed += Json::parse(e.payload_json)["delta"].get<std::string>();
    }
    return streamed;
  }
  // Stays true once a turn has completed. For a second turn in the same chat and harness a test
  // has to count the completed events instead.
  bool completed(const std::string& chat_id) const {
    for (const auto& e : chat_events(chat_id)) {
      if (e.name.ends_with(":completed")) return true;
    }
    return false;
  }
  std::string new_chat(const std::string& model_id) {
    const Reply r = h->call("chat_create", {{"model", model_id}});
    EXPECT_TRUE(r.ok) << r.text;
    // The reply is a JSON string, so it is parsed to drop the quotes around the id.
    return Json::parse(r.text).get<std::string>();
  }
  Json messages(const std::string& chat_id) {
    const Reply r = h->call("chat_messages", {{"chatId", chat_id}});
    EXPECT_TRUE(r.ok) << r.text;
    return Json::parse(r.text);
  }
  // A successful reply means the message was accepted. The turn itself runs on while the harness
  // is pumped, and its outcome arrives as events.
  Reply send(const std::string& chat_id, const std::string& text) {
    return h->call("chat_send_message", {{"chatId", chat_id}, {"text", text}});
  }

  // Declared first and therefore destroyed last: the configuration, the history and the captures
  // lie in this folder.
  velmora::testing::TempDir tmp_;
  // Set before the application's state, which takes its folders when made.
  velmora::testing::EnvGuard env_{{"HOME", tmp_.path().string()},
                                  {"XDG_CONFIG_HOME", (tmp_.path() / ".config").string()}};
  runtime::BlockingPool pool_{2};
  ScriptedModel model;
  KeyedSshd server;
  std::shared_ptr<TerminalsState> terminals = std::make_shared<TerminalsState>();
  std::shared_ptr<PolicyState> policies = std::make_shared<PolicyState>();
  std::shared_ptr<SecretsState> secrets = std::make_shared<SecretsState>(nullptr);
  std::shared_ptr<ApiTrustState> trust = std::make_shared<ApiTrustState>();
  std::shared_ptr<PcapState> pcap = std::make_shared<PcapState>();
  // Replaced harnesses are kept, not destroyed, until the fixture ends. Like `h`, they are
  // declared after the pool, the model and the sshd, and so go before them.
  std::vector<std::unique_ptr<bridge::testing::Harness>> retired_;
  std::unique_ptr<bridge::testing::Harness> h;
  std::shared_ptr<chat::ChatState> chats;
  // Read each time the endpoints are listed, so a new value applies to the next message without a
  // restart.
  std::uint32_t lab_window = config::k_default_endpoint_context_length;
};

// The agent's instructions and tools as the program estimates them, read
// back from a chat-completions request the model received.
std::uint64_t estimated_tokens(const Json& body) {
  llm::TurnRequest request;
  std::vector<llm::SystemPart> system;
  // Assistant and tool messages are passed over, so the estimate matches a first request, which
  // holds just the instructions and the user's text.
  for (const auto& m : body["messages"]) {
    if (m["role"] == "system") {
      system.push_back({m["content"].get<std::string>()});
    } else if (m["role"] == "user") {
      request.messages.emplace_back(llm::UserMessage{m["content"].get<std::string>()});
    }
  }
  request.system = std::move(system);
  std::vector<llm::ToolDefinition> tools;
  for (const auto& t : body["tools"]) {
    const Json& f = t["function"];
    tools.push_back({f["name"].get<std::string>(), f["description"].get<std::string>(), f["parameters"]});
  }
  request.tools = std::move(tools);
  // Uses the program's own estimator on the rebuilt request, so the test has no counting rule of
  // its own to keep in step.
  return llm::estimate_request_tokens(request);
}

TEST_F(ChatCommandsTest, ScopedTurnReadsARealSessionStreamsItsAnswerAndSurvivesARestart) {
  // Only the device's output holds the secret whole; the typed line builds it.
  const auto r1 = open_device("lab-r1", "X=Top; echo snmp-server community ${X}Secret99 RO\n");
  // A second open session outside the scope; its name and id must not reach the model.
  const auto r2 = open_device("lab-r2", "echo other\n");
  // Without this wait the later searches could pass simply because the device had not printed the
  // secret yet.
  ASSERT_TRUE(scrollback_shows(r1, k_secret)) << scrollback_text(r1);

  const auto chat_id = new_chat("endpoint:lab/scripted");
  ASSERT_TRUE(core::is_uuid(chat_id)) << chat_id;
  // The device is named twice to show that a repeated id in the scope is accepted.
  ASSERT_EQ(h->call("chat_set_scope", {{"chatId", chat_id}, {"deviceIds", {"lab-r1", "lab-r1"}}}),
            Reply::success("null"));
  // Three replies for three requests: list the sessions, read one by the alias "s1" from that
  // list, then answer in two pieces.
  model.script({call_reply("call_1", "list_open_sessions", Json::object()),
                call_reply("call_2", "read_scrollback", {{"session_id", "s1"}, {"max_bytes", 4096}}),
                text_reply({"The community ", "is redacted."})});
  ASSERT_EQ(send(chat_id, "what community does lab-r1 use?"), Reply::success("null"));
  ASSERT_TRUE(pump_until([&] { return completed(chat_id); })) << model.all_bodies();

  const auto bodies = model.bodies();
  ASSERT_EQ(bodies.size(), 3u);
  // Every request: the model, the tools, the system prompt listing only the
  // scoped session under its alias, and the user's message.
  for (const auto& b : bodies) {
    EXPECT_EQ(b["model"], "scripted");
    EXPECT_EQ(b["tools"].size(), 6u);
    const std::string system = b["messages"][0]["content"];
    EXPECT_NE(system.find("## Open sessions"), std::string::npos);
    EXPECT_NE(system.find("- session_id: s1, device: lab-r1, vendor: linux, kind: ssh"), std::string::npos) << system;
    EXPECT_EQ(system.find("lab-r2"), std::string::npos);
    EXPECT_EQ(b["messages"][1]["content"], "what community does lab-r1 use?");
  }
  // The second request carries the result of the first call. That result is JSON text inside a
  // JSON body, which is why the quotes searched for are escaped.
  const std::string second = bodies[1].dump();
  EXPECT_NE(second.find(R"(\"session_id\":\"s1\",\"device_id\":\"lab-r1\")"), std::string::npos) << second;
  EXPECT_EQ(second.find(r2), std::string::npos);
  EXPECT_EQ(second.find(r1), std::string::npos) << "the model sees the alias, not the session id";
  // In the third request the messages are 0 system, 1 user, 2 first call, 3 its result, 4 second
  // call, 5 its result. Index 5 is what the model got for `read_scrollback`.
  const Json scrollback = Json::parse(bodies[2]["messages"][5]["content"].get<std::string>());
  const std::string text = scrollback["text"];
  EXPECT_TRUE(text.starts_with("<session id=\"s1\" device=\"lab-r1\">\n")) << text;
  // The line around the secret is kept, and just the value is replaced by a labelled placeholder.
  // What follows the "#" is not compared.
  EXPECT_NE(text.find("snmp-server community [REDACTED:snmp-community#"), std::string::npos) << text;
  EXPECT_EQ(model.all_bodies().find(k_secret), std::string::npos);

  // The events, in order.
  EXPECT_EQ(event_names(chat_id), k_two_tool_rounds);
  // The two deltas of the last reply, joined.
  EXPECT_EQ(streamed_text(chat_id), "The community is redacted.");
  const auto events = chat_events(chat_id);
  EXPECT_EQ(events[0].payload_json, R"({"id":"call_1","call":{"tool":"list_open_sessions"}})");
  // Index 4 is the end of the second tool call: begin, end and iteration of the first round take 0
  // to 2, and the second begins at 3.
  EXPECT_EQ(Json::parse(events[4].payload_json)["is_error"], false);
  EXPECT_EQ(
      events.back().payload_json,
      R"({"usage":{"input_uncached":50,"input_cache_write":0,"input_cache_read":0,"output":5},"stop_reason":"end_turn","rounds":0})");

  // The transcript: user, two tool rounds (input null), the answer.
  const Json transcript = messages(chat_id);
  // One user entry, one for each tool call, and one answer although it came in two pieces.
  ASSERT_EQ(transcript.size(), 4u) << transcript;
  EXPECT_EQ(transcript[0], (Json{{"role", "user"}, {"text", "what community does lab-r1 use?"}}));
  EXPECT_EQ(transcript[1]["name"], "list_open_sessions");
  EXPECT_EQ(transcript[2]["name"], "read_scrollback");
  EXPECT_TRUE(transcript[2]["input"].is_null());
  EXPECT_EQ(transcript[3], (Json{{"role", "assistant"}, {"text", "The community is redacted."}}));

  // The history file, then a new application on the same folders.
  const fs::path file = history_dir() / (chat_id + ".json");
  // The file can appear after the completed event, so the test pumps for it as well.
  ASSERT_TRUE(pump_until([&] { return fs::exists(file); }));
  const std::string saved = velmora::testing::read_file(file);
  EXPECT_EQ(saved.find(k_secret), std::string::npos) << saved;
  EXPECT_NE(saved.find("The community is redacted."), std::string::npos);

  // The sessions stay open in the shared registry while the chat has to be read back from its
  // file.
  start_app();
  const Reply listed = h->call("chat_list", Json::object());
  ASSERT_TRUE(listed.ok) << listed.text;
  EXPECT_EQ(Json::parse(listed.text), (Json::array({{{"chat_id", chat_id}, {"model", "endpoint:lab/scripted"}}})));
  const Json restored = messages(chat_id);
  ASSERT_EQ(restored.size(), 4u);
  EXPECT_EQ(restored[3], transcript[3]);
  EXPECT_EQ(restored.dump().find(k_secret), std::string::npos);

  // A scope of no device leaves the agent no session; the history of the
  // earlier turn goes with the new request.
  ASSERT_EQ(h->call("chat_set_scope", {{"chatId", chat_id}, {"deviceIds", Json::array()}}), Reply::success("null"));
  // This turn takes two requests, which together with the three of the first make the five
  // expected below.
  model.script({call_reply("call_3", "list_open_sessions", Json::object()), text_reply({"None open."})});
  ASSERT_EQ(send(chat_id, "again"), Reply::success("null"));
  ASSERT_TRUE(pump_until([&] { return completed(chat_id); }));
  const auto after = model.bodies();
  ASSERT_EQ(after.size(), 5u);
  // The fifth request holds both the new, empty session list and the text that stands for the tool
  // rounds before the restart.
  const std::string fifth = after[4].dump();
  EXPECT_NE(fifth.find(R"({\"tool\":\"list_open_sessions\",\"sessions\":[]})"), std::string::npos) << fifth;
  EXPECT_NE(fifth.find("[prior tool round]"), std::string::npos) << fifth;
  const std::string system = after[4]["messages"][0]["content"];
  EXPECT_NE(system.find("(no open sessions)"), std::string::npos);

  // Nothing of the secret in the request bodies, the history or the log.
  ASSERT_TRUE(pump_until([] { return log_text().find("agent loop complete") != std::string::npos; }));
  // The wait above has found a log line, so the search of the log below runs over text that was
  // really written.
  EXPECT_EQ(model.all_bodies().find(k_secret), std::string::npos);
  EXPECT_EQ(velmora::testing::read_file(file).find(k_secret), std::string::npos);
  EXPECT_EQ(log_text().find(k_secret), std::string::npos);
}

// The content of the tool message answering `call_id` in a request body.
Json tool_result(const Json& body, const std::string& call_id) {
  for (const auto& m : body["messages"]) {
    // The defaults make messages without a role or a call id pass over quietly instead of
    // throwing.
    if (m.value("role", "") == "tool" && m.value("tool_call_id", "") == call_id) {
      // An error's text is no JSON: the caller sees it as a string.
      const auto content = m["content"].get<std::string>();
      // Parsed without exceptions: broken JSON gives a discarded value, which the next line turns
      // back into plain text.
      const Json parsed = Json::parse(content, nullptr, false);
      return parsed.is_discarded() ? Json(content) : parsed;
    }
  }
  // JSON null when no message answers the call; the callers' `is_object` checks then fail with a
  // readable message.
  return nullptr;
}

TEST_F(ChatCommandsTest, ProposedCommandRunsOnTheDeviceOnlyOnceTheUserApprovesIt) {
  auto shipped = policy::load_shipped_policies(fs::path(VELMORA_SOURCE_DIR) / "policies");
  ASSERT_TRUE(shipped.has_value());
  // The tables are replaced in the shared policy state after the application has started, and the
  // gate decision checked below is taken with them.
  policies->tables = std::make_shared<const PolicyTables>(PolicyTables{
      std::make_shared<const policy::PolicyEngine>(std::move(*shipped)), {}});
  // The secret is in the file and not in the command, so it can reach the model only through the
  // device's output.
  std::ofstream(tmp_ / "approved.txt") << "snmp-server community " << k_secret << " RO\n";
  std::ofstream(tmp_ / "denied.txt") << "hostname lab-r1\n";
  // The shell is up once it has run a command; the typed line alone is echoed earlier.
  const auto r1 = open_device("lab-r1", "echo re''ady\n");
  // The shell drops the empty quote pair in the typed `re''ady`. The echoed line therefore does
  // not contain "ready", and a match means that the command really ran.
  ASSERT_TRUE(scrollback_shows(r1, "ready"));

  const struct {
    std::string verdict;
    std::string file;
    bool executed;
  } cases[] = {{"approve", "approved.txt", true}, {"deny", "denied.txt", false}};
  // Events and requests add up over both cases, so these counters mark where each case begins. The
  // first case expects 2 requests while waiting and 3 at the end, the second 5 and 6.
  std::size_t asked = 0;
  std::size_t sent = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.verdict);
    const auto chat_id = new_chat("endpoint:lab/scripted");
    ASSERT_EQ(h->call("chat_set_scope", {{"chatId", chat_id}, {"deviceIds", {"lab-r1"}}}), Reply::success("null"));
    const std::string command = "cat " + (tmp_ / c.file).string();
    // The model proposes the command under the alias it was given; the last reply is used only
    // after the user's verdict.
    model.script({call_reply("call_1", "list_open_sessions", Json::object()),
                  call_reply("call_2", "propose_command", {{"session_id", "s1"}, {"command", command}}),
                  text_reply({"Here ", "it is."})});
    ASSERT_EQ(send(chat_id, "show me the file"), Reply::success("null"));

    // The gate puts the command to the user and waits for the answer.
    const auto requests = [&] {
      // Collected afresh in each call, over both chats, because the harness keeps the events of
      // the whole test.
      std::vector<Json> out;
      for (const auto& e : h->events()) {
        if (e.name == "propose-command:request") out.push_back(Json::parse(e.payload_json));
      }
      return out;
    };
    ASSERT_TRUE(pump_until([&] { return requests().size() == asked + 1; })) << model.all_bodies();
    // Takes the newest request and moves the counter on, so the next case waits for one more.
    const Json request = requests()[asked++];
    EXPECT_EQ(request["chat_id"], chat_id);
    // The user's request names the real session, while the model knows it only as "s1".
    EXPECT_EQ(request["session_id"], r1);
    EXPECT_EQ(request["command"], command);
    EXPECT_EQ(request["gate_decision"], "allow");
    // Two requests so far: the one that led to the listing and the one that led to the proposal.
    // The third carries the result and must not leave before the verdict.
    EXPECT_EQ(model.bodies().size(), sent + 2) << "the model waits for the user";
    EXPECT_FALSE(completed(chat_id));
    ASSERT_EQ(h->call("respond_propose_command",
                      {{"args", {{"request_id", request["request_id"]}, {"verdict", {{"kind", c.verdict}}}}}}),
              Reply::success("null"));
    ASSERT_TRUE(pump_until([&] { return completed(chat_id); })) << model.all_bodies();

    const auto bodies = model.bodies();
    ASSERT_EQ(bodies.size(), sent + 3);
    // The third request of this case, which holds the result of the proposed command.
    const Json result = tool_result(bodies[sent + 2], "call_2");
    // Moved on only after the line above has used the old value.
    sent = bodies.size();
    ASSERT_TRUE(result.is_object()) << bodies.back().dump();
    // A denial is a regular tool result with `executed` false, so the model still gets to finish
    // its answer.
    EXPECT_EQ(result["executed"], c.executed) << result;
    const std::string output = result["output"];
    if (c.executed) {
      EXPECT_TRUE(output.starts_with("<session id=\"s1\" device=\"lab-r1\"")) << output;
      EXPECT_NE(output.find("snmp-server community [REDACTED:snmp-community#"), std::string::npos) << output;
      // Text for the model: the shell's control sequences stay in the scrollback.
      EXPECT_EQ(output.find('\x1b'), std::string::npos) << Json(output).dump();
      // Line ends are normalized for the model too, not just the escape sequences.
      EXPECT_EQ(output.find("\r\n"), std::string::npos) << Json(output).dump();
    } else {
      EXPECT_EQ(output, "user denied execution");
      // The file name of the approved case shows that a command which ran does leave its trace in
      // the scrollback. That gives the next check its meaning: the denied name is absent because
      // it was never typed.
      EXPECT_TRUE(scrollback_shows(r1, "approved.txt"));
      EXPECT_EQ(scrollback_text(r1).find(c.file), std::string::npos) << "the device got the command";
    }
    EXPECT_EQ(model.all_bodies().find(k_secret), std::string::npos);

    EXPECT_EQ(event_names(chat_id), k_two_tool_rounds);
    EXPECT_EQ(streamed_text(chat_id), "Here it is.");
  }
}

TEST_F(ChatCommandsTest, TheAgentReadsAControllerThroughItsApiSessionWithAndWithoutApproval) {
  // A controller with a self-signed certificate that answers every GET.
  const auto identity = http::testing::self_signed({"127.0.0.1"});
  FakeHttpServer controller(
      [](Exchange& e) {
        // An error status with a body, to show that the controller's refusal still counts as an
        // executed call.
        if (e.request().target.ends_with("/missing")) {
          e.reply(404, "text/plain", "no such resource");
          return;
        }
        // The controller repeats the cookie it received, so its answer holds a value that must be
        // removed before the model reads it.
        e.reply(200, "application/json",
                "{\"sites\":[\"lab\"],\"seen\":\"" + e.request().header("cookie").value_or("") + "\"}");
      },
      identity);
  // `start_app` sets up no inventory, so this test adds one and registers the API commands itself.
  auto inventory = std::make_shared<InventoryStore>(tmp_ / "velmora.toml", inventory::InventoryDocument{});
  h->states().manage(inventory);
  register_api_commands(h->registry());
  // The session is stored without authentication; the cookie is handed over separately below and
  // goes with the requests from there.
  const Json input = {{"id", "ctl"},
                      {"name", "Lab controller"},
                      {"vendor", "unifi"},
                      {"kind", "generic"},
                      {"base_url", controller.url() + "/api"},
                      {"auth", {{"scheme", "none"}}}};
  ASSERT_EQ(h->call("add_api_session", {{"input", input}}), Reply::success("null"));
  ASSERT_EQ(h->call("register_api_session",
                    {{"id", "ctl"}, {"endpoints", Json::array({Json::array({"Sites", "sites"})})}}),
            Reply::success("null"));
  // The certificate is self-signed, so its fingerprint is pinned for this session before the first
  // call.
  ASSERT_EQ(h->call("api_trust_cert", {{"id", "ctl"}, {"sha256Hex", format_sha256_hex(identity.fingerprint())}}),
            Reply::success("null"));
  const std::string cookie = "sid=cookie-value-1234";
  ASSERT_EQ(h->call("api_set_session_auth", {{"apiSessionId", "ctl"}, {"header", "Cookie"}, {"value", cookie}}),
            Reply::success("null"));

  const auto api_requests = [&] {
    std::vector<Json> out;
    for (const auto& e : h->events()) {
      if (e.name == "propose-api-call:request") out.push_back(Json::parse(e.payload_json));
    }
    return out;
  };
  // The cases vary three things: whether reads are approved in advance, the path, and the verdict.
  // The two cases with an empty verdict must finish without a question, one because it is approved
  // in advance and one because its path is refused.
  const struct {
    const char* name;
    bool auto_approve;
    std::string path;
    std::string verdict;  // empty: no question
    bool executed;
    std::string output;  // a part of the tool result
  } cases[] = {
      {"auto-approved", true, "sites", "", true, "lab"},
      {"approved", false, "missing", "approve", true, "no such resource"},
      {"denied", false, "sites", "deny", false, "user denied execution"},
      {"outside the base", true, "../admin", "", false, "path is outside this controller's read-only API surface"},
  };
  // Three running totals: requests to the model, questions to the user and calls that reached the
  // controller. After the four cases they stand at 12, 2 and 2.
  std::size_t sent = 0;
  std::size_t asked = 0;
  std::size_t answered = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto chat_id = new_chat("endpoint:lab/scripted");
    ASSERT_EQ(h->call("chat_set_scope", {{"chatId", chat_id}, {"deviceIds", {"ctl"}}}), Reply::success("null"));
    // The switch belongs to a chat, so each case sets it on its own new chat.
    ASSERT_EQ(h->call("chat_set_auto_approve_gets", {{"chatId", chat_id}, {"enabled", c.auto_approve}}),
              Reply::success("null"));
    model.script({call_reply("call_1", "list_open_sessions", Json::object()),
                  call_reply("call_2", "propose_api_call", {{"session_id", "s1"}, {"path", c.path}}),
                  text_reply({"Done."})});
    ASSERT_EQ(send(chat_id, "list the sites"), Reply::success("null"));
    if (!c.verdict.empty()) {
      ASSERT_TRUE(pump_until([&] { return api_requests().size() == asked + 1; })) << model.all_bodies();
      const Json request = api_requests()[asked++];
      EXPECT_EQ(request["session_id"], "ctl");
      EXPECT_EQ(request["path"], c.path);
      ASSERT_EQ(h->call("respond_propose_command",
                        {{"args", {{"request_id", request["request_id"]}, {"verdict", {{"kind", c.verdict}}}}}}),
                Reply::success("null"));
    }
    ASSERT_TRUE(pump_until([&] { return completed(chat_id); })) << model.all_bodies();
    // Also holds for the path outside the base: it is refused before the user would be asked.
    EXPECT_EQ(api_requests().size(), asked) << "an auto-approved GET asks nobody";
    const auto bodies = model.bodies();
    ASSERT_EQ(bodies.size(), sent + 3);
    const Json result = tool_result(bodies[sent + 2], "call_2");
    sent = bodies.size();
    ASSERT_TRUE(result.is_object()) << bodies.back().dump();
    EXPECT_EQ(result["executed"], c.executed) << result;
    EXPECT_NE(result["output"].get<std::string>().find(c.output), std::string::npos) << result;
    // Counts the 404 as well, since the call was made. The total goes 1, 2, 2, 2 over the four
    // cases.
    if (c.executed) ++answered;
    // A denied call and a path outside the base must not reach the controller at all.
    EXPECT_EQ(controller.requests().size(), answered);
  }
  // The captured cookie went with each call and is redacted from what the model read.
  for (const auto& r : controller.requests()) EXPECT_EQ(r.header("cookie"), cookie);
  // The controller put the cookie in its answer, so this fails if the redaction misses it.
  EXPECT_EQ(model.all_bodies().find("cookie-value-1234"), std::string::npos);
  const Reply history = h->call("api_session_history", {{"id", "ctl"}});
  // The history names the path as the model gave it, relative to the base, with the status. The
  // refused path left no entry.
  EXPECT_NE(history.text.find("> GET sites -> HTTP 200"), std::string::npos) << history.text;
  EXPECT_NE(history.text.find("> GET missing -> HTTP 404"), std::string::npos) << history.text;
  EXPECT_EQ(history.text.find("../admin"), std::string::npos) << history.text;

  // The agent reads the same history as the session's scrollback, under the alias it listed.
  const auto chat_id = new_chat("endpoint:lab/scripted");
  // Setting the scope to the one API session makes it "s1" in this chat too.
  ASSERT_EQ(h->call("chat_set_scope", {{"chatId", chat_id}, {"deviceIds", {"ctl"}}}), Reply::success("null"));
  model.script({call_reply("call_1", "list_open_sessions", Json::object()),
                call_reply("call_2", "read_scrollback", {{"session_id", "s1"}, {"max_bytes", 4096}}),
                text_reply({"Read."})});
  ASSERT_EQ(send(chat_id, "what did the controller answer?"), Reply::success("null"));
  ASSERT_TRUE(pump_until([&] { return completed(chat_id); })) << model.all_bodies();
  const auto bodies = model.bodies();
  ASSERT_EQ(bodies.size(), sent + 3);
  // The second request of this turn answers `call_1` and the third answers `call_2`.
  const Json listed = tool_result(bodies[sent + 1], "call_1");
  ASSERT_TRUE(listed.is_object()) << listed;
  ASSERT_EQ(listed["sessions"].size(), 1u) << listed;
  EXPECT_EQ(listed["sessions"][0]["kind"], "api");
  const Json read = tool_result(bodies[sent + 2], "call_2");
  ASSERT_TRUE(read.is_object()) << read;
  const std::string text = read.value("text", "");
  EXPECT_TRUE(text.starts_with("<session id=\"s1\" device=\"ctl\">")) << read;
  EXPECT_NE(text.find("> GET missing -> HTTP 404"), std::string::npos) << read;
  EXPECT_EQ(text.find("cookie-value-1234"), std::string::npos) << read;
}

TEST_F(ChatCommandsTest, AFirstMessageFitsTheWindowANewEndpointStartsWith) {
  // Every shipped vendor policy, as on a machine with the shipped policies.
  auto shipped = policy::load_shipped_policies(fs::path(VELMORA_SOURCE_DIR) / "policies");
  ASSERT_TRUE(shipped.has_value());
  // With the policies loaded, the measured request is the one a normal installation would send.
  policies->tables = std::make_shared<const PolicyTables>(PolicyTables{
      std::make_shared<const policy::PolicyEngine>(std::move(*shipped)), {}});
  const auto chat_id = new_chat("endpoint:lab/scripted");
  model.script({text_reply({"Hello."})});
  ASSERT_EQ(send(chat_id, "hello"), Reply::success("null"));
  ASSERT_TRUE(pump_until([&] { return completed(chat_id); }));
  EXPECT_EQ(streamed_text(chat_id), "Hello.");
  ASSERT_EQ(model.bodies().size(), 1u);
  const std::uint64_t estimate = estimated_tokens(model.bodies()[0]);
  // Puts the measured size into the test report, so its growth can be followed before the limit is
  // hit.
  RecordProperty("first_request_tokens", std::to_string(estimate));
  // The same budget the request is checked against: 90 % of the window less
  // the room kept for the reply. Half of it stays for the conversation.
  const std::uint64_t budget = std::uint64_t{lab_window} * 9 / 10 - llm::output_token_reserve(lab_window, std::nullopt);
  // Multiplying by 9 before dividing by 10 keeps the rounding small: a window of 8192 gives 73728
  // / 10 = 7372, from which the reply's reserve is then taken. Doubling the estimate checks that
  // the first request uses at most half of the budget.
  EXPECT_LE(2 * estimate, budget) << "first request ≈" << estimate << " tokens";

  // The window new endpoints used to start with cannot take that first message.
  lab_window = 8192;
  // No restart is needed, because the endpoint list reads `lab_window` when the message is sent.
  const auto small = new_chat("endpoint:lab/scripted");
  ASSERT_EQ(send(small, "hello"), Reply::success("null"));
  ASSERT_TRUE(pump_until([&] { return completed(small); }));
  const auto events = chat_events(small);
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(Json::parse(events[0].payload_json)["kind"], "local_context_overflow") << events[0].payload_json;
  // The count is still the one of the first chat: the size is checked before anything is sent.
  EXPECT_EQ(model.bodies().size(), 1u) << "the overflowing request never left";
}

TEST_F(ChatCommandsTest, TextAroundAFailedToolCallMakesOneAnswer) {
  const auto chat_id = new_chat("endpoint:lab/scripted");
  // The arguments are valid JSON, but `max_bytes` holds a word where a number belongs, so the call
  // fails when it is turned into a tool request.
  Json bad{{"index", 0},
           {"id", "call_bad"},
           {"type", "function"},
           {"function", {{"name", "read_scrollback"}, {"arguments", R"({"session_id":"s1","max_bytes":"all"})"}}}};
  // Text and the broken call arrive in one reply. The failure goes back to the model, which then
  // gets its second reply.
  model.script({chunk({{"content", "Let me look. "}}) + chunk({{"tool_calls", Json::array({bad})}}) +
                    chunk(Json::object(), "tool_calls") + "data: [DONE]\n\n",
                text_reply({"Done."})});
  ASSERT_EQ(send(chat_id, "look"), Reply::success("null"));
  ASSERT_TRUE(pump_until([&] { return completed(chat_id); }));
  const Json transcript = messages(chat_id);
  // User, failed call, answer. The text from before the call is not stored separately but joined
  // with the text after it.
  ASSERT_EQ(transcript.size(), 3u) << transcript;
  EXPECT_EQ(transcript[1]["role"], "tool_use");
  EXPECT_EQ(transcript[1]["id"], "call_bad");
  // The entry keeps the id of the call but shows "(error)" in place of the tool's name.
  EXPECT_EQ(transcript[1]["name"], "(error)");
  EXPECT_EQ(transcript[1]["is_error"], true);
  EXPECT_TRUE(transcript[1]["output"].get<std::string>().starts_with("tool_call parse failed: ")) << transcript[1];
  EXPECT_EQ(transcript[2], (Json{{"role", "assistant"}, {"text", "Let me look. Done."}}));
  std::vector<std::string> names;
  for (const auto& e : chat_events(chat_id)) names.push_back(e.name.substr(5 + chat_id.size() + 1));
  // The broken call never begins, so it has an end event without a begin.
  EXPECT_EQ(names, (std::vector<std::string>{"text-delta", "tool-use-end", "iteration", "text-delta", "completed"}));
}

// The text of the tool message answering `call_id` in a request body.
std::string tool_text(const Json& body, const std::string& call_id) {
  // Like `tool_result` but without parsing, for replies that are plain error texts. It gives an
  // empty string when no message answers the call.
  for (const auto& m : body["messages"]) {
    if (m.value("role", "") == "tool" && m.value("tool_call_id", "") == call_id) return m["content"];
  }
  return {};
}

// Two datagrams each way between two hosts, written by the capture builder.
void write_capture(const fs::path& path) {
  namespace pt = velmora::pcap::testing;
  pt::PcapWriter w;
  // Builds an IPv4 frame around a UDP datagram: 0x0800 is the EtherType of IPv4 and 17 the
  // protocol number of UDP.
  auto frame = [](std::string_view src, std::string_view dst, std::uint16_t sport, std::uint16_t dport) {
    return pt::ethernet(pt::mac("00:00:00:00:00:02"), pt::mac("00:00:00:00:00:01"), 0x0800,
                        pt::ipv4(src, dst, 17, pt::udp(sport, dport, pt::bytes_of("ping"))));
  };
  // Two datagrams go to port 514 and one comes back from it, so a filter on destination port 514
  // matches two of the three packets.
  w.add(frame("10.0.0.1", "10.0.0.2", 4000, 514), 10, 0);
  w.add(frame("10.0.0.2", "10.0.0.1", 514, 4000), 10, 100);
  w.add(frame("10.0.0.1", "10.0.0.2", 4000, 514), 11, 0);
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(w.bytes().data()), static_cast<std::streamsize>(w.bytes().size()));
}

TEST_F(ChatCommandsTest, TheAgentQueriesTheOpenCapturesAndIsToldWhichOneToName) {
  write_capture(tmp_ / "syslog.pcap");
  const Reply opened = h->call("pcap_open_file", {{"path", (tmp_ / "syslog.pcap").string()}});
  ASSERT_TRUE(opened.ok) << opened.text;
  const std::string first = Json::parse(opened.text)["capture_id"];

  const auto chat_id = new_chat("endpoint:lab/scripted");
  // The second query limits its rows to one although two packets match, so the result has to say
  // that more exist.
  model.script({call_reply("call_1", "query_capture", {{"query", {{"kind", "list"}}}}),
                call_reply("call_2", "query_capture",
                           {{"query", {{"kind", "packets"}, {"filter", "udp.dstport == 514"}, {"limit", 1}}}}),
                text_reply({"Two syslog packets."})});
  ASSERT_EQ(send(chat_id, "what is in the capture?"), Reply::success("null"));
  ASSERT_TRUE(pump_until([&] { return completed(chat_id); }));
  auto bodies = model.bodies();
  ASSERT_EQ(bodies.size(), 3u);
  const std::string system = bodies[0]["messages"][0]["content"];
  // The instructions name the open capture by id and file, so the model can refer to it without
  // asking first.
  EXPECT_NE(system.find(first), std::string::npos) << system;
  EXPECT_NE(system.find("syslog.pcap"), std::string::npos) << system;
  const Json listed = tool_result(bodies[1], "call_1");
  const std::string list_text = listed.dump();
  // The search runs over dumped JSON, where a line feed is written as a backslash and an "n";
  // hence the doubled backslash.
  EXPECT_NE(list_text.find("OPEN CAPTURES\\n  " + first + "  syslog.pcap  3 packets"), std::string::npos) << list_text;
  const std::string rows = tool_result(bodies[2], "call_2").dump();
  EXPECT_NE(rows.find("#      time              source"), std::string::npos) << rows;
  EXPECT_NE(rows.find("10.0.0.1 → 10.0.0.2"), std::string::npos) << rows;
  EXPECT_NE(rows.find("[showing 1 of 2 matching packets"), std::string::npos) << rows;

  // With a second capture open, a query that names none is told the choice;
  // one that names a capture not open is told so.
  const Reply second = h->call("pcap_open_file", {{"path", (tmp_ / "syslog.pcap").string()}});
  // Opening the same file again gives a second capture with its own id but the same name, so the
  // name alone cannot tell them apart.
  ASSERT_TRUE(second.ok) << second.text;
  const std::string other = Json::parse(second.text)["capture_id"];
  // Three queries that fail in different ways: no id while two captures are open, an id that is
  // not open, and a filter that stops after its operator.
  model.script({call_reply("call_3", "query_capture", {{"query", {{"kind", "overview"}}}}),
                call_reply("call_4", "query_capture", {{"capture_id", "nope"}, {"query", {{"kind", "findings"}}}}),
                call_reply("call_5", "query_capture",
                           {{"capture_id", other}, {"query", {{"kind", "packets"}, {"filter", "udp.port =="}}}}),
                text_reply({"Which one?"})});
  ASSERT_EQ(send(chat_id, "and now?"), Reply::success("null"));
  // The first turn has already completed, so `completed` would be true at once; the test waits for
  // the second completed event.
  ASSERT_TRUE(pump_until([&] {
    const auto names = event_names(chat_id);
    return std::count(names.begin(), names.end(), "completed") == 2;
  }));
  bodies = model.bodies();
  // Three requests of the first turn and four of this one. A failed query does not end the turn:
  // its text goes to the model and the loop continues.
  ASSERT_EQ(bodies.size(), 7u);
  // Index 3 opens this turn, so the answer to `call_3` is in 4, that to `call_4` in 5 and that to
  // `call_5` in 6.
  EXPECT_NE(tool_text(bodies[4], "call_3")
                .find("several captures are open — name one with capture_id: " + first + " (syslog.pcap), " + other +
                      " (syslog.pcap)"),
            std::string::npos)
      << tool_text(bodies[4], "call_3");
  EXPECT_NE(tool_text(bodies[5], "call_4").find("no capture is open with id `nope`"), std::string::npos)
      << tool_text(bodies[5], "call_4");
  EXPECT_NE(tool_text(bodies[6], "call_5").find("filter error: "), std::string::npos) << tool_text(bodies[6], "call_5");
}

TEST_F(ChatCommandsTest, CancelMidStreamEndsTheTurnWithoutCompletion) {
  const auto chat_id = new_chat("endpoint:lab/scripted");
  // The reply stops after one delta with the stream still open, which keeps the turn running until
  // it is cancelled.
  model.script({"hold:" + chunk({{"content", "partial "}})});
  ASSERT_EQ(send(chat_id, "long question"), Reply::success("null"));
  // Waiting for the delta makes sure that the cancel meets a turn in the middle of its stream.
  ASSERT_TRUE(pump_until([&] { return !chat_events(chat_id).empty(); }));
  EXPECT_EQ(h->call("chat_cancel", {{"chatId", chat_id}}), Reply::success("null"));
  EXPECT_TRUE(pump_until([&] { return model.closed(); }));
  // Gives late events a chance to show before they are counted.
  h->run_ready();
  const auto events = chat_events(chat_id);
  // Just the delta: a cancelled turn sends neither an error nor a completed event.
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].payload_json, R"({"delta":"partial "})");
  // The partial text was streamed to the page but is not kept in the transcript.
  EXPECT_EQ(messages(chat_id), (Json::array({{{"role", "user"}, {"text", "long question"}}})));
  // The cancel saved the history; the next turn runs normally.
  EXPECT_TRUE(fs::exists(history_dir() / (chat_id + ".json")));
  model.script({text_reply({"ok"})});
  ASSERT_EQ(send(chat_id, "again"), Reply::success("null"));
  // The cancelled turn left no completed event, so this waits for the new turn.
  ASSERT_TRUE(pump_until([&] { return completed(chat_id); }));
  EXPECT_EQ(Json::parse(chat_events(chat_id).back().payload_json)["stop_reason"], "end_turn");
}

TEST_F(ChatCommandsTest, ANewMessageReplacesARunningTurn) {
  const auto chat_id = new_chat("endpoint:lab/scripted");
  // The first reply keeps its turn open; the second is meant for the message that replaces it.
  model.script({"hold:" + chunk({{"content", "first "}}), text_reply({"second"})});
  ASSERT_EQ(send(chat_id, "one"), Reply::success("null"));
  ASSERT_TRUE(pump_until([&] { return !chat_events(chat_id).empty(); }));
  ASSERT_EQ(send(chat_id, "two"), Reply::success("null"));
  // The first turn never completes, so this event belongs to the second.
  ASSERT_TRUE(pump_until([&] { return completed(chat_id); }));
  // The earlier turn's loop stopped too: its stream to the model is closed.
  EXPECT_TRUE(pump_until([&] { return model.closed(); }));
  std::string streamed;
  for (const auto& e : chat_events(chat_id)) {
    if (e.name.ends_with(":text-delta")) streamed += Json::parse(e.payload_json)["delta"].get<std::string>();
  }
  // The page has received the text of both turns, in the order they ran.
  EXPECT_EQ(streamed, "first second");
  // The text of the replaced turn is dropped, but the user's message that started it stays.
  EXPECT_EQ(messages(chat_id), (Json::array({{{"role", "user"}, {"text", "one"}},
                                             {{"role", "user"}, {"text", "two"}},
                                             {{"role", "assistant"}, {"text", "second"}}})));
  // The second request carries both messages.
  const auto bodies = model.bodies();
  ASSERT_EQ(bodies.size(), 2u);
  // Index 0 holds the instructions, so the two user messages follow each other at 1 and 2.
  EXPECT_EQ(bodies[1]["messages"][1]["content"], "one");
  EXPECT_EQ(bodies[1]["messages"][2]["content"], "two");
}

TEST_F(ChatCommandsTest, ProviderFailuresEndTheTurnWithTheirCodeAndText) {
  // Each case pairs a failure with the code and the part of the text the page gets. The code
  // follows from the wording of the error: "status 502" makes it transient even though the text
  // also mentions authentication.
  struct Case {
    std::string model_id;
    std::string reply;  // empty: nothing is asked of the fake
    std::string kind;
    std::string message_part;
  } cases[] = {
      {"endpoint:lab/m", error_reply("Cloud rate limit hit: rate_limit_exceeded"), "rate_limited",
       "Rate limited \u2014 retrying in a moment is usually enough."},
      {"endpoint:lab/m", error_reply("status 502: provider_auth_error"), "provider_transient",
       "The AI provider had a brief hiccup \u2014 resend to continue."},
      {"endpoint:lab/m", error_reply("context window exceeded"), "local_context_overflow",
       "This conversation no longer fits the local model's context window."},
      {"endpoint:lab/m", error_reply("context truncation detected: 10 of 20"), "local_context_overflow",
       "raise the context size in Settings \u2192 Local models."},
      {"endpoint:down/m", "", "local_unreachable", "cannot reach the endpoint at http://127.0.0.1:"},
      {"endpoint:gone/m", "", "other", "endpoint `gone` is no longer configured"},
      {"endpoint:lab/m", error_reply("model crashed"), "other", "endpoint error: {\"message\":\"model crashed\"}"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.kind + " " + c.reply);
    const auto chat_id = new_chat(c.model_id);
    // The two cases without a reply never reach the fake: "down" has a dead port and "gone" is not
    // in the endpoint list.
    if (!c.reply.empty()) model.script({c.reply});
    ASSERT_EQ(send(chat_id, "hi"), Reply::success("null"));
    ASSERT_TRUE(pump_until([&] { return completed(chat_id); }));
    const auto events = chat_events(chat_id);
    // The error comes first, then a completed event with its own stop reason, so a page waiting
    // for completion is released after a failure too.
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].name, "chat:" + chat_id + ":error");
    const Json notice = Json::parse(events[0].payload_json);
    EXPECT_EQ(notice["kind"], c.kind);
    EXPECT_NE(notice["message"].get<std::string>().find(c.message_part), std::string::npos) << notice;
    EXPECT_EQ(Json::parse(events[1].payload_json)["stop_reason"], "provider_error");
    // The user's message stays in the transcript, and the failure adds no entry.
    EXPECT_EQ(messages(chat_id).size(), 1u);
  }
}

TEST_F(ChatCommandsTest, SettingsOfAChatAndUnknownChats) {
  const auto a = new_chat("endpoint:lab/one");
  const auto b = new_chat("endpoint:lab/one");
  EXPECT_NE(a, b);
  // Unlike a sent message, this change is in the history file when the command returns, so the
  // file is read without pumping.
  ASSERT_EQ(h->call("chat_set_model", {{"chatId", a}, {"model", "endpoint:lab/two"}}), Reply::success("null"));
  // The history carries the new model at once.
  const std::string saved = velmora::testing::read_file(history_dir() / (a + ".json"));
  EXPECT_NE(saved.find(R"("model":"endpoint:lab/two")"), std::string::npos) << saved;
  EXPECT_EQ(h->call("chat_set_auto_approve_gets", {{"chatId", a}, {"enabled", true}}), Reply::success("null"));
  EXPECT_TRUE(chats->chats.at(a).auto_approve_gets->load());
  // Leaving out `deviceIds` removes the scope altogether. An empty list is different: it sets a
  // scope that contains no device.
  EXPECT_EQ(h->call("chat_set_scope", {{"chatId", a}}), Reply::success("null"));
  EXPECT_FALSE(chats->chats.at(a).scope->get().has_value());

  const Reply listed = h->call("chat_list", Json::object());
  ASSERT_TRUE(listed.ok);
  const Json list = Json::parse(listed.text);
  ASSERT_EQ(list.size(), 2u);
  // Looks at the id of each row because the order of the list is not part of the check.
  for (const auto& row : list) EXPECT_EQ(row["model"], row["chat_id"] == a ? "endpoint:lab/two" : "endpoint:lab/one");

  // A well-formed id that belongs to no chat, so the rejection comes from the lookup and not from
  // the format.
  const std::string unknown = "0f8fad5b-d9cb-469f-a165-70867728950e";
  const std::pair<const char*, Json> calls[] = {
      {"chat_messages", {{"chatId", unknown}}},
      {"chat_set_model", {{"chatId", unknown}, {"model", "x"}}},
      {"chat_set_scope", {{"chatId", unknown}, {"deviceIds", Json::array()}}},
      {"chat_set_auto_approve_gets", {{"chatId", unknown}, {"enabled", true}}},
      {"chat_cancel", {{"chatId", unknown}}},
      {"chat_send_message", {{"chatId", unknown}, {"text", "hi"}}},
  };
  // The same arguments would suit an existing chat, so the rejection has just the unknown id as
  // its cause.
  for (const auto& [name, args] : calls) {
    SCOPED_TRACE(name);
    EXPECT_EQ(h->call(name, args), Reply::rejection("chat not found"));
  }
  // None of the calls created a chat for the unknown id.
  EXPECT_EQ(chats->chats.size(), 2u);

  // Destroying deletes the history file; an unknown id answers null.
  EXPECT_EQ(h->call("chat_destroy", {{"chatId", a}}), Reply::success("null"));
  EXPECT_FALSE(fs::exists(history_dir() / (a + ".json")));
  EXPECT_EQ(h->call("chat_destroy", {{"chatId", unknown}}), Reply::success("null"));
  EXPECT_EQ(h->call("chat_messages", {{"chatId", a}}), Reply::rejection("chat not found"));
}

TEST_F(ChatCommandsTest, LocalModelsSwitchedOffRefuseTheMessage) {
  // The file changes after the application has started, so the refusal shows that the switch is
  // read when a message is sent.
  write_config(false);
  const auto chat_id = new_chat("ollama:llama3");
  EXPECT_EQ(send(chat_id, "hi"),
            Reply::rejection("Local models are turned off \u2014 enable them in Settings \u2192 Local models."));
  // The refusal comes before the message is stored, so the user can send it again without a
  // duplicate.
  EXPECT_EQ(messages(chat_id), Json::array());
  EXPECT_TRUE(chat_events(chat_id).empty());
}

TEST_F(ChatCommandsTest, DestroyDuringATurnStopsItsEventsAndItsLoop) {
  const auto chat_id = new_chat("endpoint:lab/scripted");
  model.script({"hold:" + chunk({{"content", "partial "}})});
  ASSERT_EQ(send(chat_id, "long question"), Reply::success("null"));
  // The turn must be streaming before the chat is destroyed, or there would be no loop to stop.
  ASSERT_TRUE(pump_until([&] { return !chat_events(chat_id).empty(); }));
  EXPECT_EQ(h->call("chat_destroy", {{"chatId", chat_id}}), Reply::success("null"));
  // The loop stops too: its stream to the model is closed.
  EXPECT_TRUE(pump_until([&] { return model.closed(); }));
  h->run_ready();
  // The delta from before the destruction is the last event of this chat.
  EXPECT_EQ(chat_events(chat_id).size(), 1u);
  // Checked after the loop has ended, so the stopped turn has not written the file again.
  EXPECT_FALSE(fs::exists(history_dir() / (chat_id + ".json")));
}

}  // namespace
}  // namespace velmora::commands

namespace velmora::commands {
namespace {

// The save dialog as the user works it: every question is recorded and
// answered with the scripted answer, or dropped unanswered.
class ScriptedDialog final : public SaveFileDialog {
 public:
  bool available() const override { return window; }
  // Answers before it returns. If no answer is scripted, `done` is destroyed without being called,
  // and the command has to report that as a dialog that could not be opened.
  void ask(fs::path start_folder, std::string proposed_name,
           std::move_only_function<void(SaveDialogAnswer)> done) override {
    asked.push_back({std::move(start_folder), std::move(proposed_name)});
    if (answer) done(*answer);
  }
  std::vector<std::pair<fs::path, std::string>> asked;
  // Two layers: the outer optional says whether the dialog answers at all, while the answer itself
  // holds a path, nothing, or an error text.
  std::optional<SaveDialogAnswer> answer;  // none: the dialog cannot be shown
  bool window = true;
};

TEST(ChatSnippetCommand, SavesWhereTheUserPicksAfterTheChecks) {
  velmora::testing::TempDir tmp;
  velmora::testing::EnvGuard env;
  // An empty configuration file, so that the later checks can tell whether a save has touched it.
  std::ofstream(tmp / "config.toml") << "";
  const fs::path folder = tmp / "snips" / "deep";
  env.set("VELMORA_CONFIG", (tmp / "config.toml").string())
      .set("HOME", tmp.path().string())
      .set("VELMORA_AGENT_CHAT_SAVE_TO_FILE", "1")
      .set("VELMORA_AGENT_CHAT_SAVE_DIR", folder.string());
  bridge::testing::Harness h;
  auto dialog = std::make_shared<ScriptedDialog>();
  h.states().manage(std::make_shared<SaveDialogState>(SaveDialogState{dialog}));
  register_chat_snippet_command(h.registry());
  auto save = [&](const std::string& contents, const std::string& name) {
    return h.call("save_chat_snippet", {{"contents", contents}, {"suggestedName", name}});
  };

  // The folder "picked" does not exist yet; the save has to create it.
  const fs::path target = tmp / "picked" / "show.txt";
  dialog->answer = SaveDialogAnswer(target);
  // The suggested name contains folders and is not passed on. The dialog is offered "snippet.txt",
  // and the reply is the chosen path as a JSON string.
  EXPECT_EQ(save("show version\n", "../../etc/con.txt"), Reply::success(Json(target.string()).dump()));
  ASSERT_EQ(dialog->asked.size(), 1u);
  EXPECT_EQ(dialog->asked[0], (std::pair<fs::path, std::string>{folder, "snippet.txt"}));
  EXPECT_TRUE(fs::is_directory(folder));
  // The missing start folder was created for its owner alone. The mask limits the comparison to
  // the permission bits and leaves out the special ones.
  EXPECT_EQ(fs::status(folder).permissions() & fs::perms::all, fs::perms::owner_all);
  EXPECT_EQ(velmora::testing::read_file(target), "show version\n");
  // The saved file can be read and written by its owner and by nobody else.
  EXPECT_EQ(fs::status(target).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);

  // A block of exactly 4 MiB is offered, one byte more is refused unasked.
  EXPECT_TRUE(save(std::string(4194304, 'x'), "big.txt").ok);
  // 4 MiB is 4 × 1024 × 1024 = 4194304 bytes, so this is the first size over the limit.
  EXPECT_EQ(save(std::string(4194305, 'x'), "big.txt"),
            Reply::rejection("This code block is too large to save (4 MiB limit)."));
  // The first save and the one at the limit asked; the oversized one did not. The save at the
  // limit also replaced the file written before, since the scripted answer was still the same
  // path.
  EXPECT_EQ(dialog->asked.size(), 2u);

  // An answer without a path is the user's own choice and gives null, not an error. An unusable
  // place and a dialog that never answers are both rejections.
  const struct {
    std::optional<SaveDialogAnswer> answer;
    Reply reply;
  } outcomes[] = {
      {SaveDialogAnswer(), Reply::success("null")},
      {SaveDialogAnswer(std::unexpected(std::string("not a local file: sftp://host/x"))),
       Reply::rejection("unusable save location: not a local file: sftp://host/x")},
      {std::nullopt, Reply::rejection("couldn't open the save dialog")},
  };
  for (const auto& o : outcomes) {
    SCOPED_TRACE(o.reply.text);
    dialog->answer = o.answer;
    EXPECT_EQ(save("x", "a.txt"), o.reply);
  }

  // The program's own files are no place for a snippet, whatever the dialog answers.
  fs::create_symlink(tmp / "config.toml", tmp / "link.txt");
  // The second path is a symlink to the settings file, so comparing the chosen path by its name
  // would not be enough.
  for (const fs::path& own : {tmp / "config.toml", tmp / "link.txt"}) {
    SCOPED_TRACE(own.string());
    dialog->answer = SaveDialogAnswer(own);
    const Reply refused = save("x", "a.txt");
    EXPECT_FALSE(refused.ok);
    EXPECT_NE(refused.text.find("it is the program's own settings file"), std::string::npos) << refused.text;
    // Read through its real path both times, so a write through the link would show here.
    EXPECT_EQ(velmora::testing::read_file(tmp / "config.toml"), "");
  }

  // Changed after the command was registered, so the switch is read at each call.
  env.set("VELMORA_AGENT_CHAT_SAVE_TO_FILE", "0");
  const auto asked = dialog->asked.size();
  EXPECT_EQ(save("", "a.txt"),
            Reply::rejection("Saving chat code blocks is turned off \u2014 enable it in Settings \u2192 Agent Chat."));
  // The switch is checked before the dialog, so the user is not asked for a place that would not
  // be used.
  EXPECT_EQ(dialog->asked.size(), asked);
}

// Without the program's window the page sends the path the user typed; the
// dialog is never asked, and the same checks and guard apply.
TEST(ChatSnippetCommand, SavesToTheTypedPathWithoutAWindow) {
  velmora::testing::TempDir tmp;
  velmora::testing::EnvGuard env;
  std::ofstream(tmp / "config.toml") << "";
  const fs::path folder = tmp / "snips";
  env.set("VELMORA_CONFIG", (tmp / "config.toml").string())
      .set("HOME", tmp.path().string())
      .set("VELMORA_AGENT_CHAT_SAVE_TO_FILE", "1")
      .set("VELMORA_AGENT_CHAT_SAVE_DIR", folder.string())
      .set("VELMORA_USER_POLICIES", (tmp / "policies").string());
  // Opening a pipe for writing waits until someone reads from it, so the command must refuse it
  // before it opens the file.
  ASSERT_EQ(::mkfifo((tmp / "pipe").c_str(), 0600), 0);
  bridge::testing::Harness h;
  auto dialog = std::make_shared<ScriptedDialog>();
  dialog->window = false;
  // An answer is prepared although none is wanted: if the dialog were asked after all, "never.txt"
  // would appear and the test would fail.
  dialog->answer = SaveDialogAnswer(tmp / "never.txt");
  h.states().manage(std::make_shared<SaveDialogState>(SaveDialogState{dialog}));
  register_chat_snippet_command(h.registry());
  auto save = [&](const std::string& contents, std::optional<fs::path> destination) {
    Json args = {{"contents", contents}, {"suggestedName", "a.txt"}};
    // Without a destination the field is left out completely, which is different from an empty
    // path.
    if (destination) args["destination"] = destination->string();
    return h.call("save_chat_snippet", args);
  };

  // The folder does not exist before this save, which shows that a typed path gets its missing
  // folder too.
  const fs::path typed = folder / "show.txt";
  EXPECT_EQ(save("show version\n", typed), Reply::success(Json(typed.string()).dump()));
  EXPECT_EQ(velmora::testing::read_file(typed), "show version\n");

  // One case for each reason to refuse: no path given, the settings file, something other than a
  // regular file, the policy folder, and too much text.
  const struct {
    std::string contents;
    std::optional<fs::path> destination;
    std::string refusal;
  } refused[] = {
      {"x", std::nullopt, "The save dialog needs Velmora's window; give the file's path instead."},
      {"x", tmp / "config.toml", "it is the program's own settings file"},
      {"x", tmp / "pipe", "it is not a regular file"},
      {"x", tmp / "policies" / "lab.yaml", "it is inside the program's own user policy folder"},
      {std::string(4194305, 'x'), tmp / "big.txt", "This code block is too large to save (4 MiB limit)."},
  };
  for (const auto& r : refused) {
    SCOPED_TRACE(r.refusal);
    const Reply reply = save(r.contents, r.destination);
    EXPECT_FALSE(reply.ok);
    EXPECT_NE(reply.text.find(r.refusal), std::string::npos) << reply.text;
  }
  // Also covers the successful save at the start: with a typed path the dialog plays no part.
  EXPECT_TRUE(dialog->asked.empty());
  EXPECT_EQ(velmora::testing::read_file(tmp / "config.toml"), "");
  // The size is checked before the file is created, so the refusal leaves no empty or shortened
  // file.
  EXPECT_FALSE(fs::exists(tmp / "big.txt"));
  EXPECT_FALSE(fs::exists(tmp / "never.txt"));
  EXPECT_TRUE(fs::is_fifo(tmp / "pipe"));
  // The refused path lies in a folder that does not exist, and the check must not create it on the
  // way.
  EXPECT_FALSE(fs::exists(tmp / "policies"));
}

}  // namespace
}  // namespace velmora::commands
