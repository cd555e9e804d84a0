#include "velmora/session/output_forwarder.hpp"

#include <gtest/gtest.h>

#include <functional>

#include <boost/asio/this_coro.hpp>

#include "velmora/runtime/runtime.hpp"
#include "velmora/runtime/task.hpp"
#include "velmora/session/echo_session.hpp"

namespace velmora::session {
namespace {

namespace asio = boost::asio;

// What the page would have received, as "name payload" lines.
struct Page {
  std::vector<std::string> events;
  PtyEmit emit() {
    return [this](const std::string& name, const PtyEvent& event) -> Result<void> {
      if (const auto* data = std::get_if<SessionData>(&event)) {
        events.push_back(name + " " + data->session_id + " " + data->data_b64);
      } else {
        const auto& closed = std::get<SessionClosed>(event);
        events.push_back(name + " " + closed.session_id + " " + closed.reason);
      }
      return {};
    };
  }
};

// Starts the forwarder, runs `script` beside it, then waits for it to end.
void forward(std::shared_ptr<EchoSession>& session, Page& page,
             const std::function<void(std::shared_ptr<EchoSession>&)>& before,
             const std::function<asio::awaitable<void>(std::shared_ptr<EchoSession>&)>& after) {
  runtime::block_on([&]() -> asio::awaitable<void> {
    auto ex = co_await asio::this_coro::executor;
    auto output = session->subscribe_output();
    auto state = session->subscribe_state();
    before(session);
    auto task = runtime::spawn(ex, run_pty_forwarder(std::move(output), std::move(state), "s1", page.emit()));
    co_await after(session);
    co_await task.join();
  }());
}

TEST(PtyForwarder, ChunksAsReadThenTheRemoteClose) {
  auto session = std::make_shared<EchoSession>();
  Page page;
  forward(
      session, page, [](auto&) {},
      [](auto& s) -> asio::awaitable<void> {
        (void)s->echo("a");
        (void)s->echo("ab");
        (void)s->echo("abc");
        s->end_remotely("remote closed the channel");
        co_return;
      });
  const std::vector<std::string> want = {
      "pty:s1:output s1 YQ",
      "pty:s1:output s1 YWI",
      "pty:s1:output s1 YWJj",
      "pty:s1:closed s1 remote closed the channel",
  };
  EXPECT_EQ(page.events, want);
}

TEST(PtyForwarder, ASessionClosedBeforeTheStartIsDrainedWithoutWaiting) {
  auto session = std::make_shared<EchoSession>();
  Page page;
  forward(
      session, page,
      [](auto& s) {
        (void)s->echo("bye\r\n");
        s->end_remotely("remote closed the channel");
      },
      [](auto&) -> asio::awaitable<void> { co_return; });
  const std::vector<std::string> want = {"pty:s1:output s1 YnllDQo", "pty:s1:closed s1 remote closed the channel"};
  EXPECT_EQ(page.events, want);
}

TEST(PtyForwarder, ASessionWhoseConnectionFailedIsAnnouncedWithTheFailure) {
  auto session = std::make_shared<EchoSession>();
  Page page;
  forward(
      session, page, [](auto&) {},
      [](auto& s) -> asio::awaitable<void> {
        (void)s->echo("R1#");
        s->end_by_failure("keepalive timeout: no answer from the server");
        co_return;
      });
  const std::vector<std::string> want = {"pty:s1:output s1 UjEj",
                                         "pty:s1:closed s1 keepalive timeout: no answer from the server"};
  EXPECT_EQ(page.events, want);
}

TEST(PtyForwarder, AUsersCloseGivesNoClosedEvent) {
  auto session = std::make_shared<EchoSession>();
  Page page;
  forward(
      session, page, [](auto&) {},
      [](auto& s) -> asio::awaitable<void> {
        (void)s->echo("x");
        s->close_now();
        co_return;
      });
  const std::vector<std::string> want = {"pty:s1:output s1 eA"};
  EXPECT_EQ(page.events, want);
}

TEST(PtyForwarder, ASessionDroppedWholeIsTornDown) {
  auto session = std::make_shared<EchoSession>();
  Page page;
  forward(
      session, page, [](auto&) {},
      [](auto& s) -> asio::awaitable<void> {
        (void)s->echo("last");
        s.reset();
        co_return;
      });
  const std::vector<std::string> want = {"pty:s1:output s1 bGFzdA", "pty:s1:closed s1 session torn down"};
  EXPECT_EQ(page.events, want);
}

TEST(PtyForwarder, ALaggingForwarderSkipsToTheOldestChunkHeld) {
  auto session = std::make_shared<EchoSession>();
  Page page;
  std::string all;
  forward(
      session, page,
      [&](auto& s) {
        for (std::size_t i = 0; i < k_output_capacity + 3; ++i) {
          (void)s->echo("z");
          all += "z";
        }
      },
      [](auto& s) -> asio::awaitable<void> {
        // Before the forwarder reads anything: the end drains past the lag.
        s->end_remotely("remote closed the channel");
        co_return;
      });
  ASSERT_EQ(page.events.size(), k_output_capacity + 1);
  EXPECT_EQ(page.events.back(), "pty:s1:closed s1 remote closed the channel");
  const auto kept = session->scrollback()->snapshot();
  EXPECT_EQ(std::string(kept.begin(), kept.end()), all) << "the skipped chunks stay in the scrollback";
}

}  // namespace
}  // namespace velmora::session
