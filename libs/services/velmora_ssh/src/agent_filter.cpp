/*
 * Puts a Unix socket of its own between the SSH library and an agent session, so that the library
 * sees one identity and can sign with that one alone. `start` creates the folder, the listening
 * socket and then the thread; that thread reads framed requests in `serve`, has `answer` build
 * each reply and writes it back. Signing runs on the `io_context` given to `start`, from the
 * filter's thread, so that context must outlive the filter and must not be run elsewhere
 * meanwhile. The destructor stops the thread before it closes the descriptors and removes the
 * folder.
 */
#include "velmora/ssh/agent_filter.hpp"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>

#include "run_sync.hpp"
#include "velmora/auth/agent/protocol.hpp"

namespace velmora::ssh {
namespace {

namespace agent = auth::agent;

bool write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    // `send` may take only part of the bytes, hence the loop. MSG_NOSIGNAL turns a peer that hung
    // up into an error return, where SIGPIPE would end the whole process.
    const auto n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

bool read_exact(int fd, char* out, std::size_t size) {
  while (size > 0) {
    const auto n = ::recv(fd, out, size, 0);
    if (n <= 0) return false;
    out += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

// One framed message body from the library, or nothing once it hangs up.
std::optional<std::string> read_message(int fd) {
  char head[4];
  if (!read_exact(fd, head, 4)) return std::nullopt;
  const auto length = agent::parse_frame_length(std::string_view(head, 4));
  if (!length) return std::nullopt;
  std::string body(*length, '\0');
  if (!read_exact(fd, body.data(), body.size())) return std::nullopt;
  return body;
}

}  // namespace

AgentFilter::AgentFilter(boost::asio::io_context& io, auth::AgentSession session)
    : io_(io), session_(std::move(session)) {}

std::expected<std::unique_ptr<AgentFilter>, std::string> AgentFilter::start(boost::asio::io_context& io,
                                                                            auth::AgentSession session) {
  // Owned from here on, so each early return below runs the destructor, which closes what was
  // opened and removes the folder.
  auto filter = std::unique_ptr<AgentFilter>(new AgentFilter(io, std::move(session)));
  std::string dir_template = (std::filesystem::temp_directory_path() / "velmora-agent-XXXXXX").string();
  // `mkdtemp` fills in the X's in place and makes the folder for this user only, which keeps other
  // users from the socket. `dir_` is set only after it succeeds, so a failure leaves nothing to
  // remove.
  if (::mkdtemp(dir_template.data()) == nullptr) return std::unexpected(std::string("cannot create the agent folder"));
  filter->dir_ = dir_template;
  filter->socket_path_ = dir_template + "/agent.sock";
  sockaddr_un addr{};
  // The path needs room for its closing NUL: with the 108 bytes Linux gives `sun_path`, 107
  // characters fit and 108 are refused.
  if (filter->socket_path_.size() >= sizeof addr.sun_path) return std::unexpected(std::string("agent path too long"));
  addr.sun_family = AF_UNIX;
  std::memcpy(addr.sun_path, filter->socket_path_.c_str(), filter->socket_path_.size() + 1);
  filter->listen_fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  filter->stop_fd_ = ::eventfd(0, EFD_CLOEXEC);
  if (filter->listen_fd_ < 0 || filter->stop_fd_ < 0 ||
      ::bind(filter->listen_fd_, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0 ||
      ::listen(filter->listen_fd_, 4) != 0) {
    return std::unexpected(std::string("cannot listen on the agent socket"));
  }
  // Started last, when the socket already listens, so a client may connect as soon as `start`
  // returns. The raw pointer stays valid because the object is on the heap and its destructor
  // joins the thread.
  filter->thread_ = std::thread([f = filter.get()] { f->serve(); });
  return filter;
}

std::string AgentFilter::answer(std::string_view request) {
  const auto type = static_cast<std::uint8_t>(request.front());
  if (type == static_cast<std::uint8_t>(agent::MessageType::request_identities)) {
    return agent::encode_identities_answer({session_.identity});
  }
  // Only the chosen key signs; anything else the library might ask is refused.
  const auto sign = agent::parse_sign_request(request);
  if (!sign || sign->key_blob != session_.identity.key_blob) return agent::encode_failure();
  auto signature = detail::run_sync(io_, session_.client.sign(sign->key_blob, sign->data, sign->flags));
  if (!signature) return agent::encode_failure();
  return agent::encode_sign_response(*signature);
}

void AgentFilter::serve() {
  for (;;) {
    pollfd fds[2] = {{listen_fd_, POLLIN, 0}, {stop_fd_, POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0 || (fds[1].revents & POLLIN)) return;
    if (!(fds[0].revents & POLLIN)) continue;
    const int client = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (client < 0) continue;
    // One client at a time: the library asks in turn and hangs up.
    for (;;) {
      pollfd c[2] = {{client, POLLIN, 0}, {stop_fd_, POLLIN, 0}};
      if (::poll(c, 2, -1) < 0 || (c[1].revents & POLLIN)) {
        ::close(client);
        return;
      }
      auto message = read_message(client);
      // A failed read or write ends this client only; the outer loop then accepts the next one.
      if (!message || !write_all(client, answer(*message))) break;
    }
    ::close(client);
  }
}

AgentFilter::~AgentFilter() {
  // Joinable only when `start` got to its end. Nothing reads the eventfd, so it stays readable and
  // wakes whichever of the two polls the thread reaches next. The join comes before the closes
  // because the thread still uses both descriptors.
  if (thread_.joinable()) {
    const std::uint64_t one = 1;
    [[maybe_unused]] const auto n = ::write(stop_fd_, &one, sizeof one);
    thread_.join();
  }
  if (listen_fd_ >= 0) ::close(listen_fd_);
  if (stop_fd_ >= 0) ::close(stop_fd_);
  std::error_code ignored;
  if (!dir_.empty()) std::filesystem::remove_all(dir_, ignored);
}

}  // namespace velmora::ssh
