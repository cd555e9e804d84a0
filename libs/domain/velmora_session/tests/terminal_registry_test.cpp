/*
 * Checks a registry that keeps terminal sessions by id. Coroutine calls add, find, replace, visit
 * and take entries, while the try_ calls answer at once and give nothing when the registry is
 * busy. The entries hold EchoSession objects, so a test can print output or end a session itself
 * and then see what the registry reports. Listing, reading and the open check take a set of kinds
 * and must leave out sessions of other kinds.
 */
#include "velmora/session/terminal_registry.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include <boost/asio/this_coro.hpp>

#include "velmora/core/rfc3339.hpp"
#include "velmora/runtime/runtime.hpp"
#include "velmora/session/echo_session.hpp"

namespace velmora::session {
namespace {

namespace asio = boost::asio;
using TKind = TerminalKind;

class TerminalRegistryTest : public ::testing::Test {
 protected:
  // Returns the same session object that the entry holds, so a test can echo into it or end it
  // later and the registry sees the change. The entry is registered by the time this returns.
  std::shared_ptr<EchoSession> add(const std::string& id, TKind kind, std::string name,
                                   inventory::DeviceVendor vendor = {}) {
    auto session = std::make_shared<EchoSession>();
    TerminalEntry entry;
    entry.session = session;
    entry.kind = kind;
    // Has to copy name before the next line moves it away. Only SSH entries get a device id here.
    entry.device_id = kind == TKind::ssh ? name : std::string();
    entry.display_name = std::move(name);
    entry.vendor = std::move(vendor);
    entry.opened_at = std::chrono::system_clock::now();
    runtime::block_on(registry.add(id, std::move(entry)));
    return session;
  }

