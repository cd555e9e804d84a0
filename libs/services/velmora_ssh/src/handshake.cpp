/*
 * Runs the library's connect step over the socket the tap provides and reports failure as an
 * SshConnectError, or nullopt on success. Options go in first, then a deadline thread guards
 * ssh_connect and cuts the transport if time runs out. On failure, the deadline's flag and the
 * tap's saved disconnect are consulted before the library's error text.
 */
#include <libssh/libssh.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

#include <fmt/format.h>

#include "connection_stages.hpp"
#include "handshake_tap.hpp"
#include "velmora/ssh/ciphers.hpp"

namespace velmora::ssh::detail {
namespace {

// Cuts the transport when the handshake is not done in time.
class HandshakeDeadline {
 public:
  HandshakeDeadline(detail::HandshakeTap& tap, std::chrono::milliseconds timeout)
      : thread_([this, &tap, timeout] {
          std::unique_lock lock(mutex_);
          // The predicate form ignores spurious wake-ups and returns false only if the time passed
          // with done_ still unset.
          if (!done_changed_.wait_for(lock, timeout, [this] { return done_; })) {
            // Set before the cut, so that when ssh_connect fails because of the cut, fired()
            // already tells the caller why.
            fired_ = true;
            tap.cut();
          }
        }) {}
  // Wakes the thread early and joins it, so it cannot touch the tap after the guarded block ends.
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
  // Declared last because members are built in order: the thread starts at once and uses the
  // mutex, the condition and both flags.
  std::thread thread_;
};

}  // namespace

std::optional<SshConnectError> handshake(ssh_session session, HandshakeTap& tap, const SshConnectRequest& request) {
  const auto config = request.allow_weak_crypto ? legacy_client_config() : modern_client_config();
  // Rounds milliseconds up to whole seconds with a floor of 1: 1500 gives 2, and 0 gives 1 instead
  // of 0.
  const long timeout_s = std::max<long>(1, static_cast<long>((request.timeout.count() + 999) / 1000));
  socket_t fd = tap.library_fd();
  if (!apply_client_config(session, config) ||
      ssh_options_set(session, SSH_OPTIONS_HOST, request.host.c_str()) != SSH_OK ||
      ssh_options_set(session, SSH_OPTIONS_USER, request.username.c_str()) != SSH_OK ||
      ssh_options_set(session, SSH_OPTIONS_FD, &fd) != SSH_OK) {
    return Other{fmt::format("ssh handshake: {}", sanitize_server_line(ssh_get_error(session)))};
  }
  {
    // The library's own time limit would hide a server's disconnect
    // message behind a socket error; the handshake gets ours instead.
    HandshakeDeadline deadline(tap, request.timeout);
    if (ssh_connect(session) != SSH_OK) {
      std::optional<SshConnectError> recorded;
      if (deadline.fired()) {
        // The deadline is asked first, since its cut is what broke the connection in that case.
        recorded = Timeout{request.host, request.port};
      } else if (const auto bye = tap.disconnect()) {
        recorded = HandshakeInterrupted{request.host, request.port, disconnect_reason_text(bye->code, bye->description)};
      }
      return classify_handshake_error(ssh_get_error(session), request.host, request.port, std::move(recorded));
    }
  }
  if (ssh_options_set(session, SSH_OPTIONS_TIMEOUT, &timeout_s) != SSH_OK) {
    return Other{fmt::format("ssh handshake: {}", sanitize_server_line(ssh_get_error(session)))};
  }
  return std::nullopt;
}

}  // namespace velmora::ssh::detail
