/*
 * Answers channel opens that the server starts on a client session. libssh calls on_message, which
 * passes the message to handle; the channel type is mapped to a kind and decide_server_channel
 * accepts or refuses it. Only agent channels can be accepted, and only with forwarding enabled and
 * a permit free. An accepted one is joined to the local agent's socket and queued until the
 * connection collects it with take_accepted. The permit travels with the channel, so the cap
 * counts channels still in use and not just those waiting in the queue.
 */
#include "client_events.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <libssh/server.h>  // the message callback, which clients use too

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <expected>
#include <thread>

#include "velmora/auth/agent/client.hpp"
#include "velmora/core/log.hpp"

namespace velmora::ssh {
namespace {

constexpr const char* k_events_target = "velmora_ssh::connection";
constexpr auto k_agent_dial_deadline = std::chrono::seconds(3);

// A kind without a text of its own gives an empty view, so the decision then carries no warning.
std::string_view refusal_warning(ServerChannelKind kind) {
  switch (kind) {
    case ServerChannelKind::session: return "rejecting unsolicited server-opened 'session' channel";
    case ServerChannelKind::x11: return "rejecting unsolicited X11 channel";
    case ServerChannelKind::forwarded_tcpip: return "rejecting unsolicited forwarded-tcpip channel";
    case ServerChannelKind::forwarded_streamlocal: return "rejecting unsolicited forwarded-streamlocal channel";
    case ServerChannelKind::direct_tcpip: return "rejecting unsolicited server-opened direct-tcpip channel";
    case ServerChannelKind::direct_streamlocal: return "rejecting unsolicited direct-streamlocal channel";
    case ServerChannelKind::auth_agent:
      return "server attempted SSH agent forwarding while it is disabled for this device; rejecting";
    case ServerChannelKind::other: break;
  }
  return {};
}

constexpr std::string_view k_flood_warning = "agent-forward channel flood: pump cap reached, rejecting";

enum class DialFailure { timed_out, unreachable };

// Connects to the local agent named by SSH_AUTH_SOCK. A listener whose
// backlog is full refuses at once without blocking, so it is retried until
// the deadline.
std::expected<int, DialFailure> dial_local_agent() {
  const char* path = std::getenv("SSH_AUTH_SOCK");
  if (path == nullptr || *path == '\0') return std::unexpected(DialFailure::unreachable);
  // The deadline is looked at after a failed try, so at least one connection is attempted. With 50
  // ms pauses, a full backlog is retried about 60 times in the 3 seconds.
  const auto deadline = std::chrono::steady_clock::now() + k_agent_dial_deadline;
  for (;;) {
    int fd = -1;
    const int err = auth::agent::connect_unix(path, fd);
    if (err == 0) {
      ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
      return fd;
    }
    // Only EAGAIN, the full backlog, is worth a retry. Other errors, such as a missing socket
    // file, end the dial at once.
    if (err != EAGAIN) return std::unexpected(DialFailure::unreachable);
    if (std::chrono::steady_clock::now() >= deadline) return std::unexpected(DialFailure::timed_out);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

}  // namespace

// Matches the channel type names of the protocol exactly, including case and the "@openssh.com"
// suffix; handle uses libssh's numeric subtypes instead.
ServerChannelKind server_channel_kind(std::string_view type) {
  if (type == "session") return ServerChannelKind::session;
  if (type == "x11") return ServerChannelKind::x11;
  if (type == "forwarded-tcpip") return ServerChannelKind::forwarded_tcpip;
  if (type == "forwarded-streamlocal@openssh.com") return ServerChannelKind::forwarded_streamlocal;
  if (type == "direct-tcpip") return ServerChannelKind::direct_tcpip;
  if (type == "direct-streamlocal@openssh.com") return ServerChannelKind::direct_streamlocal;
  if (type == "auth-agent@openssh.com") return ServerChannelKind::auth_agent;
  return ServerChannelKind::other;
}

AgentForwardPermits::AgentForwardPermits(std::size_t count)
    : free_(std::make_shared<std::atomic<std::size_t>>(count)) {}

std::optional<std::shared_ptr<void>> AgentForwardPermits::try_take() {
  auto n = free_->load();
  // A failed exchange reloads n, and the zero test runs again before the next try, so the count
  // cannot drop below zero. With one permit left and two takers that both read 1, one swaps it to
  // 0; the other fails, reads 0 and gets nothing.
  do {
    if (n == 0) return std::nullopt;
  } while (!free_->compare_exchange_weak(n, n - 1));
  // The permit keeps the counter alive, so it may outlive the pool.
  return std::shared_ptr<void>(static_cast<void*>(free_.get()), [pool = free_](void*) { ++*pool; });
}

// A permit is taken only after the kind and the setting have passed, so refused channels of other
// kinds never use up the cap.
ServerChannelDecision decide_server_channel(ServerChannelKind kind, bool forward_agent, AgentForwardPermits& permits) {
  if (kind != ServerChannelKind::auth_agent || !forward_agent) return {false, refusal_warning(kind), nullptr};
  auto permit = permits.try_take();
  if (!permit) return {false, k_flood_warning, nullptr};
  return {true, {}, std::move(*permit)};
}

// libssh keeps the raw `this` pointer, so the handler must stay at one address and be destroyed
// before the session, on which its destructor clears the callback.
ClientEventHandler::ClientEventHandler(ssh_session session, std::string host, std::uint16_t port, bool forward_agent)
    : session_(session), host_(std::move(host)), port_(port), forward_agent_(forward_agent) {
  ssh_set_message_callback(session_, &ClientEventHandler::on_message, this);
}

ClientEventHandler::~ClientEventHandler() { ssh_set_message_callback(session_, nullptr, nullptr); }

// Leaves the queue empty and hands the caller the channels, the agent descriptors and the permits;
// from then on closing the descriptors is up to the caller.
std::vector<ClientEventHandler::AcceptedAgentChannel> ClientEventHandler::take_accepted() {
  return std::exchange(accepted_, {});
}

int ClientEventHandler::on_message(ssh_session, ssh_message message, void* self) {
  return static_cast<ClientEventHandler*>(self)->handle(message);
}

// 0: answered here; 1: the library answers with its default (a refusal, or
// a failure reply to a global request that wants one).
int ClientEventHandler::handle(ssh_message message) {
  if (ssh_message_type(message) != SSH_REQUEST_CHANNEL_OPEN) return 1;
  ServerChannelKind kind = ServerChannelKind::other;
  switch (ssh_message_subtype(message)) {
    case SSH_CHANNEL_SESSION: kind = ServerChannelKind::session; break;
    case SSH_CHANNEL_DIRECT_TCPIP: kind = ServerChannelKind::direct_tcpip; break;
    case SSH_CHANNEL_FORWARDED_TCPIP: kind = ServerChannelKind::forwarded_tcpip; break;
    case SSH_CHANNEL_X11: kind = ServerChannelKind::x11; break;
    case SSH_CHANNEL_AUTH_AGENT: kind = ServerChannelKind::auth_agent; break;
    default: return 1;
  }
  auto decision = decide_server_channel(kind, forward_agent_, permits_);
  if (!decision.accept) {
    // The flood case is told apart by its text, so that the log entry can carry the cap as a
    // field.
    if (decision.warning == k_flood_warning) {
      VLOG_WARN(k_events_target, {{"host", host_}, {"port", port_}, {"max", MAX_AGENT_FORWARD_PUMPS}}, "{}",
                decision.warning);
    } else {
      VLOG_WARN(k_events_target, {{"host", host_}, {"port", port_}}, "{}", decision.warning);
    }
    return 1;
  }
  // From here the message is answered in either case, by an accept or by an explicit refusal
  // inside the call, so 0 keeps libssh from replying a second time.
  serve_agent_channel(message, std::move(decision.permit));
  return 0;
}

// Joins the channel to the local agent before confirming it, so that an
// unreachable agent is answered with a refusal rather than a dead channel.
void ClientEventHandler::serve_agent_channel(ssh_message message, std::shared_ptr<void> permit) {
  auto agent = dial_local_agent();
  if (!agent) {
    if (agent.error() == DialFailure::timed_out) {
      VLOG_WARN(k_events_target, {{"host", host_}, {"port", port_}},
                "agent forwarding: local agent dial timed out; rejecting the server's channel");
    } else {
      VLOG_WARN(k_events_target, {{"host", host_}, {"port", port_}},
                "agent forwarding: local agent unreachable; rejecting the server's channel");
    }
    // Returning drops the by-value permit, which puts it back into the pool.
    ssh_message_reply_default(message);
    return;
  }
  ssh_channel channel = ssh_message_channel_request_open_reply_accept(message);
  // Without a channel nothing will own the agent descriptor, so it is closed here.
  if (channel == nullptr) {
    ::close(*agent);
    return;
  }
  accepted_.push_back(AcceptedAgentChannel{channel, *agent, std::move(permit)});
}

}  // namespace velmora::ssh
