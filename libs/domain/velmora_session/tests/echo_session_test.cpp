/*
 * Checks that echoed output goes both to the scrollback and to the receivers subscribed at that
 * moment, and that a session's state moves one way until its first close. Receivers have a bounded
 * buffer, so a slow one loses old chunks while the scrollback keeps them. The last test drives
 * SessionOutput directly, without a session around it.
 */
#include "velmora/session/echo_session.hpp"

#include "velmora/runtime/runtime.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace velmora::session {
namespace {

std::string scrollback_text(const TerminalSession& s) {
  const auto bytes = s.scrollback()->snapshot();
  return std::string(bytes.begin(), bytes.end());
}

TEST(EchoSession, OutputReachesScrollbackAndEveryReceiverInOrder) {
  EchoSession session;
  auto early = session.subscribe_output();
  ASSERT_TRUE(session.echo("first ").has_value());
  auto late = session.subscribe_output();
  ASSERT_TRUE(session.echo("second").has_value());
  // An empty echo succeeds but sends no chunk, which is why early runs empty after two.
  ASSERT_TRUE(session.echo("").has_value());

  EXPECT_EQ(*early.try_recv().value(), "first ");
  EXPECT_EQ(*early.try_recv().value(), "second");
  EXPECT_EQ(early.try_recv().error().kind, runtime::RecvError::Kind::empty);
  // A later receiver sees only what came after it; the rest is in the scrollback.
  EXPECT_EQ(*late.try_recv().value(), "second");
  EXPECT_EQ(scrollback_text(session), "first second");
}

TEST(EchoSession, ASlowReceiverSkipsTheOldestChunksWhichStayInTheScrollback) {
  EchoSession session;
  auto slow = session.subscribe_output();
  std::string all;
  // Ten chunks more than a receiver can hold push out 0 to 9, so the first one left is "10,".
  for (std::size_t i = 0; i < k_output_capacity + 10; ++i) {
    const auto chunk = std::to_string(i) + ",";
    all += chunk;
    ASSERT_TRUE(session.echo(chunk).has_value());
  }
  // The loss is reported once, as an error with the count; the next call reads on from the oldest
  // chunk kept.
  const auto lag = slow.try_recv();
  ASSERT_FALSE(lag.has_value());
  EXPECT_EQ(lag.error().kind, runtime::RecvError::Kind::lagged);
  EXPECT_EQ(lag.error().skipped, 10u);
  EXPECT_EQ(*slow.try_recv().value(), "10,");
  EXPECT_EQ(scrollback_text(session), all);
}

TEST(EchoSession, StateOnlyMovesForward) {
  EchoSession session;
  auto watcher = session.subscribe_state();
  EXPECT_EQ(session.status().state, SessionState::open);
  ASSERT_TRUE(runtime::block_on(session.resize(132, 50)).has_value());
  EXPECT_EQ(session.size(), (std::pair<std::uint16_t, std::uint16_t>{132, 50}));

  session.end_remotely("remote closed the channel");
  runtime::block_on(session.close());  // too late: the first close stands
  const auto status = session.status();
  EXPECT_EQ(status.state, SessionState::closed);
  EXPECT_EQ(status.reason, "remote closed the channel");
  EXPECT_FALSE(status.by_user);
  EXPECT_EQ(watcher.borrow()->state, SessionState::closed);

  EXPECT_EQ(session.echo("x").error().message, "session closed");
  EXPECT_EQ(runtime::block_on(session.resize(1, 1)).error().message, "session closed");
  EXPECT_EQ(runtime::block_on(session.write("y")).error().message, "session closed");
  // The refused echo must leave no trace in the scrollback either.
  EXPECT_EQ(session.scrollback()->len(), 0u);
}

TEST(SessionOutput, RefusesToGoBack) {
  SessionOutput output;
  // The move to open succeeds, but the reason passed with it is not kept.
  EXPECT_TRUE(output.advance({SessionState::open, "ignored", 3, true, false}));
  EXPECT_EQ(output.status().reason, "");
  EXPECT_FALSE(output.advance({SessionState::opening, {}, {}, false, false}));
  // Repeating the current state is refused just like going back.
  EXPECT_FALSE(output.advance({SessionState::open, {}, {}, false, false}));
  EXPECT_TRUE(output.advance({SessionState::closed, {}, 0, true, false}));
  EXPECT_FALSE(output.advance({SessionState::closed, "again", {}, false, false}));
  EXPECT_TRUE(output.status().by_user);
  // Exit status 0 is a real value, distinct from none, and the refused second close did not clear
  // it.
  EXPECT_EQ(output.status().exit_status, std::optional<std::uint32_t>(0));
}

}  // namespace
}  // namespace velmora::session
