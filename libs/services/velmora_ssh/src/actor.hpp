#pragma once

// The thread that owns a connection's library session: it serves the request
// queue, pumps the byte-stream bridges and services, answers keepalives and
// watches re-keys.

#include <libssh/libssh.h>

#include <sys/eventfd.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <expected>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include "actor_service.hpp"
#include "client_events.hpp"
#include "handshake_tap.hpp"
#include "velmora/ssh/connection.hpp"

namespace velmora::ssh {
namespace detail {

struct Bridge {
  ssh_channel channel = nullptr;
  int fd = -1;
  bool local_eof = false;
  bool remote_eof = false;
  std::shared_ptr<void> hold;  // released with the bridge (an agent-forwarding permit)
};

}  // namespace detail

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
  using Reply = std::function<void(std::expected<int, std::string>)>;
  struct Request {
    What what;
    Reply reply;  // called once, on the connection's thread or by the closing queue
  };

  std::mutex mutex;
  std::condition_variable room;
  std::deque<Request> queue;
  bool closed = false;
  int wake_fd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  std::atomic<bool> stop{false};
  std::atomic<bool> alive{false};
  // Held by the connection's thread except while it waits for the sockets,
  // so that another thread may use the library session in between.
  std::mutex turn;
  bool serving = false;  // guarded by turn: the loop below runs
  std::thread thread;
  // True until the thread has connected or given up; a connection dropped
  // meanwhile lets the thread finish by itself instead of joining it.
  std::mutex phase_mutex;
  bool connecting = true;

  ssh_session session = nullptr;
  // The library does not close a socket it was handed; the tap closes both
  // ends once the session is freed.
  std::unique_ptr<detail::HandshakeTap> tap;
  std::vector<detail::Bridge> bridges;
  std::vector<std::shared_ptr<detail::ActorService>> services;
  std::unique_ptr<ClientEventHandler> events;
  std::weak_ptr<Actor> self;
  KeepaliveSettings keepalive;
  // The packets the library sent and received on the session, counted by
  // the library itself, whichever call read or wrote the socket.
  ssh_counter_struct packets{};
  // The bytes the library read from the socket, whichever call read them.
  ssh_counter_struct socket_bytes{};
  std::atomic<std::uint64_t> keepalives_answered{0};
  std::atomic<std::uint64_t> turns{0};  // times the serve loop woke
  // Why the connection ended, when it was not the server closing it; set on
  // the connection's thread before its services finish.
  std::string end_reason;
  // The endpoint and the server key accepted at the handshake, compared
  // again after every re-key.
  std::string host;
  std::uint16_t port = 0;
  std::shared_ptr<KnownHostsStore> known_hosts;
  Digest accepted_key{};
  // The server key that passed that comparison last, and the pins it was
  // compared with; the same key against the same pins passes again at once.
  ssh_key checked_key = nullptr;
  std::uint64_t checked_pins = 0;

  ~Actor();
  void wake() const;
  // Waits for room when the queue is full, as the bounded queue demands.
  std::expected<int, std::string> submit(What what);
  // Queues without waiting for room or for the answer, which `reply` gets.
  void post(What what, Reply reply);
  void close_queue();
  std::expected<int, std::string> bridge_channel(ssh_channel channel);
  std::expected<int, std::string> serve(const OpenDirectTcpip& r);
  std::expected<int, std::string> serve(const OpenExec& r);
  std::expected<int, std::string> serve(const OpenService& r);
  void serve_requests();
  // Moves what is waiting in both directions; false once the bridge is done.
  bool pump(detail::Bridge& b, bool fd_readable);
  void close_bridge(detail::Bridge& b);
  bool server_key_unchanged();
  // Sends one keepalive request; false when the library would not send it.
  bool send_keepalive();
  void serve_loop();
  // Runs `work` between two turns of the loop (see ActorService); the loop
  // is woken afterwards when `work` left it something to do.
  bool try_run_now(const std::function<void()>& work);
  // Closes the socket and frees the library session once the loop is over,
  // so that a dead connection holds no socket while its holders remain.
  void release_session();
};

}  // namespace velmora::ssh
