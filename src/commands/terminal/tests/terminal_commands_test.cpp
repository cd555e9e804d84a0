// The terminal session commands through the bridge, against echo sessions
// registered as a serial console and a local shell.

#include "velmora/commands/terminal/terminal_commands.hpp"

#include <condition_variable>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <boost/asio/io_context.hpp>

#include "velmora/bridge/testing/harness.hpp"
#include "velmora/commands/kernel/open_sessions.hpp"
#include "velmora/commands/kernel/terminals_state.hpp"
#include "velmora/core/base64.hpp"
#include "velmora/core/uuid.hpp"
#include "velmora/runtime/runtime.hpp"
#include "velmora/runtime/task.hpp"
#include "velmora/session/echo_session.hpp"
#include "velmora/testing/testing.hpp"

namespace velmora::commands {
namespace {

using Json = nlohmann::json;
using Reply = velmora::json::Reply;

// Runs the terminal commands end to end without a real device: a command goes through the
// harness's bridge, finds its session by id in a shared registry, and acts on an echo session that
// returns its input as output. A forwarder registered with each session turns that output into
// numbered events, which the tests compare with the scrollback and the replies. Sessions must be
// registered before a command can name them, and the harness's runtime has to be run for their
// events to show up. Later tests move the forwarder to a second runtime to stop it in mid-emit,
// and check which sessions the agent may list and read.
std::string text_of(const core::Scrollback& sb) {
  const auto bytes = sb.snapshot();
  return {bytes.begin(), bytes.end()};
}

// Starts every test with one console and one local session, both registered and open. The fixture
// keeps its own shared pointers to them, so tests can inspect a session behind the commands'
// backs, but those pointers also count as holders when a disconnect decides whether to close.
class TerminalCommandsTest : public ::testing::Test {
 protected:
  TerminalCommandsTest() {
    // The harness is given the same state object the fixture holds, so sessions added straight to
    // its registry are the ones the commands find. The session members already exist here, because
    // member initializers run before the constructor body.
    h.states().manage(terminals);
    register_terminal_commands(h.registry());
    console_id = add(session::TerminalKind::console, console,
                     inventory::DeviceVendor(inventory::DeviceVendor::Kind::junos));
    local_id = add(session::TerminalKind::local, local, {});
  }

  // Forwarders still running would hold the harness's runtime up.
  void TearDown() override {
    // Taking the entries out also empties the registry, so it no longer keeps any session alive
    // while the forwarders wind down.
    for (auto& [id, entry] : terminals->registry->try_take_all()) entry.forwarder.abort();
    h.run_ready();
  }

  // Registers a session as a connect flow would and returns the id it was given. A failed
  // registration returns an empty string, which then fails the id checks or gets "not found"
  // replies.
  std::string add(session::TerminalKind kind, const std::shared_ptr<session::EchoSession>& session,
                  inventory::DeviceVendor vendor) {
    session::TerminalEntry entry;
    entry.session = session;
    entry.kind = kind;
    entry.display_name = "USB serial";
    entry.vendor = std::move(vendor);
    // On the harness's runtime, where the forwarder then runs.
    auto task = runtime::spawn(h.runtime().get_executor(),
                               register_terminal_session(h.app().handle(), *terminals->registry, std::move(entry)));
    // The task advances only when this thread runs the harness's runtime, so it is pumped here.
    // The bound of 100 rounds turns a registration that never completes into a failed expectation
    // in place of an endless loop.
    for (int i = 0; i < 100 && !task.is_finished(); ++i) h.run_ready();
    EXPECT_TRUE(task.is_finished());
    std::string id;
    // The lambda is a named local because its coroutine reads the captured references through it;
    // it has to outlive the blocking call below.
    auto take = [&]() -> boost::asio::awaitable<void> {
      auto done = co_await task.join();
      if (done) id = *done;
    };
    runtime::block_on(take());
    return id;
  }

  Reply send(const std::string& id, const std::string& data_b64) {
    return h.call("send_input", {{"sessionId", id}, {"dataB64", data_b64}});
  }

