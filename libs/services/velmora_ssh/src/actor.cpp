#include "actor.hpp"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <libssh/server.h>  // ssh_send_keepalive, which clients use too

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <limits>
#include <system_error>
#include <utility>

#include "connection_stages.hpp"
#include "velmora/core/log.hpp"
#include "velmora/ssh/error.hpp"

namespace velmora::ssh {
namespace {

constexpr const char* k_target = "velmora_ssh::connection";
constexpr std::size_t k_queue_capacity = 8;
constexpr int k_step_aside_tries = 64;
// The most reads of the server's socket in one turn while it has more: a
// stream is handed on in large pieces, and requests still wait at most a
// bounded time.
constexpr int k_read_turns = 32;

// Milliseconds to `deadline`, rounded up so that a wait never ends just
// before it and turns the loop once more for nothing.
int wait_until(std::chrono::steady_clock::time_point deadline) {
  const auto left = deadline - std::chrono::steady_clock::now();
  if (left <= std::chrono::steady_clock::duration::zero()) return 0;
  const auto ms = std::chrono::ceil<std::chrono::milliseconds>(left).count();
  return static_cast<int>(std::min<long long>(ms, std::numeric_limits<int>::max()));
}

}  // namespace

using detail::Bridge;

SshConnection::Actor::~Actor() {
  events.reset();  // it unhooks itself from the session
  if (session != nullptr) ssh_free(session);
  if (checked_key != nullptr) ssh_key_free(checked_key);
  tap.reset();
  if (wake_fd >= 0) ::close(wake_fd);
}

void SshConnection::Actor::wake() const {
  const std::uint64_t one = 1;
  [[maybe_unused]] const auto n = ::write(wake_fd, &one, sizeof one);
}

std::expected<int, std::string> SshConnection::Actor::submit(What what) {
  auto promise = std::make_shared<std::promise<std::expected<int, std::string>>>();
  auto answer = promise->get_future();
  {
    std::unique_lock lock(mutex);
    room.wait(lock, [&] { return closed || queue.size() < k_queue_capacity; });
    if (closed) return std::unexpected(std::string("Channel send error"));
    queue.push_back(Request{std::move(what),
                            [promise](std::expected<int, std::string> r) { promise->set_value(std::move(r)); }});
  }
  wake();
  return answer.get();
}

void SshConnection::Actor::post(What what, Reply reply) {
  {
    std::lock_guard lock(mutex);
    if (!closed) {
      queue.push_back(Request{std::move(what), std::move(reply)});
      reply = nullptr;
    }
  }
  if (reply) {
    reply(std::unexpected(std::string("Channel send error")));
    return;
  }
  wake();
}

void SshConnection::Actor::close_queue() {
  std::deque<Request> dropped;
  {
    std::lock_guard lock(mutex);
    closed = true;
    dropped.swap(queue);
  }
  room.notify_all();
  for (auto& r : dropped) r.reply(std::unexpected(std::string("Channel send error")));
}

std::expected<int, std::string> SshConnection::Actor::bridge_channel(ssh_channel channel) {
  int pair[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) {
    ssh_channel_close(channel);
    ssh_channel_free(channel);
    return std::unexpected(std::error_code(errno, std::system_category()).message());
  }
  bridges.push_back(Bridge{channel, pair[0], false, false, nullptr});
  return pair[1];
}

std::expected<int, std::string> SshConnection::Actor::serve(const OpenDirectTcpip& r) {
  ssh_channel channel = ssh_channel_new(session);
  if (channel == nullptr) return std::unexpected(std::string("Channel send error"));
  if (ssh_channel_open_forward(channel, r.host.c_str(), static_cast<int>(r.port), "127.0.0.1", 0) != SSH_OK) {
    std::string text = sanitize_server_line(ssh_get_error(session));
    ssh_channel_free(channel);
    return std::unexpected(text);
  }
  return bridge_channel(channel);
}

std::expected<int, std::string> SshConnection::Actor::serve(const OpenExec& r) {
  ssh_channel channel = ssh_channel_new(session);
  if (channel == nullptr) return std::unexpected(std::string("Channel send error"));
  if (ssh_channel_open_session(channel) != SSH_OK || ssh_channel_request_exec(channel, r.command.c_str()) != SSH_OK) {
    std::string text = sanitize_server_line(ssh_get_error(session));
    ssh_channel_free(channel);
    return std::unexpected(text);
  }
  return bridge_channel(channel);
}

std::expected<int, std::string> SshConnection::Actor::serve(const OpenService& r) {
  auto service = r.open(session, [weak = self] {
    if (auto actor = weak.lock()) actor->wake();
  });
  if (!service) return std::unexpected(service.error());
  (*service)->run_between_turns = [weak = self](const std::function<void()>& work) {
    auto actor = weak.lock();
    return actor && actor->try_run_now(work);
  };
  services.push_back(std::move(*service));
  return 0;
}

void SshConnection::Actor::serve_requests() {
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
    request->reply(std::move(result));
  }
}

