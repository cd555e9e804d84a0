/*
 * Opens an SSH connection in two halves. The caller's thread dials and builds the actor; the
 * actor's own thread then creates the libssh session, handshakes, checks the server key, logs in
 * and serves requests until it is stopped. connect() blocks on a promise that the thread fulfils
 * once, with an error or with nothing for success. After that the public methods leave the session
 * alone and hand operations to the actor, which answers with a number, such as a descriptor, or an
 * error text.
 */
#include "velmora/ssh/connection.hpp"

#include <unistd.h>

#include <libssh/libssh.h>

#include <future>
#include <thread>

#include "actor.hpp"
#include "authenticate.hpp"
#include "connection_stages.hpp"
#include "velmora/core/log.hpp"

namespace velmora::ssh {
namespace {

constexpr const char* k_target = "velmora_ssh::connection";

// The stages after the transport, on the actor's thread: handshake, server
// key, authentication, then the pin of an accepted key.
std::optional<SshConnectError> open_session(SshConnection::Actor& actor, const SshConnectRequest& request) {
  ssh_session session = actor.session;
  if (auto failed = detail::handshake(session, *actor.tap, request)) return failed;
  std::optional<PendingPin> pending;
  auto key = detail::verify_server_key(session, request, pending);
  if (!key) {
    ssh_disconnect(session);
    return std::move(key.error());
  }
  // Holds pointers into the request, which the thread's closure owns, so they stay valid for the
  // whole call.
  const detail::AuthRequest auth{session,          request.username,     request.host,
                                 request.port,     &request.secret,      request.registry.get(),
                                 &request.prompt_wait, &request.kbi_prompt, request.allow_weak_crypto};
  if (auto failed = detail::authenticate(auth)) {
    ssh_disconnect(session);
    return failed;
  }
  // A caller that gave up gets nothing pinned on its behalf.
  if (request.stop.stop_requested()) {
    ssh_disconnect(session);
    return Other{"the connection attempt was abandoned"};
  }
  // Only a key that led to a successful login is pinned.
  if (pending) {
    // A pin that cannot be recorded fails the attempt, although the login itself succeeded.
    if (auto pinned = record_pending_pin(*request.known_hosts, request.host, request.port, *pending); !pinned) {
      ssh_disconnect(session);
      return std::move(pinned.error());
    }
  }
  // Copied, not moved, because the thread still uses the request's host for its log line and event
  // handler.
  actor.host = request.host;
  actor.port = request.port;
  actor.known_hosts = request.known_hosts;
  actor.accepted_key = key->digest;
  return std::nullopt;
}

}  // namespace

ChannelStream& ChannelStream::operator=(ChannelStream&& other) noexcept {
  if (this != &other) {
    // The old descriptor is closed before the new one is taken, and the source is left at -1 so
    // that its destructor closes nothing.
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

ChannelStream::~ChannelStream() {
  if (fd_ >= 0) ::close(fd_);
}

std::expected<std::shared_ptr<SshConnection>, SshConnectError> SshConnection::connect(SshConnectRequest request) {
  if (!request.known_hosts) return std::unexpected(Other{"no known-hosts store given"});
  if (!request.registry) return std::unexpected(Other{"no credential registry given"});
  auto transport = detail::dial(request);
  if (!transport) return std::unexpected(std::move(transport.error()));

  auto connection = std::shared_ptr<SshConnection>(new SshConnection());
  connection->host_ = request.host;
  connection->port_ = request.port;
  connection->username_ = request.username;
  connection->forward_agent_ = request.forward_agent;
  connection->parent_ = request.parent;
  // A direct connection has depth 1, one tunnelled through it has 2, and so on.
  connection->depth_ = request.parent ? request.parent->depth_ + 1 : 1;
  auto actor = std::make_shared<Actor>();
  actor->self = actor;
  actor->tap = std::make_unique<detail::HandshakeTap>(*transport);
  if (!actor->tap->ok()) return std::unexpected(Other{"cannot set up the connection's transport"});
  connection->actor_ = actor;

  std::promise<std::optional<SshConnectError>> ready;
  auto ready_signal = ready.get_future();
  // The request is moved into the closure, so the fields above must be copied out first. The raw
  // actor pointer stays valid because the destructor joins this thread before it releases the
  // actor.
  actor->thread = std::thread([actor = actor.get(), request = std::move(request),
                               ready = std::move(ready)]() mutable {
    ssh_session session = ssh_new();
    if (session == nullptr) {
      ready.set_value(Other{"cannot create an SSH session"});
      return;
    }
    actor->session = session;
    actor->keepalive = request.keepalive;
    if (auto failed = open_session(*actor, request)) {
      ready.set_value(std::move(failed));
      return;
    }
    VLOG_INFO(k_target, "connected to {}:{} as {}", request.host, request.port, request.username);
    actor->events = std::make_unique<ClientEventHandler>(session, request.host, request.port, request.forward_agent);
    // Set before the promise is fulfilled, so that alive() does not read false just because the
    // caller was quicker than this thread.
    actor->alive = true;
    ready.set_value(std::nullopt);
    actor->serve_loop();
    actor->alive = false;
    actor->close_queue();
    ssh_disconnect(session);
  });

  auto outcome = ready_signal.get();
  // Returning drops the connection, whose destructor joins the thread that has just failed.
  if (outcome) return std::unexpected(std::move(*outcome));
  return connection;
}
SshConnection::~SshConnection() {
  if (actor_) {
    actor_->stop = true;
    actor_->wake();
    if (actor_->thread.joinable()) actor_->thread.join();
    // An attempt that failed left its thread before closing the queue, so it is closed here as
    // well.
    actor_->close_queue();
  }
}

bool SshConnection::alive() const noexcept { return actor_ && actor_->alive.load(); }

std::expected<ChannelStream, std::string> SshConnection::open_direct_tcpip(const std::string& host,
                                                                           std::uint32_t port) {
  auto fd = actor_->submit(Actor::OpenDirectTcpip{host, port});
  if (!fd) return std::unexpected(fd.error());
  return ChannelStream(*fd);
}

std::expected<void, std::string> SshConnection::attach_service(detail::ServiceOpener open) {
  auto done = actor_->submit(Actor::OpenService{std::move(open)});
  if (!done) return std::unexpected(done.error());
  return {};
}

void SshConnection::attach_service_async(detail::ServiceOpener open,
                                         std::function<void(std::expected<void, std::string>)> done) {
  // The actor answers with an int; a service has no descriptor to pass on, so success carries no
  // value.
  actor_->post(Actor::OpenService{std::move(open)}, [done = std::move(done)](std::expected<int, std::string> r) {
    if (!r) {
      done(std::unexpected(std::move(r.error())));
    } else {
      done({});
    }
  });
}

std::expected<ChannelStream, std::string> SshConnection::open_exec(const std::string& command) {
  auto fd = actor_->submit(Actor::OpenExec{command});
  if (!fd) return std::unexpected(fd.error());
  return ChannelStream(*fd);
}

}  // namespace velmora::ssh