  // Returns the events recorded for one session, in order of emission. Pending forwarder work is
  // run first, otherwise output just echoed could be missing from the result.
  std::vector<bridge::testing::RecordedEvent> events_of(const std::string& id) {
    h.run_ready();
    std::vector<bridge::testing::RecordedEvent> out;
    for (auto& e : h.events()) {
      // The colon after the id ends the match at the whole id while still accepting both the
      // output and the closed events.
      if (e.name.starts_with("pty:" + id + ":")) out.push_back(e);
    }
    return out;
  }

  // Declared first and therefore destroyed last, after the registry state and the sessions that
  // were used with it.
  bridge::testing::Harness h;
  std::shared_ptr<TerminalsState> terminals = std::make_shared<TerminalsState>();
  std::shared_ptr<session::EchoSession> console = std::make_shared<session::EchoSession>();
  std::shared_ptr<session::EchoSession> local = std::make_shared<session::EchoSession>();
  std::string console_id;
  std::string local_id;
};

TEST_F(TerminalCommandsTest, InputReachesEveryKindAndComesBackAsOutputEvents) {
  ASSERT_TRUE(core::is_uuid(console_id)) << console_id;
  ASSERT_NE(console_id, local_id);
  for (const auto& [id, session] : {std::pair{console_id, console}, std::pair{local_id, local}}) {
    SCOPED_TRACE(id);
    // One, two and three bytes: two, three and four characters, no padding.
    for (const char* bytes : {"a", "ab", "abc"}) {
      EXPECT_EQ(send(id, core::base64_encode_unpadded(bytes)), Reply::success("null"));
    }
    // An empty input succeeds but adds nothing to the scrollback and produces no event, which is
    // why only three events are expected below.
    EXPECT_EQ(send(id, ""), Reply::success("null")) << "an empty input is still handed on";
    EXPECT_EQ(text_of(*session->scrollback()), "aababc");
    // The "end" field is the running count of bytes sent, not the length of the chunk: 1, then
    // 1+2=3, then 3+3=6. It matches the six bytes in the scrollback.
    const std::vector<bridge::testing::RecordedEvent> want = {
        {"pty:" + id + ":output", R"({"session_id":")" + id + R"(","data_b64":"YQ","end":1})"},
        {"pty:" + id + ":output", R"({"session_id":")" + id + R"(","data_b64":"YWI","end":3})"},
        {"pty:" + id + ":output", R"({"session_id":")" + id + R"(","data_b64":"YWJj","end":6})"},
    };
    EXPECT_EQ(events_of(id), want);
  }
}

TEST_F(TerminalCommandsTest, BadIdsAndBadBase64AreAnsweredWithTheirTexts) {
  // One command with the exact reply it must give; the name only labels a failure. The replies are
  // compared as whole texts, so a change of wording in a command breaks the table.
  struct Case {
    const char* name;
    const char* command;
    Json args;
    Reply reply;
  };
  const Case cases[] = {
      {"send_input, unknown id",
       "send_input",
       {{"sessionId", "nope"}, {"dataB64", "YQ"}},
       Reply::rejection("session nope not found")},
      {"ids match exactly",
       "send_input",
       {{"sessionId", console_id.substr(1)}, {"dataB64", "YQ"}},
       Reply::rejection("session " + console_id.substr(1) + " not found")},
      {"resize_pty, unknown id",
       "resize_pty",
       {{"sessionId", "nope"}, {"cols", 80}, {"rows", 24}},
       Reply::rejection("session nope not found")},
      {"clear_scrollback, unknown id",
       "clear_scrollback",
       {{"sessionId", "nope"}},
       Reply::rejection("session nope not found")},
      {"disconnect_session, unknown id",
       "disconnect_session",
       {{"sessionId", "nope"}},
       Reply::rejection("session nope not found")},
      {"padding is refused on a live session",
       "send_input",
       {{"sessionId", local_id}, {"dataB64", "YQ=="}},
       Reply::rejection("invalid base64 input: Invalid padding")},
      {"the Base64 text is judged before the id",
       "send_input",
       {{"sessionId", "nope"}, {"dataB64", "Y Q"}},
       Reply::rejection("invalid base64 input: Invalid symbol 32, offset 1.")},
      {"a lone symbol",
       "send_input",
       {{"sessionId", local_id}, {"dataB64", "YWJjZ"}},
       Reply::rejection("invalid base64 input: Invalid input length.")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(h.call(c.command, c.args), c.reply);
  }
  // Two of the refused inputs name the live local session, so an empty scrollback shows that
  // decoding fails before anything is handed over, even for "YWJjZ", whose first four characters
  // are valid.
  EXPECT_EQ(local->scrollback()->len(), 0u) << "no refused input went through";
  // 70000 does not fit the 16-bit size (at most 65535). The command has to refuse it, since a
  // silent wrap would give 70000-65536=4464 columns.
  const Reply too_wide = h.call("resize_pty", {{"sessionId", local_id}, {"cols", 70000}, {"rows", 24}});
  EXPECT_FALSE(too_wide.ok);
  EXPECT_NE(too_wide.text.find("70000"), std::string::npos) << too_wide.text;
  // 80 by 24 is the size the echo session starts with, so the refused resize left it untouched.
  EXPECT_EQ(local->size(), (std::pair<std::uint16_t, std::uint16_t>{80, 24}));
}

TEST_F(TerminalCommandsTest, ResizeReachesLocalShellsOnlyAndClearEmptiesTheScrollback) {
  EXPECT_EQ(h.call("resize_pty", {{"sessionId", local_id}, {"cols", 0}, {"rows", 50}}), Reply::success("null"));
  EXPECT_EQ(local->size(), (std::pair<std::uint16_t, std::uint16_t>{0, 50})) << "zero is passed on unchanged";
  EXPECT_EQ(h.call("resize_pty", {{"sessionId", console_id}, {"cols", 132}, {"rows", 50}}), Reply::success("null"));
  EXPECT_EQ(console->size(), (std::pair<std::uint16_t, std::uint16_t>{80, 24})) << "a serial line has no size";

  ASSERT_EQ(send(local_id, core::base64_encode_unpadded("line\n")), Reply::success("null"));
  EXPECT_EQ(h.call("clear_scrollback", {{"sessionId", local_id}}), Reply::success("null"));
  // Both counts must drop: bytes and lines are reported separately, and the newline in the input
  // gave the line count something to lose.
  EXPECT_EQ(local->scrollback()->len(), 0u);
  EXPECT_EQ(local->scrollback()->line_count(), 0u);
  // Typing again shows that clearing leaves the session usable and that no old bytes come back in
  // front of the new ones.
  ASSERT_EQ(send(local_id, core::base64_encode_unpadded("new")), Reply::success("null"));
  EXPECT_EQ(text_of(*local->scrollback()), "new");
}

TEST_F(TerminalCommandsTest, ClosedSessionsSayTheyAreClosed) {
  // The two sessions end in different ways, one closed from this side and one by the far end, yet
  // input to either gets the same reply.
  console->close_now();
  local->end_remotely("remote closed the channel");
  for (const auto& id : {console_id, local_id}) {
    EXPECT_EQ(send(id, "YQ"), Reply::rejection("session is closed"));
  }
  EXPECT_EQ(h.call("resize_pty", {{"sessionId", local_id}, {"cols", 1}, {"rows", 1}}),
            Reply::rejection("session is closed"));
  // A resize of a console never gets as far as the session, so it succeeds even when the console
  // is closed.
  EXPECT_EQ(h.call("resize_pty", {{"sessionId", console_id}, {"cols", 1}, {"rows", 1}}), Reply::success("null"));
}

TEST_F(TerminalCommandsTest, DisconnectClosesTheLastHolderAndEmitsNoClosedEvent) {
  ASSERT_EQ(send(console_id, "YQ"), Reply::success("null"));
  auto state_of_local = local->subscribe_state();
  // The test's own references: the map's is no longer the last one.
  std::weak_ptr<session::EchoSession> console_watch = console;
  // Dropping the fixture's pointer leaves the registered side as the only holder of the console.
  // The weak pointer lets the test see it destroyed without keeping it alive.
  console.reset();

  EXPECT_EQ(h.call("disconnect_session", {{"sessionId", console_id}}), Reply::success("null"));
  EXPECT_TRUE(console_watch.expired()) << "the last reference went with the close";
  EXPECT_EQ(h.call("disconnect_session", {{"sessionId", console_id}}),
            Reply::rejection("session " + console_id + " not found"));
  EXPECT_EQ(send(console_id, "YQ"), Reply::rejection("session " + console_id + " not found"));

  // A session someone else still holds is left to that holder.
  EXPECT_EQ(h.call("disconnect_session", {{"sessionId", local_id}}), Reply::success("null"));
  EXPECT_EQ(local->status().state, session::SessionState::open);
  // Only the fixture's own pointer is left, so neither the registry nor the forwarder still holds
  // the session.
  EXPECT_EQ(local.use_count(), 1) << "the map let go of it";

  for (const auto& id : {console_id, local_id}) {
    for (const auto& e : events_of(id)) EXPECT_FALSE(e.name.ends_with(":closed")) << e.name;
  }
  EXPECT_EQ(h.call("list_open_sessions", Json::object()), Reply::success("[]"));
}

// An echo session whose forwarder runs on a runtime of its own (which runs
// while the harness's waits), and whose first output event is held in
// emitting until `go_on`.
class HeldEmitTest : public TerminalCommandsTest {
 protected:
  HeldEmitTest() {
    session::TerminalEntry entry;
    entry.session = held;
    entry.kind = session::TerminalKind::local;
    entry.display_name = "held";
    // This runtime does not depend on the harness being pumped, so a plain timed wait is enough
    // here, where the base fixture has to loop.
    auto registered = runtime::spawn(
        elsewhere.executor(), register_terminal_session(h.app().handle(), *terminals->registry, std::move(entry)));
    EXPECT_TRUE(registered.wait_for(std::chrono::seconds(10)));
    id = runtime::block_on(registered.join()).value_or("");
    // Runs on whichever thread emits the event and blocks it there. Once the flag is set, later
    // events are only counted and pass straight through.
    listener = h.app().events().listen("pty:" + id + ":output", [this](std::string_view) {
      std::unique_lock lock(mutex);
      ++emits;
      changed.notify_all();
      // Waiting releases the mutex, so the test can read the count and set the flag meanwhile. The
      // ten-second limit keeps a failing test from hanging the emitter for good.
      changed.wait_for(lock, std::chrono::seconds(10), [&] { return go_on; });
    });
  }
  // The order matters: a device thread may still be blocked in the listener, so it is released
  // before it is joined, and the listener is removed before the mutex and condition variable it
  // uses are destroyed.
  ~HeldEmitTest() override {
    go_on_now();
    if (device.joinable()) device.join();
    h.app().events().unlisten(listener);
  }

  // The far end prints `bytes` on a thread of its own; returns once the
  // first output event is being emitted.
  bool print_and_hold(std::string bytes) {
    device = std::jthread([this, bytes = std::move(bytes)] { EXPECT_TRUE(held->echo(bytes)); });
    std::unique_lock lock(mutex);
    // The predicate looks at the count, not just the wake-up, so an event emitted before this wait
    // began is still noticed. False means that nothing was emitted within ten seconds.
    return changed.wait_for(lock, std::chrono::seconds(10), [&] { return emits >= 1; });
  }
  void go_on_now() {
    {
      // The flag changes under the mutex so that a listener cannot test it, find it false and then
      // miss the notification before it sleeps.
      std::lock_guard lock(mutex);
      go_on = true;
    }
    changed.notify_all();
  }
  int emitted() {
    std::lock_guard lock(mutex);
    return emits;
  }

  runtime::Runtime elsewhere{2};
  std::shared_ptr<session::EchoSession> held = std::make_shared<session::EchoSession>();
  std::string id;
  std::jthread device;
  std::mutex mutex;
  std::condition_variable changed;
  int emits = 0;
  bool go_on = false;
  bridge::Events::ListenerId listener{};
};

// A disconnect while the session's output is being emitted, by the session's
// own thread or the forwarder's, waits for that emit: once the reply has
// come nothing of the forwarder runs, and what it emits into may go.
TEST_F(HeldEmitTest, DisconnectWaitsForTheForwarderStillEmitting) {
  ASSERT_TRUE(print_and_hold("flood"));
  // Starts the command without waiting for its reply; a blocking call here could not return while
  // the emit is still held.
  auto reply = h.start("disconnect_session", Json{{"sessionId", id}});
  h.run_ready();
  EXPECT_FALSE(reply->ready()) << "the disconnect was answered while its output was still being emitted";
  go_on_now();
  EXPECT_EQ(h.wait(reply), Reply::success("null"));
  device.join();
  // The fixture still holds the session, so it stays open and accepts output after the disconnect.
  // The unchanged count below shows that no forwarder is left to emit it.
  EXPECT_TRUE(held->echo("after"));
  EXPECT_EQ(emitted(), 1) << "output emitted after the disconnect was answered";
}

// A replay gives a page output the forwarder has not sent yet; a page that
// reports the replay's mark is not behind the chunks sent after it.
TEST_F(HeldEmitTest, APageThatDrewAReplayIsNotBehindTheChunksItAlreadyHas) {
  ASSERT_TRUE(print_and_hold("first"));
  // These wait behind the one being emitted.
  for (int i = 0; i < 8; ++i) ASSERT_TRUE(held->echo(std::string(1000, 'x')));
  const auto replay = h.call("terminal_replay", {{"sessionId", id}});
  ASSERT_TRUE(replay.ok) << replay.text;
  const auto end = Json::parse(replay.text)["end"].get<std::uint64_t>();
  // 5 bytes of "first" plus 8 chunks of 1000 make 8005. The replay covers them all, although only
  // the first chunk has reached the emit stage.
  ASSERT_EQ(end, 8005u);
  ASSERT_EQ(h.call("terminal_output_drawn", {{"sessionId", id}, {"pageId", "p"}, {"end", end}}), Reply::success("null"));
  go_on_now();
  // One event for "first" and one for each of the eight later chunks.
  ASSERT_TRUE(velmora::testing::eventually([&] { return emitted() == 9; }));
  const auto marks = terminals->registry->try_find(id).value().page_marks;
  ASSERT_NE(marks, nullptr);
  // The page reported 8005 before the later chunks were emitted, and the last of them also ends at
  // 8005, so nothing is outstanding. Counting those chunks as undrawn would leave it 8000 bytes
  // behind.
  EXPECT_EQ(marks->behind(), 0u);
}

TEST_F(TerminalCommandsTest, ARemoteCloseIsAnnouncedOnce) {
  ASSERT_EQ(send(local_id, core::base64_encode_unpadded("bye")), Reply::success("null"));
  local->end_remotely("remote closed the channel");
  std::vector<bridge::testing::RecordedEvent> seen;
  // The close travels through the forwarder, so it may take several rounds to appear. Each round
  // replaces the list, and the loop stops at two events or after 200 tries.
  for (int i = 0; i < 200 && seen.size() < 2; ++i) seen = events_of(local_id);
  const std::vector<bridge::testing::RecordedEvent> want = {
      {"pty:" + local_id + ":output", R"({"session_id":")" + local_id + R"(","data_b64":"Ynll","end":3})"},
      {"pty:" + local_id + ":closed", R"({"session_id":")" + local_id + R"(","reason":"remote closed the channel"})"},
  };
  EXPECT_EQ(seen, want);
}

// Two registered API sessions, as the API subsystem would list them.
class FakeApiSessions final : public ApiSessionSource {
 public:
  std::vector<session::SessionSummary> collect_api_listing() override {
    session::SessionSummary s;
    s.vendor = inventory::DeviceVendor(inventory::DeviceVendor::Kind::unifi);
    s.session_id = "api-1";
    s.device_id = "api-1";
    s.opened_at = "2026-01-01T00:00:00Z";
    s.api_endpoints = {{"GET", "/api/self"}};
    s.kind = session::SessionKind::api;
    return {s};
  }
  // Answers only for the id it lists; an empty result means that the id is not an API session.
  std::optional<session::ScrollbackRead> read(const std::string& id) override {
    if (id != "api-1") return std::nullopt;
    return session::ScrollbackRead{"GET /api/self -> 200\n", false, true};
  }
};

TEST_F(TerminalCommandsTest, TheAgentSeesConsolesAndApiSessionsButNoLocalShells) {
  ASSERT_EQ(send(console_id, core::base64_encode_unpadded("bad \xFF byte")), Reply::success("null"));
  ASSERT_EQ(send(local_id, "YQ"), Reply::success("null"));
  OpenSessionsSource source(terminals->registry, std::make_shared<FakeApiSessions>());

  const auto listed = source.list();
  // One console and one API session; the local shell has output too, but is left out.
  ASSERT_EQ(listed.size(), 2u);
  // Sorted by id, byte by byte, whatever the kind.
  const bool api_first = std::string("api-1") < console_id;
  // The console's id differs from run to run, so its place does too: an id starting with a digit
  // sorts before "api-1", one starting with "b" after it.
  const auto& api = listed[api_first ? 0 : 1];
  const auto& console_row = listed[api_first ? 1 : 0];
  EXPECT_EQ(api.kind, session::SessionKind::api);
  EXPECT_EQ(api.device_id, api.session_id);
  EXPECT_FALSE(api.scrollback_bytes.has_value());
  EXPECT_EQ(api.api_endpoints.size(), 1u);
  EXPECT_EQ(console_row.kind, session::SessionKind::console);
  EXPECT_EQ(console_row.session_id, console_id);
  EXPECT_EQ(console_row.device_id, "USB serial");
  EXPECT_EQ(console_row.vendor.text(), "junos");
  // "bad " is 4 bytes, the invalid byte 1 and " byte" 5, which makes 10. The text read below is 12
  // bytes long, because the invalid byte becomes the three-byte replacement character.
  EXPECT_EQ(console_row.scrollback_bytes, std::optional<std::size_t>(10)) << "raw bytes, not the decoded text";

  const auto read = source.read(console_id);
  ASSERT_TRUE(read.has_value());
  EXPECT_EQ(read->text, "bad \xEF\xBF\xBD byte");
  EXPECT_FALSE(read->from_api_session);
  const auto api_read = source.read("api-1");
  ASSERT_TRUE(api_read.has_value());
  EXPECT_TRUE(api_read->from_api_session);
  EXPECT_FALSE(source.read(local_id).has_value()) << "local shells are not offered to the agent";
  EXPECT_FALSE(source.read("nope").has_value());

  // A busy registry is skipped, not waited for: here it is held by a visit.
  std::size_t listed_while_busy = 0;
  bool read_while_busy = true;
  // The callback runs while the visit holds the registry, so the source is queried at exactly that
  // moment. Both results start at values that would fail the checks if the callback were never
  // called.
  runtime::block_on(terminals->registry->visit(session::TerminalKind::console, [&](const std::string&, const auto&) {
    listed_while_busy = source.list().size();
    read_while_busy = source.read(console_id).has_value();
  }));
  // The API row does not come from the registry, so it is still listed while the console is
  // skipped.
  EXPECT_EQ(listed_while_busy, 1u);
  EXPECT_FALSE(read_while_busy);
  EXPECT_EQ(source.list().size(), 2u);

  // An ended console stays registered for its tab, but the agent no longer sees it.
  console->end_remotely("cable unplugged");
  const auto after_end = source.list();
  ASSERT_EQ(after_end.size(), 1u);
  EXPECT_EQ(after_end[0].kind, session::SessionKind::api);

  // The API source is optional: with a null one and an empty registry, listing gives nothing and
  // reading finds nothing.
  OpenSessionsSource without_api(std::make_shared<session::TerminalRegistry>(), nullptr);
  EXPECT_TRUE(without_api.list().empty());
  EXPECT_FALSE(without_api.read("api-1").has_value());
}

}  // namespace
}  // namespace velmora::commands
