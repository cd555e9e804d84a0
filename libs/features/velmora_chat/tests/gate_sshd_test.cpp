// The policy gate against terminal sessions on a real sshd. Each session runs
// a small device program that appends every line it receives to a record
// file before running it, so the record shows exactly what reached the
// device.

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>

#include "session_fixture.hpp"
#include "support.hpp"
#include "velmora/chat/gated_dispatcher.hpp"
#include "velmora/policy/check.hpp"
#include "velmora/policy/engine.hpp"
#include "velmora/session/terminal_registry.hpp"

namespace velmora::chat {
namespace {

namespace asio = boost::asio;
namespace fs = std::filesystem;
using namespace velmora::ssh::testing;
using inventory::DeviceVendor;

// The device really holds this string in config.txt, so a test that prints the file can check that
// the gate's output no longer contains it.
constexpr std::string_view k_seeded_secret = "Xq7SeededCommunity";

// The open SSH sessions of the registry, as the application lists them.
class RegistrySessions final : public agent::ScrollbackSource {
 public:
  explicit RegistrySessions(std::shared_ptr<session::TerminalRegistry> registry) : registry_(std::move(registry)) {}
  std::vector<agent::OpenSessionEntry> list() const override {
    std::vector<agent::OpenSessionEntry> out;
    // The filter limits both the list and the reads below to SSH terminals, matching the kinds
    // given to the command runner in gate().
    for (auto& s : registry_->try_list({session::TerminalKind::ssh})) {
      agent::OpenSessionEntry e;
      e.session_id = s.session_id;
      e.device_id = s.device_id;
      e.vendor = s.vendor;
      e.opened_at = s.opened_at;
      out.push_back(std::move(e));
    }
    return out;
  }
  std::optional<agent::ScrollbackRead> read(std::string_view id) const override {
    auto read = registry_->try_read(std::string(id), {session::TerminalKind::ssh});
    if (!read) return std::nullopt;
    return agent::ScrollbackRead{read->text, read->at_capacity, read->from_api_session};
  }

 private:
  std::shared_ptr<session::TerminalRegistry> registry_;
};

// Runs scripted devices over one SSH connection and builds gates around them. A test opens
// devices, queues verdicts, then proposes commands. Each gate from gate() shares the registry,
// approvals, aliases, scope and always-allow lists below, so state left by one gate is seen by the
// next.
class GateSshdTest : public ::testing::Test {
 protected:
  GateSshdTest() {
    // $1 is the record file. A line is recorded before `eval` runs it, so a failing command, or an
    // `exit` that ends the loop, still leaves its trace. `IFS=` and `-r` keep leading blanks and
    // backslashes, so the record matches the sent line. The prompt has no newline, which leaves it
    // as the last thing on the terminal.
    std::ofstream(server.dir() / "device.sh") << "rec=\"$1\"\n"
                                                 "printf 'dev$ '\n"
                                                 "while IFS= read -r line; do\n"
                                                 "  printf '%s\\n' \"$line\" >> \"$rec\"\n"
                                                 "  eval \"$line\" 2>&1\n"
                                                 "  printf 'dev$ '\n"
                                                 "done\n";
    std::ofstream(server.dir() / "config.txt")
        << "hostname lab-r1\nsnmp-server community " << k_seeded_secret << " RO\n";
    fs::create_directories(server.dir() / "user-policies");
    // Two custom vendors, one per mode: labbox has no rules but a warning, acme allows commands
    // that start with the word uname or cat. The file name without its extension is the vendor
    // name used by the tests.
    std::ofstream(server.dir() / "user-policies" / "labbox.yaml") << "mode: unrestricted\nwarning: lab box, no rules\n";
    std::ofstream(server.dir() / "user-policies" / "acme.yaml")
        << "mode: gated\nprecedence: block-wins\nallowed: ['^uname\\b', '^cat\\b']\n";
    auto engine = policy::load_policies_with_user_layer(fs::path(VELMORA_SOURCE_DIR) / "policies",
                                                        server.dir() / "user-policies");
    EXPECT_TRUE(engine.has_value());
    // If loading fails, the default-constructed engine stays in place, so later calls still have
    // an engine while the EXPECT above reports the failure.
    if (engine) policies = std::make_shared<const policy::PolicyEngine>(std::move(engine->engine));
    // Each event the gate emits goes to answer(), so a verdict has to be queued before the
    // proposal that needs it.
    events->answer_with([this](std::string_view name, const std::string& id) { answer(name, id); });
  }

