#include "velmora/ssh/connection.hpp"

#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <libssh/libssh.h>
#include <libssh/server.h>  // ssh_send_keepalive, which clients use too

#include <array>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <deque>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "authenticate.hpp"
#include "handshake_tap.hpp"
#include "velmora/core/log.hpp"
#include "actor_service.hpp"
#include "client_events.hpp"
#include "velmora/ssh/ciphers.hpp"

namespace velmora::ssh {
namespace {

constexpr const char* k_target = "velmora_ssh::connection";
constexpr std::size_t k_queue_capacity = 8;
// At most four jump hosts in front of the target.
constexpr int k_max_jump_hosts = 4;
constexpr int k_max_chain_connections = k_max_jump_hosts + 1;

struct FdCloser {
  int fd = -1;
  ~FdCloser() {
    if (fd >= 0) ::close(fd);
  }
  int release() { return std::exchange(fd, -1); }
};

// A host name that gives no address at all.
const std::error_category& unresolved() {
  static const struct : std::error_category {
    const char* name() const noexcept override { return "velmora_ssh.resolve"; }
    std::string message(int) const override { return "could not resolve to any address"; }
  } category;
  return category;
}

// Connects to host:port within the timeout, trying each resolved address.
std::expected<int, SshConnectError> tcp_connect(const std::string& host, std::uint16_t port,
                                                std::chrono::milliseconds timeout) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  const auto service = std::to_string(port);
  const int rc = ::getaddrinfo(host.c_str(), service.c_str(), &hints, &found);
  if (rc != 0 || found == nullptr) return std::unexpected(Network{host, port, std::error_code(1, unresolved())});
  std::unique_ptr<addrinfo, decltype(&::freeaddrinfo)> list(found, &::freeaddrinfo);
  std::error_code last = std::make_error_code(std::errc::host_unreachable);
  bool timed_out = false;
  for (auto* ai = found; ai != nullptr; ai = ai->ai_next) {
    FdCloser sock{::socket(ai->ai_family, ai->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, ai->ai_protocol)};
    if (sock.fd < 0) {
      last = std::error_code(errno, std::system_category());
      continue;
    }
    if (::connect(sock.fd, ai->ai_addr, ai->ai_addrlen) != 0) {
      if (errno != EINPROGRESS) {
        last = std::error_code(errno, std::system_category());
        continue;
      }
      pollfd p{sock.fd, POLLOUT, 0};
      const int ready = ::poll(&p, 1, static_cast<int>(timeout.count()));
      if (ready == 0) {
        timed_out = true;
        continue;
      }
      int err = 0;
      socklen_t len = sizeof err;
      ::getsockopt(sock.fd, SOL_SOCKET, SO_ERROR, &err, &len);
      if (ready < 0 || err != 0) {
        last = std::error_code(ready < 0 ? errno : err, std::system_category());
        continue;
      }
    }
    const int flags = ::fcntl(sock.fd, F_GETFL);
    ::fcntl(sock.fd, F_SETFL, flags & ~O_NONBLOCK);
    return sock.release();
  }
  if (timed_out) return std::unexpected(Timeout{host, port});
  return std::unexpected(Network{host, port, last});
}

struct ServerHostKey {
  std::string algorithm;
  Digest digest;
};

std::optional<ServerHostKey> server_host_key(ssh_session session) {
  ssh_key key = nullptr;
  if (ssh_get_server_publickey(session, &key) != SSH_OK) return std::nullopt;
  unsigned char* hash = nullptr;
  std::size_t len = 0;
  std::optional<ServerHostKey> out;
  if (ssh_get_publickey_hash(key, SSH_PUBLICKEY_HASH_SHA256, &hash, &len) == SSH_OK) {
    const char* type = ssh_key_type_to_char(ssh_key_type(key));
    if (type != nullptr && len == 32) {
      out = ServerHostKey{type, {}};
      std::copy(hash, hash + len, out->digest.begin());
    }
    ssh_clean_pubkey_hash(&hash);
  }
  ssh_key_free(key);
  return out;
}

// Cuts the transport when the handshake is not done in time.
class HandshakeDeadline {
 public:
  HandshakeDeadline(detail::HandshakeTap& tap, std::chrono::milliseconds timeout)
      : thread_([this, &tap, timeout] {
          std::unique_lock lock(mutex_);
          if (!done_changed_.wait_for(lock, timeout, [this] { return done_; })) {
            fired_ = true;
            tap.cut();
          }
        }) {}
  ~HandshakeDeadline() {
    {
      std::lock_guard lock(mutex_);
      done_ = true;
    }
    done_changed_.notify_all();
    thread_.join();
  }
  bool fired() const { return fired_.load(); }

