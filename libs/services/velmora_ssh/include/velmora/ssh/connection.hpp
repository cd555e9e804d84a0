#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <utility>
#include <variant>

#include <boost/asio/awaitable.hpp>

#include "velmora/inventory/secret_ref.hpp"
#include "velmora/ssh/error.hpp"
#include "velmora/ssh/host_key.hpp"
#include "velmora/ssh/kbi.hpp"

namespace velmora::auth {
class SecretRegistry;
}

struct ssh_session_struct;

namespace velmora::ssh {

namespace detail {
class ActorService;
using ServiceOpener =
    std::function<std::expected<std::shared_ptr<ActorService>, std::string>(ssh_session_struct*, std::function<void()>)>;
}  // namespace detail

class SshConnection;

// A silent server is sent a keepalive request after each `interval` without
// any data from it, and given up after `max_unanswered` such requests.
struct KeepaliveSettings {
  std::chrono::milliseconds interval{15000};
  std::uint32_t max_unanswered = 3;
};

// How long one question to the user (host key, keyboard-interactive round)
// may stay unanswered before the attempt ends with its time-out.
inline constexpr std::chrono::milliseconds k_question_limit{std::chrono::minutes(5)};

struct SshConnectRequest {
  std::string host;
  std::uint16_t port = 22;
  std::string username;
  // The auth profile's credential, resolved through the registry (cache
  // first); exactly this one is offered.
  inventory::SecretRef secret;
  std::shared_ptr<auth::SecretRegistry> registry;
  // The pins, and the question to the user about a new or changed key (asked
  // on the connection's own thread, which waits for the answer).
  std::shared_ptr<KnownHostsStore> known_hosts;
  HostKeyConfirm confirm_host_key;
  // Keyboard-interactive rounds for the user; empty when nobody can answer.
  KbiPromptFn kbi_prompt;
  // Told true while the attempt waits for the user or a credential backend,
  // false when that wait ends.
  std::function<void(bool)> prompt_wait;
  // Requested by a caller that gave up, or by the attempt's own time limit:
  // the questions' waits end and nothing is pinned after that.
  std::stop_source stop;
  std::shared_ptr<SshConnection> parent;  // tunnel through this connection when set
  bool allow_weak_crypto = false;
  bool forward_agent = false;
  // Bounds the whole attempt (open) and each blocking exchange with the
  // server. The time spent waiting for the user or a credential backend is
  // not counted; each such wait is bounded by `question_limit` instead.
  std::chrono::milliseconds timeout{30000};
  std::chrono::milliseconds question_limit{k_question_limit};
  KeepaliveSettings keepalive;
};

// A byte stream to the far end of a channel: a local socket whose other end
// the connection pumps into and out of the channel. Closing it sends EOF.
class ChannelStream {
 public:
  explicit ChannelStream(int fd) noexcept : fd_(fd) {}
  ChannelStream(ChannelStream&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  ChannelStream& operator=(ChannelStream&& other) noexcept;
  ChannelStream(const ChannelStream&) = delete;
  ChannelStream& operator=(const ChannelStream&) = delete;
  ~ChannelStream();

  int fd() const noexcept { return fd_; }
  // Hands the socket over to the caller, who then closes it.
  int release() noexcept { return std::exchange(fd_, -1); }

 private:
  int fd_ = -1;
};

// One SSH connection. A thread of its own owns the library session and every
// channel on it; other threads reach it only through a bounded request queue.
class SshConnection {
 public:
  using Outcome = std::expected<std::shared_ptr<SshConnection>, SshConnectError>;

  // One attempt, awaited without holding a runtime thread: the connection's
  // own thread dials, negotiates and authenticates. Ends with the time-out
  // error when `timeout` (not counting the waits for the user) or one
  // question's `question_limit` runs out; an aborted caller stops the
  // attempt the same way.
  static boost::asio::awaitable<Outcome> open(SshConnectRequest request);
  // The same from a plain thread, which waits (never a runtime worker).
  static Outcome connect(SshConnectRequest request);

  ~SshConnection();
  SshConnection(const SshConnection&) = delete;
  SshConnection& operator=(const SshConnection&) = delete;

  // A direct-tcpip channel from the server to host:port; the error is the
  // library's text.
  std::expected<ChannelStream, std::string> open_direct_tcpip(const std::string& host, std::uint32_t port);

  // A session channel running `command` (no pseudo-terminal); standard
  // error is merged into the stream.
  std::expected<ChannelStream, std::string> open_exec(const std::string& command);

  // Runs `open` on the connection's thread; the service it returns is kept
  // and pumped there until it is done or the connection ends.
  std::expected<void, std::string> attach_service(detail::ServiceOpener open);
  // The same without waiting: `done` is called once, from the connection's
  // thread (or from this call when the connection is gone).
  void attach_service_async(detail::ServiceOpener open, std::function<void(std::expected<void, std::string>)> done);

  const std::string& host() const noexcept { return host_; }
  std::uint16_t port() const noexcept { return port_; }
  const std::string& username() const noexcept { return username_; }
  bool forward_agent() const noexcept { return forward_agent_; }
  // The hop this connection tunnels through, if any, and the length of the
  // chain up to and including this connection.
  const SshConnection* parent() const noexcept { return parent_.get(); }
  int depth() const noexcept { return depth_; }
  // False once the server has gone or the connection failed.
  bool alive() const noexcept;
  // How many keepalive requests the server has answered so far.
  std::uint64_t keepalives_answered() const noexcept;
  // How many times the connection's thread has woken to serve the connection.
  std::uint64_t serve_turns() const noexcept;

  struct Actor;
  struct Starter;

 private:
  SshConnection() = default;

  std::string host_;
  std::uint16_t port_ = 0;
  std::string username_;
  bool forward_agent_ = false;
  std::shared_ptr<SshConnection> parent_;
  int depth_ = 1;  // this connection and every hop above it
  std::shared_ptr<Actor> actor_;
};

}  // namespace velmora::ssh