  ~GateSshdTest() override {
    // This runs before any member is destroyed, so the sessions are closed while the connection
    // and the server still exist. The cast relies on open_device, which fills the registry with
    // sessions from start_session.
    for (auto& [id, entry] : registry->try_take_all()) {
      close_session(test_runtime(), std::static_pointer_cast<ssh::SshSession>(entry.session));
    }
  }

  // A device session with this id, device and vendor; its record file is `<id>.rec`.
  void open_device(const std::string& id, const std::string& device, DeviceVendor vendor) {
    // The first call connects and later calls reuse that connection, so several devices in one
    // test are sessions on the same connection. A failed ASSERT here leaves this helper but not
    // the calling test.
    if (!connection) connection = server.connect();
    ASSERT_TRUE(connection);
    const auto command = "sh " + (server.dir() / "device.sh").string() + " " + record_path(id).string();
    auto session = start_session(test_runtime(), *connection, command, vendor, false);
    ASSERT_TRUE(session);
    // The device program is ready once its first prompt is in the scrollback.
    ASSERT_TRUE(eventually([&] { return session->scrollback()->len() > 0; }));
    session::TerminalEntry entry;
    entry.session = session;
    entry.device_id = device;
    entry.display_name = device;
    entry.vendor = vendor;
    entry.opened_at = session->opened_at();
    // The registry entry holds its own reference to the connection, so the connection lasts at
    // least as long as the entry does.
    entry.keep_alive = connection;
    // Waiting for the add means the session can be listed as soon as open_device returns.
    runtime::block_on(registry->add(id, std::move(entry)));
  }

  fs::path record_path(const std::string& id) const { return server.dir() / (id + ".rec"); }
  // The script creates the record with the first line it receives. Tests that expect "" therefore
  // count on a file that was never created reading as empty.
  std::string received(const std::string& id) const { return velmora::testing::read_file(record_path(id)); }

  // Calling this again with the same chat id stands for a later turn of that chat: the dispatcher
  // and redactor are new, while the aliases and always-allow rules carry over. No API caller is
  // set, as these tests use terminal sessions alone.
  std::shared_ptr<GatedToolDispatcher> gate(const std::string& chat_id) {
    GateSources s;
    s.chat_id = chat_id;
    s.open_sessions = std::make_shared<RegistrySessions>(registry);
    s.runner = std::make_shared<TerminalCommandRunner>(registry, session::TerminalKinds{session::TerminalKind::ssh});
    s.policies = policies;
    s.approval_state = approvals;
    s.events = events;
    s.scope = scope;
    s.aliases = aliases;
    s.always_allow = always_allow;
    s.auto_approve_gets = std::make_shared<std::atomic<bool>>(false);
    s.redactor = std::make_shared<redaction::ConversationRedactor>();
    return std::make_shared<GatedToolDispatcher>(make_gate_parts(std::move(s)));
  }

  agent::DispatchOutcome run(GatedToolDispatcher& g, agent::ToolCall call) {
    // The time limit turns a card that nobody answers into a "no outcome" error instead of a test
    // that hangs.
    auto out = run_on(test_runtime(), g.dispatch(std::move(call)), std::chrono::seconds(60));
    if (!out) return std::unexpected(agent::ToolError{agent::ToolError::Kind::dispatcher, "no outcome"});
    return std::move(*out);
  }

  // The command result of a propose_command call, or the error's text as a refusal.
  agent::ProposeCommandResult propose(GatedToolDispatcher& g, std::string session, std::string command) {
    auto out = run(g, agent::ProposeCommandInput{std::move(session), std::move(command)});
    // The "error: " prefix keeps the two ways to fail apart. A test that expects exactly "session
    // not found: s9" thereby also checks that the gate returned a refused result and not an error.
    if (!out) return {"error: " + out.error().text(), false};
    return std::get<agent::ProposeCommandResult>(*out);
  }

