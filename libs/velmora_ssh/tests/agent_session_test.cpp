/*
 * Tests the session listing and the scrollback reads against live sessions on a local SSH server.
 * The fixture connects once per test, and each session runs a program that stays silent until it
 * is written to. Tests put the sessions into the registry by hand and mostly append to the
 * scrollback directly, so its contents are known exactly; one test sends text through the server
 * and back.
 */
#include <gtest/gtest.h>

#include "session_fixture.hpp"
#include "velmora/core/rfc3339.hpp"
#include "velmora/ssh/agent_session.hpp"

namespace velmora::ssh {
namespace {

using namespace velmora::ssh::testing;

class AgentSessionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    connection = server.connect();
    ASSERT_NE(connection, nullptr);
  }

  // A live session whose device stays quiet until it is told otherwise.
  std::shared_ptr<SshSession> quiet_session(inventory::DeviceVendor vendor) {
    // cat prints only what it is sent, so the scrollback holds just what the test puts there.
    return start_session(test_runtime(), *connection, "cat", std::move(vendor), false);
  }

  void add(const std::string& id, std::string device_id, std::shared_ptr<SshSession> session) {
    // Creates the entry if it is new; adding the same id again replaces its session.
    auto& entry = registry.sessions[id];
    entry.device_id = std::move(device_id);
    entry.session = std::move(session);
  }

  // Members are destroyed in reverse order: the registry's sessions go before the connection they
  // run on, and that goes before the server.
  KeyedSshd server;
  std::shared_ptr<SshConnection> connection;
  SshSessionRegistry registry;
};

TEST_F(AgentSessionTest, ListsSessionsInIdOrder) {
  EXPECT_TRUE(list_ssh_sessions(registry).empty());

  const auto custom = inventory::parse_device_vendor("acme_os");
  // Added out of order on purpose. "a" is a prefix of "a-1" and must sort before it.
  add("b-2", "core-sw", quiet_session(inventory::DeviceVendor(inventory::DeviceVendor::Kind::nxos)));
  add("a-1", "edge-fw", quiet_session(custom));
  add("a", "lab", quiet_session({}));
  // The listing dereferences each session, so one that failed to start has to stop the test here.
  for (const auto& [id, entry] : registry.sessions) ASSERT_NE(entry.session, nullptr) << id;
  registry.sessions["a-1"].session->scrollback()->append("hello");

  const auto listed = list_ssh_sessions(registry);
  ASSERT_EQ(listed.size(), 3u);
  EXPECT_EQ(listed[0].session_id, "a");
  EXPECT_EQ(listed[1].session_id, "a-1");
  EXPECT_EQ(listed[2].session_id, "b-2");

  const auto& fw = listed[1];
  EXPECT_EQ(fw.device_id, "edge-fw");
  EXPECT_EQ(fw.vendor, custom);
  EXPECT_EQ(fw.kind, SessionKind::ssh);
  // The five bytes of "hello" appended above.
  EXPECT_EQ(fw.scrollback_bytes, std::optional<std::size_t>(5));
  // The summary leaves these fields at their defaults for an SSH session.
  EXPECT_TRUE(fw.api_endpoints.empty());
  EXPECT_FALSE(fw.alias.has_value());
  EXPECT_FALSE(fw.commands_this_chat.has_value());
  const auto opened = core::parse_rfc3339(fw.opened_at);
  ASSERT_TRUE(opened.has_value()) << fw.opened_at;
  EXPECT_TRUE(fw.opened_at.ends_with("Z"));
  // An exact comparison, so the text form must keep the clock's full resolution.
  EXPECT_EQ(*opened, std::chrono::time_point_cast<std::chrono::system_clock::duration>(
                         registry.sessions["a-1"].session->opened_at()));
  EXPECT_EQ(listed[2].vendor.text(), "nxos");
}

TEST_F(AgentSessionTest, ReadsScrollbackAsTextWithTheCapFlag) {
  auto session = quiet_session({});
  ASSERT_NE(session, nullptr);
  add("s1", "r1", session);
  auto& sb = *session->scrollback();

  struct Case {
    const char* name;
    std::string content;
    std::string text;
    bool at_cap;
  };
  // In the invalid input FF cannot start a sequence and C3 is followed by '(' instead of a
  // continuation byte, so each becomes one U+FFFD (EF BF BD) and the '(' stays. The last two cases
  // reach one cap each, which is enough to set the flag.
  const Case cases[] = {
      {"below both caps", "R1#show ver\r\n", "R1#show ver\r\n", false},
      {"invalid UTF-8", "ok \xFF\xC3(", "ok \xEF\xBF\xBD\xEF\xBF\xBD(", false},
      {"at the byte cap", std::string(sb.byte_cap, 'x'), std::string(sb.byte_cap, 'x'), true},
      {"at the line cap, below the byte cap", std::string(sb.line_cap, '\n'), std::string(sb.line_cap, '\n'), true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The cases share one scrollback, so each starts by emptying it.
    sb.clear();
    sb.append(c.content);
    const auto read = read_ssh_scrollback(registry, "s1");
    ASSERT_TRUE(read.has_value());
    // Compared as a bool, so that a mismatch does not print texts as long as the cap.
    EXPECT_TRUE(read->text == c.text);
    EXPECT_EQ(read->at_capacity, c.at_cap);
    EXPECT_FALSE(read->from_api_session);
  }
  EXPECT_FALSE(read_ssh_scrollback(registry, "S1").has_value()) << "ids match exactly";
  EXPECT_FALSE(read_ssh_scrollback(registry, "s").has_value());
}

TEST_F(AgentSessionTest, LiveOutputIsReadable) {
  auto session = quiet_session({});
  ASSERT_NE(session, nullptr);
  add("live", "r1", session);
  ASSERT_TRUE(run_op(test_runtime(), session->write("interface Gi0/1 \xC3\xA9t\xC3\xA9\n")).has_value());
  std::optional<ScrollbackRead> read;
  // Up to 30 s: a loaded machine can hold the echo back for many seconds.
  eventually([&] {
    read = read_ssh_scrollback(registry, "live");
    // The newline is the last byte sent, so once it is there the whole line is.
    return read && read->text.find('\n') != std::string::npos;
  });
  ASSERT_TRUE(read.has_value());
  EXPECT_EQ(read->text, "interface Gi0/1 \xC3\xA9t\xC3\xA9\n");
}

TEST_F(AgentSessionTest, AHeldRegistryHidesEverythingWithoutWaiting) {
  add("s1", "r1", quiet_session({}));
  ASSERT_EQ(list_ssh_sessions(registry).size(), 1u);
  {
    // Holding the lock on the same thread means that a call which waited for it would hang the
    // test instead of returning empty.
    auto held = registry.mutex.try_lock();
    ASSERT_TRUE(held.has_value());
    EXPECT_TRUE(list_ssh_sessions(registry).empty());
    EXPECT_FALSE(read_ssh_scrollback(registry, "s1").has_value());
  }
  // The guard is gone with its scope, and the same session shows up again.
  EXPECT_EQ(list_ssh_sessions(registry).size(), 1u);
  EXPECT_TRUE(read_ssh_scrollback(registry, "s1").has_value());
}

}  // namespace
}  // namespace velmora::ssh
