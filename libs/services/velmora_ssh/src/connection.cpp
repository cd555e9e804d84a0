/*
 * Opens SSH connections and carries requests to the thread that serves them. open starts one
 * thread per attempt, which dials, runs the handshake, checks the server key, logs in and then
 * stays in the actor's serve loop. The awaiting coroutine and that thread meet in a shared
 * Attempt, which holds the outcome and the time spent on user questions. Once connected, the
 * public calls hand their work to the actor, as the session belongs to its thread. Dropping the
 * SshConnection stops the actor, then joins the thread or lets it finish on its own.
 */
#include "velmora/ssh/connection.hpp"

#include <unistd.h>

#include <libssh/libssh.h>

#include <chrono>
#include <functional>
#include <mutex>
#include <thread>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/use_future.hpp>

#include "actor.hpp"
#include "authenticate.hpp"
#include "connection_stages.hpp"
#include "velmora/core/log.hpp"

namespace velmora::ssh {
namespace {

constexpr const char* k_connection_target = "velmora_ssh::connection";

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
  // Holds pointers into the request, which therefore has to stay in place until authenticate
  // returns.
  const detail::AuthRequest auth{session,
                                 request.username,
                                 request.host,
                                 request.port,
                                 &request.secret,
                                 request.registry.get(),
                                 &request.prompt_wait,
                                 &request.kbi_prompt,
                                 request.allow_weak_crypto};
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
    if (auto pinned = record_pending_pin(*request.known_hosts, request.host, request.port, *pending); !pinned) {
      ssh_disconnect(session);
      return std::move(pinned.error());
    }
  }
  // Filled in only after every stage has passed, so the actor never carries the key of a server
  // that failed a check.
  actor.host = request.host;
  actor.port = request.port;
  actor.known_hosts = request.known_hosts;
  actor.accepted_key = key->digest;
  return std::nullopt;
}

}  // namespace

