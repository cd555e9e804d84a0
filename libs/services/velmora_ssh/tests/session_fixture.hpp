#pragma once

// A real sshd with one authorised key, and connections to it that trust its
// host key.

#include <chrono>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "sshd_fixture.hpp"
#include "velmora/runtime/runtime.hpp"
#include "velmora/runtime/task.hpp"
#include "velmora/ssh/connection.hpp"
#include "velmora/ssh/session.hpp"
#include "velmora/ssh/session_channel.hpp"

namespace velmora::ssh::testing {

// A key-authenticated request that trusts whatever host key it is shown.
inline SshConnectRequest trusting_request(std::uint16_t port, const std::string& username, const fs::path& key,
                                          const fs::path& known_hosts, bool forward_agent = false) {
  SshConnectRequest r;
  r.host = "127.0.0.1";
  r.port = port;
  r.username = username;
  r.secret = key_ref(key.string());
  r.registry = test_registry();
  auto store = KnownHostsStore::load(known_hosts);
  EXPECT_TRUE(store.has_value());
  if (store) r.known_hosts = *store;
  r.confirm_host_key = [](const HostKeyPrompt&) { return HostKeyAnswer{true, true}; };
  r.forward_agent = forward_agent;
  r.timeout = std::chrono::seconds(10);
  return r;
}

class KeyedSshd {
 public:
  explicit KeyedSshd(std::vector<std::string> extra = {})
      : key_(make_key(dir_.path(), "id", "ed25519")), sshd_(dir_.path(), std::move(extra)) {
    sshd_.authorize(key_);
  }

  std::shared_ptr<SshConnection> connect(bool forward_agent = false,
                                         std::optional<KeepaliveSettings> keepalive = std::nullopt) {
    auto request = trusting_request(sshd_.port(), current_user(), key_,
                                    dir_.path() / ("known_hosts_" + std::to_string(++connections_) + ".toml"),
                                    forward_agent);
    if (keepalive) request.keepalive = *keepalive;
    auto connection = SshConnection::connect(std::move(request));
    EXPECT_TRUE(connection.has_value()) << (connection ? "" : display(connection.error())) << sshd_.log();
    return connection ? *connection : nullptr;
  }

  const fs::path& dir() const { return dir_.path(); }
  const fs::path& key() const { return key_; }
  Sshd& sshd() { return sshd_; }