 private:
  std::mutex mutex_;
  std::condition_variable done_changed_;
  bool done_ = false;
  std::atomic<bool> fired_{false};
  std::thread thread_;
};

struct Bridge {
  ssh_channel channel = nullptr;
  int fd = -1;
  bool local_eof = false;
  bool remote_eof = false;
  std::shared_ptr<void> hold;  // released with the bridge (an agent-forwarding permit)
};

}  // namespace

ChannelStream& ChannelStream::operator=(ChannelStream&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

ChannelStream::~ChannelStream() {
  if (fd_ >= 0) ::close(fd_);
}

struct SshConnection::Actor {
  struct OpenDirectTcpip {
    std::string host;
    std::uint32_t port;
  };
  struct OpenExec {
    std::string command;
  };
  struct OpenService {
    detail::ServiceOpener open;
  };
  using What = std::variant<OpenDirectTcpip, OpenExec, OpenService>;
  struct Request {
    What what;
    std::promise<std::expected<int, std::string>> reply;
  };

  std::mutex mutex;
  std::condition_variable room;
  std::deque<Request> queue;
  bool closed = false;
  int wake_fd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  std::atomic<bool> stop{false};
  std::atomic<bool> alive{false};
  std::thread thread;

  ssh_session session = nullptr;
  // The library does not close a socket it was handed; the tap closes both
  // ends once the session is freed.
  std::unique_ptr<detail::HandshakeTap> tap;
  std::vector<Bridge> bridges;
  std::vector<std::shared_ptr<detail::ActorService>> services;
  std::unique_ptr<ClientEventHandler> events;
  std::weak_ptr<Actor> self;
  KeepaliveSettings keepalive;
  // The endpoint and the server key accepted at the handshake, compared
  // again after every re-key.
  std::string host;
  std::uint16_t port = 0;
  std::shared_ptr<KnownHostsStore> known_hosts;
  Digest accepted_key{};

  ~Actor() {
    events.reset();  // it unhooks itself from the session
    if (session != nullptr) ssh_free(session);
    tap.reset();
    if (wake_fd >= 0) ::close(wake_fd);
  }

  void wake() const {
    const std::uint64_t one = 1;
    [[maybe_unused]] const auto n = ::write(wake_fd, &one, sizeof one);
  }

  // Waits for room when the queue is full, as the bounded queue demands.
  std::expected<int, std::string> submit(What what) {
    std::future<std::expected<int, std::string>> answer;
    {
      std::unique_lock lock(mutex);
      room.wait(lock, [&] { return closed || queue.size() < k_queue_capacity; });
      if (closed) return std::unexpected(std::string("Channel send error"));
      Request request{std::move(what), {}};
      answer = request.reply.get_future();
      queue.push_back(std::move(request));
    }
    wake();
    return answer.get();
  }

  void close_queue() {
    std::deque<Request> dropped;
    {
      std::lock_guard lock(mutex);
      closed = true;
      dropped.swap(queue);
    }
    room.notify_all();
    for (auto& r : dropped) r.reply.set_value(std::unexpected(std::string("Channel send error")));
  }

  std::expected<int, std::string> bridge_channel(ssh_channel channel) {
    int pair[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) {
      ssh_channel_close(channel);
      ssh_channel_free(channel);
      return std::unexpected(std::error_code(errno, std::system_category()).message());
    }
    bridges.push_back(Bridge{channel, pair[0], false, false, nullptr});
    return pair[1];
  }

  std::expected<int, std::string> serve(const OpenDirectTcpip& r) {
    ssh_channel channel = ssh_channel_new(session);
    if (channel == nullptr) return std::unexpected(std::string("Channel send error"));
    if (ssh_channel_open_forward(channel, r.host.c_str(), static_cast<int>(r.port), "127.0.0.1", 0) != SSH_OK) {
      std::string text = sanitize_server_line(ssh_get_error(session));
      ssh_channel_free(channel);
      return std::unexpected(text);
    }
    return bridge_channel(channel);
  }

  std::expected<int, std::string> serve(const OpenExec& r) {
    ssh_channel channel = ssh_channel_new(session);
    if (channel == nullptr) return std::unexpected(std::string("Channel send error"));
    if (ssh_channel_open_session(channel) != SSH_OK || ssh_channel_request_exec(channel, r.command.c_str()) != SSH_OK) {
      std::string text = sanitize_server_line(ssh_get_error(session));
      ssh_channel_free(channel);
      return std::unexpected(text);
    }
    return bridge_channel(channel);
  }

  std::expected<int, std::string> serve(const OpenService& r) {
    auto service = r.open(session, [weak = self] {
      if (auto actor = weak.lock()) actor->wake();
    });
    if (!service) return std::unexpected(service.error());
    services.push_back(std::move(*service));
    return 0;
  }

  void serve_requests() {
    std::uint64_t count = 0;
    [[maybe_unused]] const auto n = ::read(wake_fd, &count, sizeof count);
    for (;;) {
      std::optional<Request> request;
      {
        std::lock_guard lock(mutex);
        if (queue.empty()) return;
        request.emplace(std::move(queue.front()));
        queue.pop_front();
      }
      room.notify_one();
      auto result = std::visit([&](const auto& what) { return serve(what); }, request->what);
      request->reply.set_value(std::move(result));
    }
  }

  // Moves what is waiting in both directions; false once the bridge is done.
  bool pump(Bridge& b, bool fd_readable) {
    std::array<char, 32768> buf{};
    for (int is_stderr : {0, 1}) {
      for (;;) {
        const int n = ssh_channel_read_nonblocking(b.channel, buf.data(), buf.size(), is_stderr);
        if (n <= 0) break;
        {
          std::size_t off = 0;
          while (off < static_cast<std::size_t>(n)) {
            const auto w = ::send(b.fd, buf.data() + off, static_cast<std::size_t>(n) - off, MSG_NOSIGNAL);
            if (w <= 0) return false;
            off += static_cast<std::size_t>(w);
          }
        }
      }
    }
    if (!b.remote_eof && (ssh_channel_is_eof(b.channel) || ssh_channel_is_closed(b.channel))) {
      b.remote_eof = true;
      ::shutdown(b.fd, SHUT_WR);
    }
    if (fd_readable && !b.local_eof) {
      const auto n = ::recv(b.fd, buf.data(), buf.size(), MSG_DONTWAIT);
      if (n > 0) {
        if (ssh_channel_write(b.channel, buf.data(), static_cast<std::uint32_t>(n)) < 0) return false;
      } else if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK)) {
        b.local_eof = true;
        if (!ssh_channel_is_closed(b.channel)) ssh_channel_send_eof(b.channel);
      }
    }
    return !(b.local_eof && b.remote_eof) && !ssh_channel_is_closed(b.channel);
  }

  void close_bridge(Bridge& b) {
    if (!ssh_channel_is_closed(b.channel)) ssh_channel_close(b.channel);
    ssh_channel_free(b.channel);
    ::close(b.fd);
  }

  bool server_key_unchanged() {
    const auto key = server_host_key(session);
    if (key && rekeyed_key_matches(*known_hosts, host, port, accepted_key, key->digest)) return true;
    VLOG_WARN(k_target, "server host key changed during re-key; closing the connection host={} port={}", host, port);
    return false;
  }

  void serve_loop() {
    // Lets the library read the server's packets (keepalive replies, global
    // requests, the connection's end) even while no channel is open.
    ssh_event event = ssh_event_new();
    if (event != nullptr) ssh_event_add_session(event, session);
    auto last_heard = std::chrono::steady_clock::now();
    std::uint32_t unanswered = 0;
    while (!stop.load()) {
      if (events) {
        for (auto& accepted : events->take_accepted()) {
          bridges.push_back(Bridge{accepted.channel, accepted.fd, false, false, std::move(accepted.permit)});
        }
      }
      std::vector<pollfd> fds;
      fds.push_back({wake_fd, POLLIN, 0});
      fds.push_back({ssh_get_fd(session), POLLIN, 0});
      for (const auto& b : bridges) fds.push_back({b.fd, static_cast<short>(b.local_eof ? 0 : POLLIN), 0});
      ::poll(fds.data(), fds.size(), static_cast<int>(std::min<long long>(100, keepalive.interval.count())));
      if (fds[0].revents & POLLIN) serve_requests();
      if (fds[1].revents & POLLIN) {
        last_heard = std::chrono::steady_clock::now();
        unanswered = 0;
      }
      if (event != nullptr && (fds[1].revents & (POLLIN | POLLHUP | POLLERR))) ssh_event_dopoll(event, 0);
      // A re-key completes while server packets are read; a server that
      // then shows another key than the pinned one is not talked to again.
      if ((fds[1].revents & POLLIN) && !server_key_unchanged()) {
        alive = false;
        break;
      }
      if (std::chrono::steady_clock::now() - last_heard >= keepalive.interval) {
        if (++unanswered > keepalive.max_unanswered) {
          VLOG_WARN(k_target, "keepalive timeout: no answer from the server");
          alive = false;
          break;
        }
        // Non-blocking, so that the reply arrives as ordinary server data
        // instead of being waited for here.
        ssh_set_blocking(session, 0);
        ssh_send_keepalive(session);
        ssh_set_blocking(session, 1);
        last_heard = std::chrono::steady_clock::now();
      }
      for (std::size_t i = 0; i < bridges.size();) {
        const bool readable = i + 2 < fds.size() && (fds[i + 2].revents & (POLLIN | POLLHUP | POLLERR));
        if (pump(bridges[i], readable)) {
          ++i;
        } else {
          close_bridge(bridges[i]);
          bridges.erase(bridges.begin() + static_cast<std::ptrdiff_t>(i));
          fds.erase(fds.begin() + static_cast<std::ptrdiff_t>(i) + 2);
        }
      }
      for (std::size_t i = 0; i < services.size();) {
        if (services[i]->pump()) {
          ++i;
        } else {
          services[i]->finish();
          services.erase(services.begin() + static_cast<std::ptrdiff_t>(i));
        }
      }
      if (!ssh_is_connected(session)) {
        alive = false;
        break;
      }
    }
    for (auto& s : services) s->finish();
    services.clear();
    for (auto& b : bridges) close_bridge(b);
    bridges.clear();
    if (events) {
      for (auto& accepted : events->take_accepted()) {
        ssh_channel_close(accepted.channel);
        ssh_channel_free(accepted.channel);
        ::close(accepted.fd);
      }
    }
    if (event != nullptr) {
      ssh_event_remove_session(event, session);
      ssh_event_free(event);
    }
  }
};