  void answer(std::string_view name, const std::string& id) {
    if (name == "ask-user:request") {
      EXPECT_TRUE(respond_ask_user(*approvals, id, next_answer));
      return;
    }
    if (verdicts.empty()) return;  // left waiting
    // Verdicts are used in order, one per card, so {k_deny, k_approve} would refuse the first card
    // and approve the second. The verdict leaves the queue before the reply is sent, so a
    // following request finds the next one.
    auto verdict = verdicts.front();
    verdicts.erase(verdicts.begin());
    EXPECT_TRUE(respond_propose_command(*approvals, id, verdict));
  }

  std::vector<std::string> requests() const {
    std::vector<std::string> out;
    // An event is its name followed by its payload, so the prefix picks out the approval cards and
    // leaves other events uncounted.
    for (const auto& e : events->seen())
      if (e.starts_with("propose-command:request")) out.push_back(e);
    return out;
  }

  // Members are destroyed in reverse order, so the server, declared first, goes after the
  // connection and registry that depend on it.
  KeyedSshd server;
  std::shared_ptr<ssh::SshConnection> connection;
  std::shared_ptr<session::TerminalRegistry> registry = std::make_shared<session::TerminalRegistry>();
  std::shared_ptr<const policy::PolicyEngine> policies = std::make_shared<const policy::PolicyEngine>();
  std::shared_ptr<ApprovalState> approvals = std::make_shared<ApprovalState>();
  std::shared_ptr<test::RecordingEvents> events = std::make_shared<test::RecordingEvents>();
  std::shared_ptr<DeviceScope> scope = std::make_shared<DeviceScope>();
  std::shared_ptr<ChatSessionAliases> aliases = std::make_shared<ChatSessionAliases>();
  std::shared_ptr<AlwaysAllowLists> always_allow = std::make_shared<AlwaysAllowLists>();
  std::vector<ProposedVerdict> verdicts;
  std::string next_answer;
};

const ProposedVerdict k_approve{ProposedVerdict::Kind::approve, {}};
const ProposedVerdict k_deny{ProposedVerdict::Kind::deny, {}};

// Takes three commands through the three outcomes: `reboot` stopped by policy, `uname -a` refused
// by the user, and `cat` approved and run. The record and the counters at the end must show the
// last one alone.
TEST_F(GateSshdTest, DeniedCommandsNeverReachTheDeviceAndApprovedOnesComeBackRedacted) {
  open_device("ssh-a", "lab-r1", DeviceVendor(DeviceVendor::Kind::linux));
  auto g = gate("chat-1");
  // The model learns the alias from the session list.
  auto listed = run(*g, agent::ListOpenSessionsInput{});
  ASSERT_TRUE(listed);
  ASSERT_EQ(std::get<agent::ListOpenSessionsResult>(*listed).sessions.size(), 1u);
  EXPECT_EQ(std::get<agent::ListOpenSessionsResult>(*listed).sessions[0].session_id, "s1");

  // The expected reason comes from the same engine the gate uses, so the test does not fix the
  // policy's wording. An empty reason would make the comparison below meaningless, hence the
  // assertion.
  const auto reason = policy::check_command(*policies, DeviceVendor(DeviceVendor::Kind::linux), "reboot").text;
  ASSERT_FALSE(reason.empty());
  auto denied = propose(*g, "s1", "reboot");
  EXPECT_FALSE(denied.executed);
  EXPECT_EQ(denied.output, "Velmora's policy gate denied this command — the device never received it. " + reason +
                               ". See Policies §linux in your instructions for what this vendor allows.");
  EXPECT_TRUE(events->seen().empty()) << "a denied command is never put to the user";

  verdicts = {k_deny};
  auto refused = propose(*g, "s1", "uname -a");
  EXPECT_EQ(refused.output, "user denied execution");
  EXPECT_FALSE(refused.executed);

  verdicts = {k_approve};
  auto ran = propose(*g, "s1", "cat " + (server.dir() / "config.txt").string());
  ASSERT_TRUE(ran.executed) << ran.output;
  EXPECT_TRUE(ran.output.starts_with("<session id=\"s1\" device=\"lab-r1\">\n")) << ran.output;
  // Just the community value is replaced. The words around it stay, so the model can still read
  // the configuration line.
  EXPECT_NE(ran.output.find("snmp-server community [REDACTED:snmp-community#1] RO"), std::string::npos) << ran.output;
  EXPECT_EQ(ran.output.find(k_seeded_secret), std::string::npos) << ran.output;
  EXPECT_TRUE(ran.output.ends_with("dev$ \n</session>")) << "a prompt at the end: no capture attribute\n" << ran.output;

  // Only the approved line reached the device.
  EXPECT_EQ(received("ssh-a"), "cat " + (server.dir() / "config.txt").string() + "\n");
  const auto asked = requests();
  // `reboot` raised no card, which leaves `uname -a` as asked[0] and `cat` as asked[1].
  ASSERT_EQ(asked.size(), 2u);
  // The model said "s1", but the card carries the registry's own id, the one the interface can
  // match to a terminal.
  EXPECT_NE(asked[1].find(R"("session_id":"ssh-a","command":"cat )"), std::string::npos) << asked[1];
  EXPECT_NE(asked[1].find(R"("gate_decision":"allow","unrestricted":false,"allow_auto_approve":true})"), std::string::npos)
      << asked[1];
  // Three proposals were made and one ran, so the count is 1; refusals do not add to it.
  EXPECT_EQ(aliases->commands_run("ssh-a"), 1u);
}

TEST_F(GateSshdTest, AlwaysAllowCoversOnlyWhatItsRuleMatchesOnItsSession) {
  open_device("ssh-a", "lab-r1", DeviceVendor(DeviceVendor::Kind::linux));
  open_device("ssh-b", "lab-r2", DeviceVendor(DeviceVendor::Kind::linux));
  auto g = gate("chat-1");
  // The result is dropped on purpose: listing is what hands out the aliases s1 for ssh-a and s2
  // for ssh-b used below.
  run(*g, agent::ListOpenSessionsInput{});

  // The trailing space in the pattern matters little here, but the anchor and word do: "uname -a"
  // and "uname -r" match, "uptime" does not.
  verdicts = {{ProposedVerdict::Kind::always_allow_regex, "^uname "}};
  EXPECT_TRUE(propose(*g, "s1", "uname -a").executed);
  EXPECT_EQ(requests().size(), 1u);
  // Covered: runs without a question, also in the chat's next turn.
  EXPECT_TRUE(propose(*gate("chat-1"), "s1", "uname -r").executed);
  EXPECT_EQ(requests().size(), 1u);
  // Not covered: another command, another session, another chat.
  verdicts = {k_deny, k_deny, k_deny};
  EXPECT_EQ(propose(*g, "s1", "uptime").output, "user denied execution");
  EXPECT_EQ(propose(*g, "s2", "uname -a").output, "user denied execution");
  auto other_chat = gate("chat-2");
  // This chat has listed nothing, so it names the session by its real id, which the gate accepts
  // as well.
  EXPECT_EQ(propose(*other_chat, "ssh-a", "uname -a").output, "user denied execution");
  // One card from the first command plus the three denied ones; the covered `uname -r` added none.
  EXPECT_EQ(requests().size(), 4u);
  EXPECT_EQ(received("ssh-a"), "uname -a\nuname -r\n");
  EXPECT_EQ(received("ssh-b"), "");
}

TEST_F(GateSshdTest, VendorsWithoutAFloorAreAskedEveryTime) {
  open_device("ssh-u", "ap-1", DeviceVendor(DeviceVendor::Kind::unifi));
  open_device("ssh-c", "acme-1", DeviceVendor::custom_vendor("acme"));
  open_device("ssh-l", "box-1", DeviceVendor::custom_vendor("labbox"));
  open_device("ssh-n", "other-1", DeviceVendor::custom_vendor("nopolicy"));
  auto g = gate("chat-1");
  // "." matches any command that is not empty, so if the rule were stored, the second identical
  // command would run without a card.
  const ProposedVerdict always{ProposedVerdict::Kind::always_allow_regex, "."};
  for (const char* id : {"ssh-u", "ssh-c", "ssh-l"}) {
    SCOPED_TRACE(id);
    const auto before = requests().size();
    // Both calls are expected to ask, so each needs its own verdict. With one too few, the second
    // card would wait until run() times out.
    verdicts = {always, always};
    EXPECT_TRUE(propose(*g, id, "uname -a").executed);
    EXPECT_TRUE(propose(*g, id, "uname -a").executed);
    const auto asked = requests();
    ASSERT_EQ(asked.size(), before + 2) << "an always-allow answer is not stored";
    EXPECT_NE(asked.back().find("\"allow_auto_approve\":false"), std::string::npos) << asked.back();
    EXPECT_EQ(received(id), "uname -a\nuname -a\n");
  }
  // The loop ends with ssh-l, so the last request belongs to the labbox vendor. Its card shows the
  // policy's warning twice: inside the gate decision and as a field of its own.
  EXPECT_NE(requests().back().find(R"("gate_decision":"unrestricted: lab box, no rules","unrestricted":true,)"
                                   R"("warning":"lab box, no rules")"),
            std::string::npos)
      << requests().back();

  // The loop has used up the verdicts, so nothing here could approve a card. A vendor without a
  // policy is refused by the gate itself, and the empty record confirms that nothing was sent.
  auto none = propose(*g, "ssh-n", "uname -a");
  EXPECT_FALSE(none.executed);
  EXPECT_TRUE(none.output.ends_with(". See Policies §nopolicy in your instructions for what this vendor allows."))
      << none.output;
  EXPECT_NE(none.output.find("no policy registered for vendor nopolicy"), std::string::npos) << none.output;
  EXPECT_EQ(received("ssh-n"), "");
}

TEST_F(GateSshdTest, ClosedCardAndUnknownSessionsGiveTheirTexts) {
  open_device("ssh-a", "lab-r1", DeviceVendor(DeviceVendor::Kind::linux));
  auto g = gate("chat-1");
  EXPECT_EQ(propose(*g, "s9", "uname -a").output, "session not found: s9");

  // No verdict: the card stays open until the chat's requests are withdrawn.
  auto task = runtime::spawn(test_runtime().executor(), g->dispatch(agent::ProposeCommandInput{"ssh-a", "uname -a"}));
  // The event shows that the request is out. Cancelling earlier could find nothing pending and
  // leave the task waiting.
  ASSERT_TRUE(events->wait_for_events(1));
  cancel_pending_proposals(*approvals, *events, "chat-1");
  ASSERT_TRUE(task.wait_for(std::chrono::seconds(20)));
  auto out = runtime::block_on(task.join());
  // There are two layers: the outer value says the task itself completed, the inner one is the
  // dispatch outcome, which must be an error here.
  ASSERT_TRUE(out.has_value());
  ASSERT_FALSE(out->has_value());
  EXPECT_EQ(out->error().text(), "dispatcher error: propose-command modal closed before user replied (chat ended?)");
  EXPECT_EQ(received("ssh-a"), "");
  EXPECT_EQ(approvals->pending_proposals(), 0u);
}

TEST_F(GateSshdTest, EndedSessionsAreNotListedAndTheirCommandsAreNotExecuted) {
  open_device("ssh-live", "lab-r1", DeviceVendor(DeviceVendor::Kind::linux));
  open_device("ssh-ended", "lab-r2", DeviceVendor(DeviceVendor::Kind::linux));
  open_device("ssh-ending", "lab-r3", DeviceVendor(DeviceVendor::Kind::linux));
  // Writes to the session directly, past the gate, so no card or policy is involved. The script
  // records "exit" and then ends, and the helper waits for the closed state so that what follows
  // cannot race with the shutdown.
  const auto end_device = [&](const std::string& id) {
    const auto found = registry->try_find(id);
    ASSERT_TRUE(found);
    auto session = found->session;
    auto written = run_on(test_runtime(), session->write("exit\n"));
    ASSERT_TRUE(written && *written);
    ASSERT_TRUE(eventually([&] { return session->status().state == session::SessionState::closed; }));
  };
  end_device("ssh-ended");
  auto g = gate("chat-1");

  auto listed = run(*g, agent::ListOpenSessionsInput{});
  ASSERT_TRUE(listed.has_value());
  std::vector<std::string> devices;
  for (const auto& s : std::get<agent::ListOpenSessionsResult>(*listed).sessions) devices.push_back(s.device_id);
  // Sorting keeps the check independent of the order in which the registry lists its sessions.
  std::ranges::sort(devices);
  EXPECT_EQ(devices, (std::vector<std::string>{"lab-r1", "lab-r3"}));

  // Not in the chat's view: refused before anyone is asked.
  const auto refused = propose(*g, "ssh-ended", "uname -a");
  EXPECT_FALSE(refused.executed);
  EXPECT_EQ(refused.output, "session not found: ssh-ended");
  EXPECT_TRUE(requests().empty());

  // The session ends while its card waits: the approved command is not sent.
  auto task = runtime::spawn(test_runtime().executor(),
                             g->dispatch(agent::ProposeCommandInput{"ssh-ending", "uname -a"}));
  // `verdicts` is empty, so answer() leaves this card open. The returned id lets the test reply
  // itself, after the session has ended.
  const auto request = events->wait_for_events(1);
  ASSERT_TRUE(request);
  // The order is the point: the card was raised while the session was live, and the approval
  // arrives when it is closed. The gate must therefore notice the end at sending time, not just
  // when the command is proposed.
  end_device("ssh-ending");
  ASSERT_TRUE(respond_propose_command(*approvals, *request, k_approve));
  ASSERT_TRUE(task.wait_for(std::chrono::seconds(20)));
  auto out = runtime::block_on(task.join());
  ASSERT_TRUE(out.has_value());
  ASSERT_TRUE(out->has_value()) << out->error().text();
  const auto& result = std::get<agent::ProposeCommandResult>(**out);
  EXPECT_FALSE(result.executed);
  EXPECT_EQ(result.output, "the session has ended (remote closed the channel); the command was not sent");
  // The one recorded line is the `exit` from end_device.
  EXPECT_EQ(received("ssh-ending"), "exit\n");

  verdicts = {k_approve};
  // All three sessions share a connection, so this also shows that ending two of them leaves the
  // third usable.
  const auto live = propose(*g, "ssh-live", "uname -s");
  EXPECT_TRUE(live.executed) << live.output;
}

TEST_F(GateSshdTest, ScopedChatSeesOnlyItsDevicesUnderAliases) {
  open_device("ssh-a", "lab-r1", DeviceVendor(DeviceVendor::Kind::linux));
  open_device("ssh-b", "lab-r2", DeviceVendor(DeviceVendor::Kind::linux));
  // The scope names devices, not sessions. ssh-a was opened first, yet s1 goes to ssh-b, because
  // sessions outside the scope take no alias.
  scope->set(std::vector<std::string>{"lab-r2"});
  auto g = gate("chat-1");
  auto listed = run(*g, agent::ListOpenSessionsInput{});
  ASSERT_TRUE(listed);
  const auto& rows = std::get<agent::ListOpenSessionsResult>(*listed).sessions;
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].session_id, "s1");
  EXPECT_EQ(rows[0].device_id, "lab-r2");