 private:
  TempDir dir_;
  fs::path key_;
  Sshd sshd_;
  int connections_ = 0;
};

// Runs `work` on `rt` and waits at most `limit` for its value; nothing when
// it did not finish in time or failed.
template <class T>
std::optional<T> run_on(runtime::Runtime& rt, boost::asio::awaitable<T> work,
                        std::chrono::seconds limit = std::chrono::seconds(40)) {
  auto task = runtime::spawn(rt.executor(), std::move(work));
  if (!task.wait_for(limit)) {
    task.abort();
    ADD_FAILURE() << "no result within " << limit.count() << " s";
    return std::nullopt;
  }
  auto result = runtime::block_on(task.join());
  if (!result) {
    ADD_FAILURE() << "the task failed: " << result.error().message;
    return std::nullopt;
  }
  return std::move(*result);
}

// A session channel with its requests made: agent forwarding when asked, a
// pseudo-terminal when `pty`, then `command` (a shell when empty).
inline boost::asio::awaitable<std::expected<SessionChannel, std::string>> requested_channel(
    SshConnection& connection, std::optional<std::string> command, bool pty = false, bool forward_agent = false) {
  auto opened = co_await open_channel(connection);
  if (!opened) co_return std::unexpected("channel_open_session: " + opened.error());
  if (forward_agent) {
    auto asked = co_await opened->write.request_agent_forward();
    if (!asked) co_return std::unexpected("agent_forward request: " + asked.error().message);
  }
  if (pty) {
    auto asked = co_await opened->write.request_pty("xterm-256color", 80, 24);
    if (!asked) co_return std::unexpected("request_pty: " + asked.error().message);
  }
  if (command) {
    auto asked = co_await opened->write.request_exec(*command);
    if (!asked) co_return std::unexpected("request_exec: " + asked.error().message);
  } else {
    auto asked = co_await opened->write.request_shell();
    if (!asked) co_return std::unexpected("request_shell: " + asked.error().message);
  }
  co_return std::move(*opened);
}

// Every message until the channel ends, bounded in count; the caller bounds the time.
inline boost::asio::awaitable<std::vector<ChannelMessage>> drain(ChannelReadHalf& read) {
  std::vector<ChannelMessage> out;
  while (out.size() < 1'000'000) {
    auto m = co_await read.next();
    if (!m) break;
    out.push_back(std::move(*m));
  }
  co_return out;
}

// The messages of `command` run on its own channel, after `input` and end of file.
inline std::optional<std::vector<ChannelMessage>> run_command(runtime::Runtime& rt, SshConnection& connection,
                                                              std::string command, bool forward_agent = false,
                                                              std::optional<std::string> input = std::nullopt) {
  auto work = [&connection, command, forward_agent, input]() -> boost::asio::awaitable<std::vector<ChannelMessage>> {
    auto channel = co_await requested_channel(connection, command, false, forward_agent);
    EXPECT_TRUE(channel.has_value()) << (channel ? "" : channel.error());
    if (!channel) co_return std::vector<ChannelMessage>{};
    if (input) {
      auto sent = co_await channel->write.data(std::make_shared<const std::string>(*input));
      EXPECT_TRUE(sent.has_value());
      auto ended = co_await channel->write.eof();
      EXPECT_TRUE(ended.has_value());
    }
    auto messages = co_await drain(channel->read);
    co_return messages;
  };
  return run_on(rt, work());
}

// A terminal session on `connection` running `command` (a shell when empty).
inline std::shared_ptr<SshSession> start_session(runtime::Runtime& rt, SshConnection& connection,
                                                 std::optional<std::string> command,
                                                 inventory::DeviceVendor vendor = {}, bool pty = true) {
  auto work = [&connection, command, vendor, pty]() -> boost::asio::awaitable<std::shared_ptr<SshSession>> {
    auto channel = co_await open_channel(connection);
    EXPECT_TRUE(channel.has_value()) << (channel ? "" : channel.error());
    if (!channel) co_return nullptr;
    SessionSetup setup;
    setup.command = command;
    setup.pty = pty;
    auto started = co_await SshSession::start(connection, std::move(*channel), std::move(setup), vendor);
    EXPECT_TRUE(started.has_value()) << (started ? "" : display(started.error()));
    if (!started) co_return nullptr;
    co_return *started;
  };
  return run_on(rt, work()).value_or(nullptr);
}

// The runtime the tests' session tasks run on.
inline runtime::Runtime& test_runtime() {
  static runtime::Runtime rt(2);
  return rt;
}

// Closes the session as its last holder does, waiting for the close.
inline void close_session(runtime::Runtime& rt, const std::shared_ptr<SshSession>& session) {
  auto work = [session]() -> boost::asio::awaitable<bool> {
    co_await session->close();
    co_return true;
  };
  EXPECT_TRUE(run_on(rt, work()).value_or(false));
}

// Waits until `done` holds, at most `limit`; whether it did.
template <class Pred>
bool eventually(Pred done, std::chrono::milliseconds limit = std::chrono::seconds(30)) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (int i = 0; i < 100'000; ++i) {
    if (done()) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return done();
}

// Runs one session operation on `rt` and waits for it.
inline Result<void> run_op(runtime::Runtime& rt, boost::asio::awaitable<Result<void>> op) {
  auto done = run_on(rt, std::move(op));
  if (!done) return fail("no answer");
  return *done;
}

}  // namespace velmora::ssh::testing
