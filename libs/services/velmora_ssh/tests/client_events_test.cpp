/*
 * Checks how channels opened by the server are sorted and answered. A channel type name becomes a
 * kind; the kind, the device's forwarding flag and the connection's pool of permits then become a
 * decision to accept or refuse. Agent channels are the one kind accepted here, and the permit
 * handed out with the decision occupies a place in the pool for as long as it is held.
 */
#include "velmora/ssh/client_events.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace velmora::ssh {
namespace {

// The match is exact: a different case, as in "Session", or a missing domain suffix, as in
// "auth-agent", gives other, and so does an empty name.
TEST(ServerChannels, KindOfEveryChannelType) {
  const std::pair<const char*, ServerChannelKind> cases[] = {
      {"session", ServerChannelKind::session},
      {"x11", ServerChannelKind::x11},
      {"forwarded-tcpip", ServerChannelKind::forwarded_tcpip},
      {"forwarded-streamlocal@openssh.com", ServerChannelKind::forwarded_streamlocal},
      {"direct-tcpip", ServerChannelKind::direct_tcpip},
      {"direct-streamlocal@openssh.com", ServerChannelKind::direct_streamlocal},
      {"auth-agent@openssh.com", ServerChannelKind::auth_agent},
      {"auth-agent", ServerChannelKind::other},
      {"Session", ServerChannelKind::other},
      {"", ServerChannelKind::other},
  };
  for (const auto& [type, kind] : cases) {
    SCOPED_TRACE(type);
    EXPECT_EQ(server_channel_kind(type), kind);
  }
}

TEST(ServerChannels, UnsolicitedKindsAreRefusedWithTheirWarning) {
  struct Case {
    ServerChannelKind kind;
    // Set to true for kinds such as session and x11 to show that allowing the agent does not let
    // them in; for auth_agent it is false, as that is what causes the refusal.
    bool forward_agent;
    const char* warning;
  };
  const Case cases[] = {
      {ServerChannelKind::session, true, "rejecting unsolicited server-opened 'session' channel"},
      {ServerChannelKind::x11, true, "rejecting unsolicited X11 channel"},
      {ServerChannelKind::forwarded_tcpip, true, "rejecting unsolicited forwarded-tcpip channel"},
      {ServerChannelKind::forwarded_streamlocal, true, "rejecting unsolicited forwarded-streamlocal channel"},
      {ServerChannelKind::direct_tcpip, true, "rejecting unsolicited server-opened direct-tcpip channel"},
      {ServerChannelKind::direct_streamlocal, false, "rejecting unsolicited direct-streamlocal channel"},
      {ServerChannelKind::auth_agent, false,
       "server attempted SSH agent forwarding while it is disabled for this device; rejecting"},
      {ServerChannelKind::other, true, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.warning);
    AgentForwardPermits permits;
    const auto decision = decide_server_channel(c.kind, c.forward_agent, permits);
    EXPECT_FALSE(decision.accept);
    EXPECT_EQ(decision.warning, c.warning);
    EXPECT_EQ(decision.permit, nullptr);
    EXPECT_EQ(permits.available(), MAX_AGENT_FORWARD_PUMPS) << "refusals never touch the pool";
  }
}

TEST(ServerChannels, AgentChannelsAreCappedAtEightPerConnection) {
  AgentForwardPermits permits;
  std::vector<std::shared_ptr<void>> running;
  for (std::size_t i = 0; i < MAX_AGENT_FORWARD_PUMPS; ++i) {
    auto decision = decide_server_channel(ServerChannelKind::auth_agent, true, permits);
    ASSERT_TRUE(decision.accept) << i;
    EXPECT_TRUE(decision.warning.empty());
    // Keeping the permit keeps the place taken. Dropping it at the end of each round would leave
    // the pool full of free places and the ninth request would be accepted.
    running.push_back(std::move(decision.permit));
  }
  const auto ninth = decide_server_channel(ServerChannelKind::auth_agent, true, permits);
  EXPECT_FALSE(ninth.accept);
  EXPECT_EQ(ninth.warning, "agent-forward channel flood: pump cap reached, rejecting");

  // Another connection has a pool of its own.
  AgentForwardPermits other_hop;
  EXPECT_TRUE(decide_server_channel(ServerChannelKind::auth_agent, true, other_hop).accept);

  running.pop_back();  // one pump ends
  EXPECT_EQ(permits.available(), 1u);
  // Held in a variable so that its permit is still alive when the pool is counted: the free places
  // go from 0 to 1 and back to 0.
  auto next = decide_server_channel(ServerChannelKind::auth_agent, true, permits);
  EXPECT_TRUE(next.accept);
  EXPECT_EQ(permits.available(), 0u);
}


}  // namespace
}  // namespace velmora::ssh