std::expected<std::shared_ptr<SshConnection>, SshConnectError> SshConnection::connect(SshConnectRequest request) {
  const auto& host = request.host;
  const auto port = request.port;
  if (!request.known_hosts) return std::unexpected(Other{"no known-hosts store given"});
  if (!request.registry) return std::unexpected(Other{"no credential registry given"});
  // Refused before anything is opened, however many hops above still live.
  if (request.parent && request.parent->depth_ >= k_max_chain_connections) {
    std::vector<std::string> chain;
    for (const auto* hop = request.parent.get(); hop != nullptr; hop = hop->parent_.get()) {
      chain.insert(chain.begin(), fmt::format("{}:{}", hop->host_, hop->port_));
    }
    chain.push_back(fmt::format("{}:{}", host, port));
    return std::unexpected(Other{fmt::format("jump-host chain starting at '{}' exceeds the maximum depth of {}: {}",
                                             chain.front(), k_max_jump_hosts, fmt::join(chain, " -> "))});
  }

  int transport = -1;
  if (request.parent) {
    const auto& parent = *request.parent;
    if (!parent.alive()) {
      return std::unexpected(
          JumpTunnelRefused{parent.host(), parent.port(), host, port, "the jump connection is no longer alive"});
    }
    auto stream = request.parent->open_direct_tcpip(host, port);
    if (!stream) {
      // A parent that died while the request waited says so, not "Channel send error".
      auto reason = parent.alive() ? stream.error() : std::string("the jump connection is no longer alive");
      return std::unexpected(JumpTunnelRefused{parent.host(), parent.port(), host, port, std::move(reason)});
    }
    transport = stream->release();
  } else {
    auto fd = tcp_connect(host, port, request.timeout);
    if (!fd) return std::unexpected(fd.error());
    transport = *fd;
  }

  auto connection = std::shared_ptr<SshConnection>(new SshConnection());
  connection->host_ = host;
  connection->port_ = port;
  connection->username_ = request.username;
  connection->forward_agent_ = request.forward_agent;
  connection->parent_ = request.parent;
  connection->depth_ = request.parent ? request.parent->depth_ + 1 : 1;
  auto actor = std::make_shared<Actor>();
  actor->self = actor;
  actor->tap = std::make_unique<detail::HandshakeTap>(transport);
  if (!actor->tap->ok()) return std::unexpected(Other{"cannot set up the connection's transport"});
  connection->actor_ = actor;

  std::promise<std::optional<SshConnectError>> ready;
  auto ready_signal = ready.get_future();
  actor->thread = std::thread([actor = actor.get(), request = std::move(request),
                               ready = std::move(ready)]() mutable {
    ssh_session session = ssh_new();
    if (session == nullptr) {
      ready.set_value(Other{"cannot create an SSH session"});
      return;
    }
    actor->session = session;
    actor->keepalive = request.keepalive;
    const auto config = request.allow_weak_crypto ? legacy_client_config() : modern_client_config();
    const long timeout_s = std::max<long>(1, static_cast<long>((request.timeout.count() + 999) / 1000));
    socket_t fd = actor->tap->library_fd();
    if (!apply_client_config(session, config) ||
        ssh_options_set(session, SSH_OPTIONS_HOST, request.host.c_str()) != SSH_OK ||
        ssh_options_set(session, SSH_OPTIONS_USER, request.username.c_str()) != SSH_OK ||
        ssh_options_set(session, SSH_OPTIONS_FD, &fd) != SSH_OK) {
      ready.set_value(Other{fmt::format("ssh handshake: {}", sanitize_server_line(ssh_get_error(session)))});
      return;
    }
    {
      // The library's own time limit would hide a server's disconnect
      // message behind a socket error; the handshake gets ours instead.
      HandshakeDeadline deadline(*actor->tap, request.timeout);
      if (ssh_connect(session) != SSH_OK) {
        std::optional<SshConnectError> recorded;
        if (deadline.fired()) {
          recorded = Timeout{request.host, request.port};
        } else if (const auto bye = actor->tap->disconnect()) {
          recorded = HandshakeInterrupted{request.host, request.port,
                                          disconnect_reason_text(bye->code, bye->description)};
        }
        ready.set_value(
            classify_handshake_error(ssh_get_error(session), request.host, request.port, std::move(recorded)));
        return;
      }
    }
    if (ssh_options_set(session, SSH_OPTIONS_TIMEOUT, &timeout_s) != SSH_OK) {
      ready.set_value(Other{fmt::format("ssh handshake: {}", sanitize_server_line(ssh_get_error(session)))});
      return;
    }
    const auto key = server_host_key(session);
    if (!key) {
      ssh_disconnect(session);
      ready.set_value(Other{"ssh handshake: the server's host key could not be read"});
      return;
    }
    std::optional<PendingPin> pending;
    // The question to the user counts as a wait, like a credential prompt.
    HostKeyConfirm confirm;
    if (request.confirm_host_key) {
      confirm = [&request](const HostKeyPrompt& prompt) {
        if (request.prompt_wait) request.prompt_wait(true);
        auto answer = request.confirm_host_key(prompt);
        if (request.prompt_wait) request.prompt_wait(false);
        return answer;
      };
    }
    if (auto refused = check_server_key(*request.known_hosts, confirm, request.host, request.port,
                                        key->digest, key->algorithm, pending)) {
      ssh_disconnect(session);
      ready.set_value(std::move(refused));
      return;
    }
    const detail::AuthRequest auth{session,          request.username,     request.host,
                                   request.port,     &request.secret,      request.registry.get(),
                                   &request.prompt_wait, &request.kbi_prompt, request.allow_weak_crypto};
    if (auto failed = detail::authenticate(auth)) {
      ssh_disconnect(session);
      ready.set_value(std::move(failed));
      return;
    }
    // A caller that gave up gets nothing pinned on its behalf.
    if (request.stop.stop_requested()) {
      ssh_disconnect(session);
      ready.set_value(Other{"the connection attempt was abandoned"});
      return;
    }
    // Only a key that led to a successful login is pinned.
    if (pending) {
      if (auto pinned = record_pending_pin(*request.known_hosts, request.host, request.port, *pending); !pinned) {
        ssh_disconnect(session);
        ready.set_value(std::move(pinned.error()));
        return;
      }
    }
    actor->host = request.host;
    actor->port = request.port;
    actor->known_hosts = request.known_hosts;
    actor->accepted_key = key->digest;
    VLOG_INFO(k_target, "connected to {}:{} as {}", request.host, request.port, request.username);
    actor->events = std::make_unique<ClientEventHandler>(session, request.host, request.port, request.forward_agent);
    actor->alive = true;
    ready.set_value(std::nullopt);
    actor->serve_loop();
    actor->alive = false;
    actor->close_queue();
    ssh_disconnect(session);
  });

  auto outcome = ready_signal.get();
  if (outcome) return std::unexpected(std::move(*outcome));
  return connection;
}

SshConnection::~SshConnection() {
  if (actor_) {
    actor_->stop = true;
    actor_->wake();
    if (actor_->thread.joinable()) actor_->thread.join();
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

std::expected<ChannelStream, std::string> SshConnection::open_exec(const std::string& command) {
  auto fd = actor_->submit(Actor::OpenExec{command});
  if (!fd) return std::unexpected(fd.error());
  return ChannelStream(*fd);
}

}  // namespace velmora::ssh
