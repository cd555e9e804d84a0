/*
 * Tests the layer that limits a chat to the sessions of chosen devices and gives those sessions
 * short aliases. Fakes stand in for the open sessions, the command runner and the API caller,
 * while the view, scope and alias table are the real ones. Listing through the view filters by
 * scope and hands out aliases; reading accepts an alias or an id. The scoped runner and API caller
 * ask the same view before passing a call on, so a change of scope reaches all of them at once.
 * Coroutines are run to their end with block_on.
 */
#include "velmora/chat/session_scope.hpp"

#include <gtest/gtest.h>

#include <map>
#include <mutex>

#include "velmora/runtime/runtime.hpp"

namespace velmora::chat {
namespace {

namespace asio = boost::asio;

agent::OpenSessionEntry entry(std::string id, std::string device, std::string vendor = "linux",
                              agent::SessionKind kind = agent::SessionKind::ssh) {
  agent::OpenSessionEntry e;
  e.session_id = std::move(id);
  e.device_id = std::move(device);
  e.vendor = inventory::parse_device_vendor(vendor);
  e.kind = kind;
  return e;
}

// Open sessions sorted by id, each with the scrollback "ring of <id>".
class Sessions final : public agent::ScrollbackSource {
 public:
  void open(agent::OpenSessionEntry e) {
    std::lock_guard lock(mu_);
    // std::move is only a cast here, so the key is still intact when it is looked up, and the
    // entry is moved by the assignment after that. Opening an id twice replaces the entry.
    entries_[e.session_id] = std::move(e);
  }
  void close(const std::string& id) {
    std::lock_guard lock(mu_);
    entries_.erase(id);
  }
  std::vector<agent::OpenSessionEntry> list() const override {
    std::lock_guard lock(mu_);
    std::vector<agent::OpenSessionEntry> out;
    // The map iterates in id order, which is what makes the alias numbers in the tests
    // predictable.
    for (const auto& [id, e] : entries_) out.push_back(e);
    return out;
  }
  std::optional<agent::ScrollbackRead> read(std::string_view id) const override {
    std::lock_guard lock(mu_);
    // Knows real session ids only, so a read by alias succeeds only if the view has resolved it
    // first.
    if (!entries_.contains(std::string(id))) return std::nullopt;
    return agent::ScrollbackRead{"ring of " + std::string(id), false, false};
  }

 private:
  // Mutable because list and read are const but still have to lock.
  mutable std::mutex mu_;
  std::map<std::string, agent::OpenSessionEntry> entries_;
};

// Knows every id it is given; records what was sent.
class Runner final : public SessionCommandRunner {
 public:
  std::vector<std::string> sent;
  asio::awaitable<std::optional<inventory::DeviceVendor>> session_vendor(std::string) override {
    // Differs on purpose from the vendors the tests put in the entries, so an answer taken from
    // this runner can be told apart from one taken from the listing.
    co_return inventory::DeviceVendor(inventory::DeviceVendor::Kind::unknown);
  }
  asio::awaitable<CaptureOutcome> send_and_capture(std::string id, std::string command, std::chrono::milliseconds,
                                                   std::chrono::milliseconds) override {
    sent.push_back(id + ": " + command);
    co_return CapturedOutput{"ok", CaptureEnd::silence};
  }
};

class ScopeTest : public ::testing::Test {
 protected:
  std::shared_ptr<Sessions> sessions = std::make_shared<Sessions>();
  std::shared_ptr<DeviceScope> scope = std::make_shared<DeviceScope>();
  std::shared_ptr<ChatSessionAliases> aliases = std::make_shared<ChatSessionAliases>();
  // Must stay below the other three members: initialisers run in declaration order, and this one
  // takes their pointers. GoogleTest builds a new fixture for each test, so alias numbers start
  // again at s1.
  std::shared_ptr<ScopedSessionView> view = std::make_shared<ScopedSessionView>(sessions, scope, aliases);

