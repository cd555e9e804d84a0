/*
 * Provides the socket an SSH session runs over. dial first refuses a jump chain that is too long,
 * then either asks the parent connection for a tunnel to the endpoint or makes a TCP connection
 * itself. Both ways end in a plain descriptor that the caller owns and has to close. Failures keep
 * their cause apart: name resolution and socket errors, a timeout, or a refusal by the jump host.
 */
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "connection_stages.hpp"

namespace velmora::ssh::detail {
namespace {

// At most four jump hosts in front of the target.
constexpr int k_max_jump_hosts = 4;
// The target counts as a connection too, so the longest chain is 4 + 1 = 5.
constexpr int k_max_chain_connections = k_max_jump_hosts + 1;

// Closes the socket on each `continue` of the address loop; release() hands it out and leaves -1,
// which the destructor skips.
struct FdCloser {
  int fd = -1;
  ~FdCloser() {
    if (fd >= 0) ::close(fd);
  }
  int release() { return std::exchange(fd, -1); }
};

// A host name that gives no address at all.
const std::error_category& unresolved() {
  // Static because error codes compare their categories by address, so there must be one object
  // for the whole program.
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
  // The value 1 only has to be non-zero, since an error_code of 0 reads as success.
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
    // The socket is non-blocking, so EINPROGRESS is the normal answer and means the connect goes
    // on. A connect that succeeds at once skips the poll.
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
      // Writable only means that the attempt is over; SO_ERROR tells whether it succeeded.
      int err = 0;
      socklen_t len = sizeof err;
      ::getsockopt(sock.fd, SOL_SOCKET, SO_ERROR, &err, &len);
      if (ready < 0 || err != 0) {
        last = std::error_code(ready < 0 ? errno : err, std::system_category());
        continue;
      }
    }
    // The connected socket is handed out in blocking mode. Close-on-exec is a descriptor flag, not
    // a status flag, so it stays set.
    const int flags = ::fcntl(sock.fd, F_GETFL);
    ::fcntl(sock.fd, F_SETFL, flags & ~O_NONBLOCK);
    return sock.release();
  }
  // A timeout on one address outweighs errors from the others, whatever their order.
  if (timed_out) return std::unexpected(Timeout{host, port});
  return std::unexpected(Network{host, port, last});
}

}  // namespace

std::expected<int, SshConnectError> dial(const SshConnectRequest& request) {
  const auto& host = request.host;
  const auto port = request.port;
  // Refused before anything is opened, however many hops above still live.
  if (request.parent && request.parent->depth() >= k_max_chain_connections) {
    std::vector<std::string> chain;
    for (const auto* hop = request.parent.get(); hop != nullptr; hop = hop->parent()) {
      // The walk goes from the nearest hop back to the first, so inserting at the front gives the
      // order in which the hops are passed.
      chain.insert(chain.begin(), fmt::format("{}:{}", hop->host(), hop->port()));
    }
    chain.push_back(fmt::format("{}:{}", host, port));
    return std::unexpected(Other{fmt::format("jump-host chain starting at '{}' exceeds the maximum depth of {}: {}",
                                             chain.front(), k_max_jump_hosts, fmt::join(chain, " -> "))});
  }

  if (request.parent) {
    const auto& parent = *request.parent;
    if (!parent.alive()) {
      return std::unexpected(JumpTunnelRefused{parent.host(), parent.port(), host, port,
                                               "the jump connection is no longer alive"});
    }
    auto stream = request.parent->open_direct_tcpip(host, port);
    if (!stream) {
      // A parent that died while the request waited says so, not "Channel send error".
      auto reason = parent.alive() ? stream.error() : std::string("the jump connection is no longer alive");
      return std::unexpected(JumpTunnelRefused{parent.host(), parent.port(), host, port, std::move(reason)});
    }
    // The stream would close the descriptor when it goes out of scope, so ownership is taken from
    // it first.
    return stream->release();
  }
  return tcp_connect(host, port, request.timeout);
}

}  // namespace velmora::ssh::detail