ChannelStream& ChannelStream::operator=(ChannelStream&& other) noexcept {
  // The old descriptor is closed before the new one is taken. Without this test a self-move would
  // close the descriptor it is meant to keep.
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

ChannelStream::~ChannelStream() {
  if (fd_ >= 0) ::close(fd_);
}

namespace {

using Outcome = SshConnection::Outcome;

// The clock and the outcome of one attempt, shared by the awaiting caller
// and the connection's thread. The thread reports every change through
// `notify`, which wakes the caller's timer on the caller's executor.
struct Attempt {
  std::mutex mutex;
  std::optional<std::optional<SshConnectError>> outcome;  // set once: nothing = connected
  int waits = 0;                                          // nested waits for the user or a backend
  std::chrono::steady_clock::time_point wait_started;
  std::chrono::steady_clock::duration paused{};
  // Cleared when the caller stops awaiting, so that a thread that goes on
  // never posts to an executor that may be gone.
  std::function<void()> notify;

  // Notifies while holding the lock. Detach clears the hook under the same lock, so the hook
  // cannot vanish between the test and the call.
  void finish(std::optional<SshConnectError> failed) {
    std::lock_guard lock(mutex);
    outcome.emplace(std::move(failed));
    if (notify) notify();
  }

  // Only the outermost wait is timed. For true, true, false, false the count goes 1, 2, 1, 0: the
  // clock starts at the first call and the whole span is added to `paused` at the last. A false
  // without a matching true is ignored.
  void waiting(bool now) {
    std::lock_guard lock(mutex);
    if (now) {
      if (waits++ == 0) wait_started = std::chrono::steady_clock::now();
    } else if (waits > 0 && --waits == 0) {
      paused += std::chrono::steady_clock::now() - wait_started;
    }
    if (notify) notify();
  }
};

// Runs on every way out of the coroutine, exceptions included, so the hook is cleared even when
// the caller is cancelled in the middle of a wait.
struct Detach {
  std::shared_ptr<Attempt> attempt;
  ~Detach() {
    std::lock_guard lock(attempt->mutex);
    attempt->notify = nullptr;
  }
};

// Builds the connection and starts its thread, which dials, opens the
// session and reports through `report`.
std::shared_ptr<SshConnection> start_attempt(SshConnectRequest request, std::shared_ptr<SshConnection::Actor> actor,
                                             std::function<void(std::optional<SshConnectError>)> report);

}  // namespace

struct SshConnection::Starter {
  static std::shared_ptr<SshConnection> make(const SshConnectRequest& request, std::shared_ptr<Actor> actor) {
    auto connection = std::shared_ptr<SshConnection>(new SshConnection());
    connection->host_ = request.host;
    connection->port_ = request.port;
    connection->username_ = request.username;
    connection->forward_agent_ = request.forward_agent;
    connection->parent_ = request.parent;
    // Counts connections, not jumps: a direct connection has depth 1, one behind two jump hosts
    // has depth 3. dial compares the parent's depth with its chain limit.
    connection->depth_ = request.parent ? request.parent->depth_ + 1 : 1;
    connection->actor_ = std::move(actor);
    return connection;
  }
};

namespace {

std::shared_ptr<SshConnection> start_attempt(SshConnectRequest request, std::shared_ptr<SshConnection::Actor> actor,
                                             std::function<void(std::optional<SshConnectError>)> report) {
  // Reads the request here because the next step moves it into the thread.
  auto connection = SshConnection::Starter::make(request, actor);
  actor->self = actor;
  // The lambda holds its own reference to the actor, so the actor outlives an SshConnection whose
  // destructor detached this thread.
  actor->thread = std::thread([actor, request = std::move(request), report = std::move(report)]() mutable {
    // Ends the connecting phase; false when the connection was dropped
    // meanwhile, which then has nobody to serve.
    const auto settle = [&actor] {
      std::lock_guard lock(actor->phase_mutex);
      actor->connecting = false;
      return !actor->stop.load();
    };
    // The phase ends before the report, because the caller may drop the connection as soon as it
    // sees the error; the destructor then joins this thread, which is about to end.
    const auto fail = [&](SshConnectError error) {
      settle();
      report(std::move(error));
    };
    auto transport = detail::dial(request);
    if (!transport) return fail(std::move(transport.error()));
    actor->tap = std::make_unique<detail::HandshakeTap>(*transport);
    if (!actor->tap->ok()) return fail(Other{"cannot set up the connection's transport"});
    ssh_session session = ssh_new();
    if (session == nullptr) return fail(Other{"cannot create an SSH session"});
    actor->session = session;
    actor->keepalive = request.keepalive;
    if (auto failed = open_session(*actor, request)) return fail(std::move(*failed));
    actor->events = std::make_unique<ClientEventHandler>(session, request.host, request.port, request.forward_agent);
    // Set ahead of the report, so that a caller woken by it already finds alive() true.
    actor->alive = true;
    if (!settle()) {
      actor->alive = false;
      ssh_disconnect(session);
      return report(Other{"the connection attempt was abandoned"});
    }
    VLOG_INFO(k_connection_target, "connected to {}:{} as {}", request.host, request.port, request.username);
    report(std::nullopt);
    report = nullptr;  // what it holds (the caller's timer) is not kept for the connection's life
    actor->serve_loop();
    // Goes false before the queue is closed. A caller whose request fails then can look at alive()
    // to tell a dead connection from a refused channel, as dial does for its parent. The session
    // goes last.
    actor->alive = false;
    actor->close_queue();
    actor->release_session();
  });
  return connection;
}

// True means the request can go ahead. With both stores missing, the registry's message replaces
// the first one.
bool check_request(const SshConnectRequest& request, std::optional<SshConnectError>& refused) {
  if (!request.known_hosts) refused = Other{"no known-hosts store given"};
  if (!request.registry) refused = Other{"no credential registry given"};
  return !refused;
}

}  // namespace

boost::asio::awaitable<Outcome> SshConnection::open(SshConnectRequest request) {
  std::optional<SshConnectError> refused;
  if (!check_request(request, refused)) co_return std::unexpected(std::move(*refused));
  auto executor = co_await boost::asio::this_coro::executor;
  // Copied out now, because the request is moved into the thread below while the loop still needs
  // these values.
  const std::string host = request.host;
  const std::uint16_t port = request.port;
  const auto limit = request.timeout;
  const auto question_limit = request.question_limit;
  auto stop = request.stop;

  auto timer = std::make_shared<boost::asio::steady_timer>(executor);
  auto attempt = std::make_shared<Attempt>();
  // A timer must not be touched from two threads at once, so the cancel is posted to the caller's
  // executor. The weak pointer turns a cancel that arrives after the coroutine has ended into a
  // no-op.
  attempt->notify = [executor, weak = std::weak_ptr<boost::asio::steady_timer>(timer)] {
    boost::asio::post(executor, [weak] {
      if (auto t = weak.lock()) t->cancel();
    });
  };
  const Detach detach{attempt};
  auto caller_hook = std::move(request.prompt_wait);
  // Wraps the caller's hook instead of replacing it. The hook runs first and outside the attempt's
  // lock, so it cannot stall the loop below.
  request.prompt_wait = [attempt, caller_hook = std::move(caller_hook)](bool now) {
    if (caller_hook) caller_hook(now);
    attempt->waiting(now);
  };
  auto connection = start_attempt(std::move(request), std::make_shared<Actor>(),
                                  [attempt](std::optional<SshConnectError> failed) {
                                    attempt->finish(std::move(failed));
                                  });

  const auto started = std::chrono::steady_clock::now();
  for (;;) {
    std::chrono::steady_clock::time_point deadline;
    {
      std::lock_guard lock(attempt->mutex);
      if (attempt->outcome) {
        if (*attempt->outcome) {
          auto failed = std::move(**attempt->outcome);
          co_return std::unexpected(std::move(failed));
        }
        co_return connection;
      }
      // Time spent on questions does not count against the limit. With a limit of 30 s and one
      // question answered after 20 s, the deadline moves from 30 s to 50 s after the start. While
      // a question is open, only question_limit applies, counted from when it was asked.
      deadline = attempt->waits > 0 ? attempt->wait_started + question_limit : started + attempt->paused + limit;
    }
    if (std::chrono::steady_clock::now() >= deadline) {
      // Stops the remaining work of the attempt. The local connection is destroyed on return, and
      // its destructor does not wait for a thread that is still connecting.
      stop.request_stop();
      co_return std::unexpected(Timeout{host, port});
    }
    // Nothing suspends between reading the state and starting the wait. On an executor that runs
    // one handler at a time, a cancel posted in between therefore reaches the wait and is not
    // lost.
    timer->expires_at(deadline);
    boost::system::error_code ec;
    // The error code is ignored on purpose: whether the timer ran out or was cancelled by a
    // change, the loop reads the state again and decides from that.
    co_await timer->async_wait(boost::asio::redirect_error(boost::asio::use_awaitable, ec));
    auto cancelled = co_await boost::asio::this_coro::cancellation_state;
    if (cancelled.cancelled() != boost::asio::cancellation_type::none) {
      // The caller gave up: the questions stop waiting and the connection,
      // dropped here, ends its thread by itself.
      stop.request_stop();
      throw boost::system::system_error(boost::asio::error::operation_aborted);
    }
  }
}

// The blocking form of open. A private io_context runs the coroutine on the calling thread until
// it ends; get() then returns the outcome or rethrows what the coroutine threw.
Outcome SshConnection::connect(SshConnectRequest request) {
  boost::asio::io_context io;
  auto outcome = boost::asio::co_spawn(io, open(std::move(request)), boost::asio::use_future);
  io.run();
  return outcome.get();
}

SshConnection::~SshConnection() {
  if (!actor_) return;
  // The flag is set before the wake, so a serve loop that wakes up finds it, and before the phase
  // is read. Either this side still sees `connecting` and detaches, or the thread has already
  // settled and can be joined.
  actor_->stop = true;
  actor_->wake();
  if (!actor_->thread.joinable()) return;
  bool connecting = false;
  {
    std::lock_guard lock(actor_->phase_mutex);
    connecting = actor_->connecting;
  }
  // The second test covers a last reference dropped on the connection's own thread, which cannot
  // join itself.
  if (connecting || actor_->thread.get_id() == std::this_thread::get_id()) {
    // Still in an exchange with its own time limit; it sees the stop after it.
    actor_->thread.detach();
    return;
  }
  actor_->thread.join();
  // An attempt that failed ends its thread without closing the queue, so it is done here as well.
  actor_->close_queue();
}

bool SshConnection::alive() const noexcept { return actor_ && actor_->alive.load(); }

std::uint64_t SshConnection::keepalives_answered() const noexcept {
  return actor_ ? actor_->keepalives_answered.load() : 0;
}

std::uint64_t SshConnection::serve_turns() const noexcept { return actor_ ? actor_->turns.load() : 0; }

// The descriptor that comes back is owned by the returned stream, which closes it on destruction
// unless released.
std::expected<ChannelStream, std::string> SshConnection::open_direct_tcpip(const std::string& host, std::uint32_t port) {
  auto fd = actor_->submit(Actor::OpenDirectTcpip{host, port});
  if (!fd) return std::unexpected(fd.error());
  return ChannelStream(*fd);
}

// The actor answers in the form used for descriptors; a service has none to hand out, so the
// number is dropped and only success or the error is passed on.
std::expected<void, std::string> SshConnection::attach_service(detail::ServiceOpener open) {
  auto done = actor_->submit(Actor::OpenService{std::move(open)});
  if (!done) return std::unexpected(done.error());
  return {};
}

// Same request as attach_service, but posted: the result goes to `done` instead of being returned.
void SshConnection::attach_service_async(detail::ServiceOpener open,
                                         std::function<void(std::expected<void, std::string>)> done) {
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