  auto read = run(*g, agent::ReadScrollbackInput{"s1", 16384, std::nullopt, 2});
  ASSERT_TRUE(read);
  EXPECT_TRUE(std::get<agent::ReadScrollbackResult>(*read).text.starts_with("<session id=\"s1\" device=\"lab-r2\">"));
  // A session outside the scope gives the same text as one that does not exist, even when the chat
  // knows its real id.
  auto hidden = run(*g, agent::ReadScrollbackInput{"ssh-a", 16384, std::nullopt, 2});
  ASSERT_FALSE(hidden);
  EXPECT_EQ(hidden.error().text(), "session not found: ssh-a");
  EXPECT_EQ(propose(*g, "ssh-a", "uname -a").output, "session not found: ssh-a");
  EXPECT_TRUE(events->seen().empty());
  EXPECT_EQ(received("ssh-a"), "");
}

TEST_F(GateSshdTest, AskUserAnswersComeBackAsTyped) {
  auto g = gate("chat-1");
  // A line of this form from a device has its community replaced, as the first test shows. Typed
  // by the user as an answer, it must reach the model unchanged.
  next_answer = "snmp-server community Zz9 RO";
  auto out = run(*g, agent::AskUserInput{"Which community?"});
  ASSERT_TRUE(out);
  EXPECT_EQ(std::get<agent::AskUserResult>(*out).answer, next_answer);
  EXPECT_EQ(events->seen().front().find("ask-user:request"), 0u);
}

}  // namespace
}  // namespace velmora::chat