bool SshConnection::Actor::pump(Bridge& b, bool fd_readable) {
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

void SshConnection::Actor::close_bridge(Bridge& b) {
  if (!ssh_channel_is_closed(b.channel)) ssh_channel_close(b.channel);
  ssh_channel_free(b.channel);
  ::close(b.fd);
}

bool SshConnection::Actor::server_key_unchanged() {
  // Runs on each turn that read server packets: hashing the key and looking
  // up its pin every time would add microseconds to every echo.
  ssh_key current = nullptr;
  if (ssh_get_server_publickey(session, &current) == SSH_OK) {
    const auto pins = known_hosts->changes();
    if (checked_key != nullptr && checked_pins == pins && ssh_key_cmp(current, checked_key, SSH_KEY_CMP_PUBLIC) == 0) {
      ssh_key_free(current);
      return true;
    }
    const auto key = detail::server_host_key(current);
    if (key && rekeyed_key_matches(*known_hosts, host, port, accepted_key, key->digest)) {
      if (checked_key != nullptr) ssh_key_free(checked_key);
      checked_key = current;
      checked_pins = pins;
      return true;
    }
    ssh_key_free(current);
  }
  VLOG_WARN(k_target, "server host key changed during re-key; closing the connection host={} port={}", host, port);
  return false;
}

bool SshConnection::Actor::send_keepalive() {
  const auto before = packets.out_packets;
  // Non-blocking, so that the reply arrives as ordinary server data instead
  // of being waited for here. A reply to the previous request that the
  // library still holds makes a call only collect it; the second one sends.
  ssh_set_blocking(session, 0);
  for (int i = 0; i < 2 && packets.out_packets == before; ++i) ssh_send_keepalive(session);
  ssh_set_blocking(session, 1);
  return packets.out_packets != before;
}

bool SshConnection::Actor::try_run_now(const std::function<void()>& work) {
  std::unique_lock lock(turn, std::try_to_lock);
  if (!lock.owns_lock() || !serving || stop.load()) return false;
  const auto heard = packets.in_packets;
  work();
  // The library writes at once only once it has seen room on the socket
  // since its last write, and asks to hear of that room after every write,
  // which alone would wake the loop once per key. Only bytes it held back
  // get a zero-time flush, whose look at the socket sends them when there
  // is room; what is still held is left to the loop. A key that went out
  // is followed by no further call: whoever it woke runs the sooner.
  const bool held = (ssh_get_status(session) & SSH_WRITE_PENDING) != 0;
  const bool unsent = held && ssh_blocking_flush(session, 0) != SSH_OK;
  // Packets the library read meanwhile are the loop's to handle.
  const bool left = unsent || packets.in_packets != heard;
  lock.unlock();
  if (left) wake();
  return true;
}

void SshConnection::Actor::serve_loop() {
  std::unique_lock turn_lock(turn);
  serving = true;
  // Lets the library read the server's packets (keepalive replies, global
  // requests, the connection's end) even while no channel is open.
  ssh_event event = ssh_event_new();
  if (event != nullptr) ssh_event_add_session(event, session);
  // The server is heard from whenever the library took in a packet, whoever
  // read it: a channel's write waiting for room or a keepalive request may
  // read the socket before the poll below sees it readable.
  ssh_set_counters(session, &socket_bytes, &packets);
  auto last_heard = std::chrono::steady_clock::now();
  std::uint64_t heard_packets = packets.in_packets;
  std::uint32_t unanswered = 0;
  bool awaiting_answer = false;
  int step_aside_tries = 0;
  bool read_while_pumping = false;
  const auto adopt_accepted = [this] {
    if (!events) return;
    for (auto& accepted : events->take_accepted()) {
      bridges.push_back(Bridge{accepted.channel, accepted.fd, false, false, std::move(accepted.permit)});
    }
  };
  while (!stop.load()) {
    // Bounded: each try that finds unread bytes restarts the relay.
    if (tap && !tap->stepped_aside() && step_aside_tries < k_step_aside_tries) {
      ++step_aside_tries;
      tap->step_aside();
    }
    adopt_accepted();
    bool busy = false;
    for (const auto& s : services) busy = busy || s->ready();
    // Room on the socket is waited for only while the library holds bytes.
    // It keeps asking to hear of room after reading and writing in one poll,
    // which would turn the loop once more after each echo, holding the turn
    // just as the next key comes.
    const bool output_waits = (ssh_get_status(session) & SSH_WRITE_PENDING) != 0;
    std::vector<pollfd> fds;
    fds.push_back({wake_fd, POLLIN, 0});
    fds.push_back({ssh_get_fd(session), static_cast<short>(POLLIN | (output_waits ? POLLOUT : 0)), 0});
    for (const auto& b : bridges) fds.push_back({b.fd, static_cast<short>(b.local_eof ? 0 : POLLIN), 0});
    // Nothing but the sockets, a wake or the next keepalive turns the loop:
    // an idle connection costs one turn per keepalive and its answer.
    const int wait_ms = busy || read_while_pumping ? 0 : wait_until(last_heard + keepalive.interval);
    turn_lock.unlock();
    ::poll(fds.data(), fds.size(), wait_ms);
    turn_lock.lock();
    ++turns;
    if (fds[0].revents & POLLIN) serve_requests();
    if (event != nullptr && (fds[1].revents & (POLLIN | POLLOUT | POLLHUP | POLLERR))) {
      // The library reads a small piece of the socket per call; it is called
      // again while its last call read something, which a look of its own at
      // the socket before each call would only double.
      for (int i = 0; i <= k_read_turns; ++i) {
        const auto read_before = socket_bytes.in_bytes;
        ssh_event_dopoll(event, 0);
        if (socket_bytes.in_bytes == read_before) break;
      }
    }
    if (packets.in_packets != heard_packets) {
      heard_packets = packets.in_packets;
      last_heard = std::chrono::steady_clock::now();
      unanswered = 0;
      if (std::exchange(awaiting_answer, false)) ++keepalives_answered;
      // A re-key completes while server packets are read; a server that
      // then shows another key than the pinned one is not talked to again.
      if (!server_key_unchanged()) {
        end_reason = "the server's host key changed";
        alive = false;
        break;
      }
    }
    if (std::chrono::steady_clock::now() - last_heard >= keepalive.interval) {
      if (++unanswered > keepalive.max_unanswered) {
        VLOG_WARN(k_target, "keepalive timeout: no answer from the server");
        end_reason = "keepalive timeout: no answer from the server";
        alive = false;
        break;
      }
      if (send_keepalive()) awaiting_answer = true;
      last_heard = std::chrono::steady_clock::now();
    }
    // Agent channels the server opened in the packets just read are served
    // in this turn, not after the next wait.
    adopt_accepted();
    const auto heard_before_pumps = packets.in_packets;
    for (std::size_t i = 0; i < bridges.size();) {
      const bool readable = i + 2 < fds.size() && (fds[i + 2].revents & (POLLIN | POLLHUP | POLLERR));
      if (pump(bridges[i], readable)) {
        ++i;
      } else {
        close_bridge(bridges[i]);
        bridges.erase(bridges.begin() + static_cast<std::ptrdiff_t>(i));
        // A bridge opened by a request served after the poll has no entry.
        if (i + 2 < fds.size()) fds.erase(fds.begin() + static_cast<std::ptrdiff_t>(i) + 2);
      }
    }
    for (std::size_t i = 0; i < services.size();) {
      if (services[i]->pump()) {
        ++i;
      } else {
        services[i]->finish({});
        services.erase(services.begin() + static_cast<std::ptrdiff_t>(i));
      }
    }
    for (const auto& s : services) s->flush();
    // Packets the library read while the pumps wrote (a window adjustment,
    // say) left the socket: nothing there would wake the next wait for them.
    read_while_pumping = packets.in_packets != heard_before_pumps;
    if (!ssh_is_connected(session)) {
      alive = false;
      break;
    }
    // A library that failed on the connection (a packet it could not read)
    // talks to the server no more, though the socket may still be open.
    if ((ssh_get_status(session) & SSH_CLOSED_ERROR) != 0) {
      end_reason = "connection error: " + sanitize_server_line(ssh_get_error(session));
      VLOG_WARN(k_target, {{"e", end_reason}}, "the SSH library failed on the connection");
      alive = false;
      break;
    }
  }
  for (auto& s : services) s->finish(end_reason);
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
  ssh_set_counters(session, nullptr, nullptr);
  serving = false;
}

void SshConnection::Actor::release_session() {
  if (session == nullptr) return;
  ssh_disconnect(session);
  events.reset();  // it unhooks itself from the session
  ssh_free(session);
  session = nullptr;
  tap.reset();
}
}  // namespace velmora::ssh