  // Calling this has an effect, since listing through the view gives aliases to sessions that have
  // none. A row reads like "s3=c-3 (2)": alias, session id and the commands run in this chat. The
  // count must be set, as it is dereferenced unchecked.
  std::vector<std::string> listed() const {
    std::vector<std::string> out;
    for (const auto& e : view->list())
      out.push_back(e.listed_id.value_or("?") + "=" + e.session_id + " (" + std::to_string(*e.commands_this_chat) + ")");
    return out;
  }
};

TEST_F(ScopeTest, AliasesAreGivenInListOrderAndNeverReused) {
  // Opened in reverse, to show that s1 goes to the first session in the list and not to the first
  // one opened.
  sessions->open(entry("b-2", "R2"));
  sessions->open(entry("a-1", "R1"));
  EXPECT_EQ(listed(), (std::vector<std::string>{"s1=a-1 (0)", "s2=b-2 (0)"}));

  sessions->close("a-1");
  sessions->open(entry("c-3", "R3"));
  // Counted before c-3 has been listed, so the count hangs on the session id and not on the alias.
  aliases->record_agent_command("c-3");
  aliases->record_agent_command("c-3");
  EXPECT_EQ(listed(), (std::vector<std::string>{"s2=b-2 (0)", "s3=c-3 (2)"}));
  // The closed session keeps its alias.
  EXPECT_EQ(aliases->resolve("s1"), "a-1");
  EXPECT_EQ(aliases->session_label("a-1"), "s1");
  // resolve hands an unknown name back unchanged, so a plain session id can be passed to it as
  // well; lookup_alias reports nothing instead.
  EXPECT_EQ(aliases->resolve("s7"), "s7");
  EXPECT_EQ(aliases->lookup_alias("s7"), std::nullopt);
}

TEST_F(ScopeTest, AnAliasThatIsASessionIdIsSkipped) {
  // A real session already has the id s1. Numbering therefore starts at s2, or the name s1 would
  // mean two different sessions.
  sessions->open(entry("s1", "api-1", "unifi", agent::SessionKind::api));
  sessions->open(entry("x", "R1"));
  EXPECT_EQ(listed(), (std::vector<std::string>{"s2=s1 (0)", "s3=x (0)"}));
}

TEST_F(ScopeTest, ScopeLimitsListingAndReading) {
  sessions->open(entry("a", "R1"));
  sessions->open(entry("b", "R2"));
  sessions->open(entry("c", "R1"));
  struct Case {
    const char* name;
    // Nothing here means no limit, while an empty list means that no device is allowed. The two
    // must not be merged.
    std::optional<std::vector<std::string>> devices;
    std::vector<std::string> ids;
  };
  const Case cases[] = {
      {"no scope", std::nullopt, {"a", "b", "c"}},
      {"one device", std::vector<std::string>{"R1", "R1"}, {"a", "c"}},
      {"unknown device", std::vector<std::string>{"R9"}, {}},
      {"empty set", std::vector<std::string>{}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The same view is used throughout, so a new scope has to take effect on the next list or
    // read.
    scope->set(c.devices);
    std::vector<std::string> ids;
    for (const auto& e : view->list()) ids.push_back(e.session_id);
    EXPECT_EQ(ids, c.ids);
    for (const char* id : {"a", "b", "c"}) {
      const bool in = std::find(c.ids.begin(), c.ids.end(), id) != c.ids.end();
      EXPECT_EQ(view->read(id).has_value(), in) << id;
    }
  }
}

TEST_F(ScopeTest, ReadingByAliasOrIdGivesTheSameRingAndNoNewAlias) {
  sessions->open(entry("a", "R1"));
  EXPECT_FALSE(view->read("s1")) << "not listed yet: s1 is no alias";
  EXPECT_EQ(aliases->session_label("a"), std::nullopt);
  // Called for its effect: listing assigns s1, which the failed read above did not.
  view->list();
  ASSERT_TRUE(view->read("s1"));
  EXPECT_EQ(view->read("s1")->text, "ring of a");
  EXPECT_EQ(view->read("a")->text, "ring of a");
}

TEST_F(ScopeTest, ScopedRunnerTreatsOutOfScopeSessionsAsUnknown) {
  sessions->open(entry("a", "R1", "junos"));
  sessions->open(entry("b", "R2", "junos"));
  scope->set(std::vector<std::string>{"R1"});
  auto inner = std::make_shared<Runner>();
  ScopedCommandRunner runner(inner, view);
  auto vendor_of = [&](std::string id) { return runtime::block_on(runner.session_vendor(std::move(id))); };
  auto run = [&](std::string id) {
    return runtime::block_on(runner.send_and_capture(std::move(id), "show version", k_capture_timeout,
                                                     k_capture_silence));
  };
  auto in = vendor_of("a");
  ASSERT_TRUE(in);
  // The listed entry's vendor, not the runner's.
  EXPECT_EQ(inventory::device_vendor_text(*in), "junos");
  EXPECT_FALSE(vendor_of("b"));
  EXPECT_FALSE(vendor_of("s1")) << "aliases are resolved by the caller";
  auto refused = run("b");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().text(), "session not found: b");
  EXPECT_TRUE(run("a"));
  // Only the permitted command reached the inner runner; the one for b was refused before it was
  // sent.
  EXPECT_EQ(inner->sent, (std::vector<std::string>{"a: show version"}));
}

TEST_F(ScopeTest, ScopedApiCallerTreatsOutOfScopeSessionsAsUnknown) {
  sessions->open(entry("api-1", "api-1", "unifi", agent::SessionKind::api));
  scope->set(std::vector<std::string>{});
  class Inside final : public AgentApiCaller {
   public:
    asio::awaitable<ApiPathCheck> check_api_path(std::string, std::string) override {
      // Answers inside for any path, so the unresolved result below can only come from the scoped
      // wrapper.
      co_return ApiPathCheck{ApiPathCheck::Kind::inside, {}};
    }
    asio::awaitable<std::expected<std::string, agent::ToolError>> run_agent_api_call(std::string, std::string) override {
      co_return std::string("{}");
    }
  };
  ScopedApiCaller caller(std::make_shared<Inside>(), view);
  EXPECT_EQ(runtime::block_on(caller.check_api_path("api-1", "/v1/sites")).kind, ApiPathCheck::Kind::unresolved);
  auto reply = runtime::block_on(caller.run_agent_api_call("api-1", "/v1/sites"));
  ASSERT_FALSE(reply);
  EXPECT_EQ(reply.error().text(), "session not found: api-1");
  // Lifting the scope lets the same caller object through, with nothing rebuilt.
  scope->set(std::nullopt);
  EXPECT_EQ(runtime::block_on(caller.check_api_path("api-1", "/v1/sites")).kind, ApiPathCheck::Kind::inside);
  EXPECT_EQ(runtime::block_on(caller.run_agent_api_call("api-1", "/v1/sites")).value(), "{}");
}

}  // namespace
}  // namespace velmora::chat