  TerminalRegistry registry;
};

// Local shells are left out, so the tests can check that a kind not asked for stays hidden.
constexpr TerminalKinds k_agent_kinds = {TKind::ssh, TKind::console};

TEST_F(TerminalRegistryTest, ListsTheAskedKindsOnceSortedById) {
  EXPECT_TRUE(registry.try_list(k_agent_kinds).empty());

  // The ids are added out of order, and "a" is a prefix of "a-1", so the list comes out right only
  // if it is sorted with the shorter id first.
  const auto custom = inventory::parse_device_vendor("acme_os");
  add("b-2", TKind::ssh, "core-sw", inventory::DeviceVendor(inventory::DeviceVendor::Kind::nxos));
  ASSERT_TRUE(add("a-1", TKind::console, "USB serial (ttyUSB0)", custom)->echo("hello").has_value());
  add("a", TKind::ssh, "lab");
  add("0-shell", TKind::local, "bash");
  add("c-ended", TKind::ssh, "gone")->end_remotely("remote closed the channel");

  const auto listed = registry.try_list(k_agent_kinds);
  ASSERT_EQ(listed.size(), 3u) << "no local shell, no ended session";
  EXPECT_EQ(listed[0].session_id, "a");
  EXPECT_EQ(listed[1].session_id, "a-1");
  EXPECT_EQ(listed[2].session_id, "b-2");

  const auto& port = listed[1];
  // The console entry was added with an empty device_id, so its display name has to stand in for
  // it.
  EXPECT_EQ(port.device_id, "USB serial (ttyUSB0)");
  EXPECT_EQ(port.vendor, custom);
  EXPECT_EQ(port.kind, SessionKind::console);
  // Five bytes, from the echoed "hello".
  EXPECT_EQ(port.scrollback_bytes, std::optional<std::size_t>(5));
  EXPECT_TRUE(port.api_endpoints.empty());
  const auto opened = core::parse_rfc3339(port.opened_at);
  ASSERT_TRUE(opened.has_value()) << port.opened_at;
  EXPECT_TRUE(port.opened_at.ends_with("Z"));
  EXPECT_EQ(listed[0].kind, SessionKind::ssh);
  EXPECT_EQ(listed[0].device_id, "lab");
  EXPECT_EQ(listed[2].vendor.text(), "nxos");

  const auto shells = registry.try_list({TKind::local});
  ASSERT_EQ(shells.size(), 1u);
  EXPECT_EQ(shells[0].session_id, "0-shell");
}

TEST_F(TerminalRegistryTest, ReadsScrollbackAsTextWithTheCapFlag) {
  auto session = add("s1", TKind::ssh, "r1");
  ASSERT_TRUE(add("shell", TKind::local, "bash")->echo("$ ").has_value());
  // A reference into the live session, so each clear and append below changes what the registry
  // reads under "s1".
  auto& sb = *session->scrollback();

  struct Case {
    const char* name;
    std::string content;
    std::string text;
    bool at_cap;
  };
  // In the invalid case \xFF and \xC3 each turn into one replacement, and the "(" after \xC3
  // survives because it is no continuation byte. Content that exactly fills a cap already counts
  // as at capacity, though nothing was dropped from it.
  const Case cases[] = {
      {"below both caps", "R1#show ver\r\n", "R1#show ver\r\n", false},
      {"invalid UTF-8", "ok \xFF\xC3(", "ok \xEF\xBF\xBD\xEF\xBF\xBD(", false},
      {"at the byte cap", std::string(sb.byte_cap, 'x'), std::string(sb.byte_cap, 'x'), true},
      {"at the line cap, below the byte cap", std::string(sb.line_cap, '\n'), std::string(sb.line_cap, '\n'), true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    sb.clear();
    sb.append(c.content);
    const auto read = registry.try_read("s1", k_agent_kinds);
    ASSERT_TRUE(read.has_value());
    // Compared inside EXPECT_TRUE, so a mismatch does not print two texts as long as the caps.
    EXPECT_TRUE(read->text == c.text);
    EXPECT_EQ(read->at_capacity, c.at_cap);
    EXPECT_FALSE(read->from_api_session);
  }
  EXPECT_FALSE(registry.try_read("S1", k_agent_kinds).has_value()) << "ids match exactly";
  EXPECT_FALSE(registry.try_read("s", k_agent_kinds).has_value());
  EXPECT_FALSE(registry.try_read("shell", k_agent_kinds).has_value()) << "a kind not asked for";
  EXPECT_TRUE(registry.try_read("shell", {TKind::local}).has_value());
}

TEST_F(TerminalRegistryTest, FindsTakesAndReplacesById) {
  auto first = add("s1", TKind::console, "cable", inventory::DeviceVendor(inventory::DeviceVendor::Kind::junos));
  runtime::block_on([&]() -> asio::awaitable<void> {
    auto found = co_await registry.find("s1");
    EXPECT_TRUE(found.has_value());
    // The ASSERT macros leave with a plain return, which a coroutine does not allow; an EXPECT
    // followed by co_return takes their place.
    if (!found) co_return;
    EXPECT_EQ(found->session, first);
    EXPECT_EQ(found->kind, TKind::console);
    EXPECT_EQ(found->display_name, "cable");
    EXPECT_EQ(found->vendor.text(), "junos");
    auto unknown = co_await registry.find("s2");
    EXPECT_FALSE(unknown.has_value());

    // A replacement keeps the id, the kind and the name, and hands back the old session.
    auto fresh = std::make_shared<EchoSession>();
    // One day after the clock's epoch, which the visit below must print as 1970-01-02T00:00:00Z;
    // this shows that replace also sets the opening time.
    const auto reopened = std::chrono::system_clock::time_point(std::chrono::hours(24));
    auto replaced = co_await registry.replace("s1", fresh, {}, reopened);
    EXPECT_EQ(replaced, first);
    auto after = co_await registry.find("s1");
    EXPECT_TRUE(after && after->session == fresh && after->display_name == "cable");
    // An unknown id gives a null session pointer.
    auto missing = co_await registry.replace("s2", std::make_shared<EchoSession>(), {}, std::nullopt);
    EXPECT_EQ(missing, nullptr);

    std::vector<std::string> consoles;
    co_await registry.visit(TKind::console, [&](const std::string& id, const TerminalEntry& entry) {
      consoles.push_back(id + " " + core::format_rfc3339_utc(entry.opened_at));
    });
    EXPECT_EQ(consoles, std::vector<std::string>{"s1 1970-01-02T00:00:00Z"});

    // Asking with the wrong kind must leave the entry in place, since the next take still has to
    // get it.
    auto wrong_kind = co_await registry.take("s1", TKind::local);
    EXPECT_FALSE(wrong_kind.has_value());
    auto taken = co_await registry.take("s1", TKind::console);
    EXPECT_TRUE(taken && taken->session == fresh);
    auto again = co_await registry.take("s1");
    EXPECT_FALSE(again.has_value()) << "an entry is taken once";
    auto gone = co_await registry.find("s1");
    EXPECT_FALSE(gone.has_value());
  }());
}

TEST_F(TerminalRegistryTest, LiveOutputIsReadable) {
  auto session = add("live", TKind::ssh, "r1");
  // The echo session returns what is written as output. Each \xC3\xA9 is a valid two-byte
  // character and must come through without a replacement.
  ASSERT_TRUE(runtime::block_on(session->write("interface Gi0/1 \xC3\xA9t\xC3\xA9\n")).has_value());
  const auto read = registry.try_read("live", k_agent_kinds);
  ASSERT_TRUE(read.has_value());
  EXPECT_EQ(read->text, "interface Gi0/1 \xC3\xA9t\xC3\xA9\n");
}

TEST(TerminalRegistryOpen, SaysWhetherASessionOfTheKindsAskedHasNotEnded) {
  struct Session {
    TKind kind;
    bool ended;
  };
  struct Case {
    const char* name;
    std::vector<Session> sessions;
    bool open;
  };
  const Case cases[] = {
      {"none", {}, false},
      {"an SSH session", {{TKind::ssh, false}}, true},
      {"a console", {{TKind::console, false}}, true},
      {"a local shell alone", {{TKind::local, false}}, false},
      {"an SSH session that ended", {{TKind::ssh, true}}, false},
      {"an ended console beside an open one", {{TKind::console, true}, {TKind::console, false}}, true},
      {"a local shell beside an ended SSH session", {{TKind::local, false}, {TKind::ssh, true}}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TerminalRegistry registry;
    int n = 0;
    for (const auto& s : c.sessions) {
      auto session = std::make_shared<EchoSession>();
      // Ended before it is added, so the answer has to come from the session's own state and not
      // from a change seen while registered.
      if (s.ended) session->end_remotely("remote closed the channel");
      TerminalEntry entry;
      entry.session = session;
      entry.kind = s.kind;
      // Numbered ids (s0, s1) keep two sessions of one case apart.
      runtime::block_on(registry.add("s" + std::to_string(n++), std::move(entry)));
    }
    // Comparing with an engaged optional also fails on nullopt, so a busy answer cannot pass for
    // "none open".
    EXPECT_EQ(registry.try_any_open(k_agent_kinds), std::optional<bool>(c.open));
  }
}

TEST_F(TerminalRegistryTest, ABusyRegistryHidesEverythingWithoutWaiting) {
  add("s1", TKind::ssh, "r1");
  ASSERT_EQ(registry.try_list(k_agent_kinds).size(), 1u);
  runtime::block_on([&]() -> asio::awaitable<void> {
    // Holding the lock from inside a visit: the agent's views give nothing.
    std::size_t listed = 1;
    // These start at values the checks below reject, as do the other results, so a visit that
    // never ran its callback would fail the test.
    bool read = true;
    bool found = true;
    std::optional<bool> open = false;
    // The callback runs while the registry is locked, so a try_ call that waited for the lock here
    // would never return.
    co_await registry.visit(TKind::ssh, [&](const std::string&, const TerminalEntry&) {
      listed = registry.try_list(k_agent_kinds).size();
      read = registry.try_read("s1", k_agent_kinds).has_value();
      found = registry.try_find("s1").has_value();
      open = registry.try_any_open(k_agent_kinds);
    });
    EXPECT_EQ(open, std::nullopt) << "a busy registry is not read as having no session open";
    EXPECT_EQ(listed, 0u);
    EXPECT_FALSE(read);
    EXPECT_FALSE(found);
  }());
  // The lock goes with the end of the visit, and the same calls see the session again.
  EXPECT_EQ(registry.try_list(k_agent_kinds).size(), 1u);
  EXPECT_TRUE(registry.try_read("s1", k_agent_kinds).has_value());
}

}  // namespace
}  // namespace velmora::session
