/*
 * Talks to an SSH agent over a Unix stream socket, in coroutines that suspend while they wait.
 * connect repeats a non-blocking connect until it succeeds or fails for good, then gives the
 * descriptor to an asio socket owned by the client. request_identities and sign each encode a
 * request, send it through round_trip and parse the body that comes back. Replies are matched to
 * requests by order alone, so one exchange must end before the next starts on the same client.
 */
#include "velmora/auth/agent/client.hpp"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <utility>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/local/stream_protocol.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

#include "velmora/core/os_error.hpp"

namespace velmora::auth::agent {
namespace {

namespace asio = boost::asio;
using Socket = asio::local::stream_protocol::socket;

constexpr auto k_busy_retry = std::chrono::milliseconds(50);

}  // namespace

int connect_unix(const std::string& path, int& fd_out) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // The zeroed address supplies the terminating zero, so one byte must stay free: with Linux's
  // 108-byte sun_path, 107 bytes fit and 108 are refused. An empty path gets the same error.
  if (path.empty() || path.size() >= sizeof(address.sun_path)) return ENAMETOOLONG;
  std::memcpy(address.sun_path, path.data(), path.size());
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return errno;
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0) {
    // Saved first because close may overwrite errno.
    const int error = errno;
    ::close(fd);
    return error;
  }
  fd_out = fd;
  return 0;
}

struct AgentClient::Impl {
  explicit Impl(Socket s) : socket(std::move(s)) {}
  Socket socket;
};

AgentClient::AgentClient(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
AgentClient::AgentClient() noexcept = default;
AgentClient::AgentClient(AgentClient&& other) noexcept = default;
AgentClient& AgentClient::operator=(AgentClient&& other) noexcept = default;
AgentClient::~AgentClient() = default;

asio::awaitable<Result<AgentClient>> AgentClient::connect(std::string path) {
  auto executor = co_await asio::this_coro::executor;
  int fd = -1;
  for (;;) {
    const int error = connect_unix(path, fd);
    if (error == 0) break;
    // On Linux a non-blocking Unix connect gives EAGAIN when the listener's queue is full, and
    // such a socket has no pending connect to wait for. A new socket is therefore tried after the
    // pause, until success, another error or a cancelled wait.
    if (error != EAGAIN) co_return fail(core::os_error_text(error));
    asio::steady_timer timer(executor, k_busy_retry);
    auto [ec] = co_await timer.async_wait(asio::as_tuple(asio::use_awaitable));
    if (ec) co_return fail("connecting to the agent was cancelled");
  }
  Socket socket(executor);
  boost::system::error_code ec;
  socket.assign(asio::local::stream_protocol(), fd, ec);
  // The descriptor still belongs to this function when assign fails, so it is closed by hand;
  // after success the socket closes it.
  if (ec) {
    ::close(fd);
    co_return fail(ec.message());
  }
  co_return AgentClient(std::make_unique<Impl>(std::move(socket)));
}

// A default-constructed or moved-from client has no Impl and counts as closed.
bool AgentClient::is_open() const noexcept { return impl_ && impl_->socket.is_open(); }

int AgentClient::native_handle() const noexcept { return is_open() ? impl_->socket.native_handle() : -1; }

// Passes ownership of the descriptor to the caller, who must close it; the client counts as closed
// from then on.
int AgentClient::release() noexcept {
  if (!is_open()) return -1;
  boost::system::error_code ec;
  const int fd = impl_->socket.release(ec);
  return ec ? -1 : fd;
}

void AgentClient::close() noexcept {
  if (!is_open()) return;
  boost::system::error_code ec;
  impl_->socket.close(ec);
}

// The request is taken by value so that its bytes stay in the coroutine frame while the write is
// suspended.
asio::awaitable<Result<std::string>> AgentClient::round_trip(std::string request) {
  if (!is_open()) co_return fail("the agent connection is closed");
  auto& socket = impl_->socket;
  const auto token = asio::as_tuple(asio::use_awaitable);
  auto [write_error, written] = co_await asio::async_write(socket, asio::buffer(request), token);
  if (write_error) co_return fail("cannot write to the agent: " + write_error.message());
  std::array<char, 4> prefix{};
  auto [prefix_error, prefix_read] = co_await asio::async_read(socket, asio::buffer(prefix), token);
  if (prefix_error) {
    co_return fail(prefix_error == asio::error::eof ? std::string("the agent closed the connection")
                                                    : "cannot read from the agent: " + prefix_error.message());
  }
  // async_read returns only with all four bytes or an error, so the prefix is complete here. A
  // refused length ends the exchange before a body is allocated.
  const auto length = parse_frame_length(std::string_view(prefix.data(), prefix.size()));
  if (!length) co_return std::unexpected(length.error());
  std::string body(*length, '\0');
  auto [body_error, body_read] = co_await asio::async_read(socket, asio::buffer(body), token);
  if (body_error) co_return fail("cannot read from the agent: " + body_error.message());
  co_return body;
}

asio::awaitable<Result<std::vector<AgentIdentity>>> AgentClient::request_identities() {
  auto body = co_await round_trip(encode_request_identities());
  if (!body) co_return std::unexpected(body.error());
  co_return parse_identities_answer(*body);
}

// Both views are read when the coroutine first runs, so they must stay valid until the result is
// awaited.
asio::awaitable<Result<std::string>> AgentClient::sign(std::string_view key_blob, std::string_view data,
                                                       std::uint32_t flags) {
  auto body = co_await round_trip(encode_sign_request(key_blob, data, flags));
  if (!body) co_return std::unexpected(body.error());
  co_return parse_sign_response(*body);
}

}  // namespace velmora::auth::agent
