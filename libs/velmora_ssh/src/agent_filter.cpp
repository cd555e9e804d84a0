/*
 * Puts a Unix-socket SSH agent in front of a real one and narrows it to a single key. start checks
 * that the real agent holds the key, sets up the listening socket and starts the thread that runs
 * serve; the destructor wakes that thread through an eventfd, joins it and removes the folder.
 * Messages in both directions are a four-byte big-endian length and a body whose first byte is the
 * type. Identity lists are answered from blob_ and comment_, while signing requests for that key
 * go to the real agent over a new connection.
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

#include "velmora/core/base64.hpp"

namespace velmora::ssh {
namespace {

constexpr std::uint8_t k_failure = 5;
constexpr std::uint8_t k_request_identities = 11;
constexpr std::uint8_t k_identities_answer = 12;
constexpr std::uint8_t k_sign_request = 13;
constexpr std::uint32_t k_message_limit = 256 * 1024;

// Loops because send may take only part of the bytes. MSG_NOSIGNAL turns a closed peer into a
// false result; without it SIGPIPE could end the process.
bool write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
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

// Writes the high byte first: 258 becomes 00 00 01 02.
void put_u32(std::string& out, std::uint32_t v) {
  out.push_back(static_cast<char>(v >> 24));
  out.push_back(static_cast<char>(v >> 16));
  out.push_back(static_cast<char>(v >> 8));
  out.push_back(static_cast<char>(v));
}

void put_string(std::string& out, std::string_view s) {
  put_u32(out, static_cast<std::uint32_t>(s.size()));
  out.append(s);
}

std::optional<std::string> read_message(int fd) {
  char head[4];
  if (!read_exact(fd, head, 4)) return std::nullopt;
  const std::uint32_t len = (std::uint32_t(std::uint8_t(head[0])) << 24) | (std::uint32_t(std::uint8_t(head[1])) << 16) |
                            (std::uint32_t(std::uint8_t(head[2])) << 8) | std::uint32_t(std::uint8_t(head[3]));
  // Checked before the body is allocated. Refusing length 0 also lets serve read the type byte
  // without a size test.
  if (len == 0 || len > k_message_limit) return std::nullopt;
  std::string body(len, '\0');
  if (!read_exact(fd, body.data(), len)) return std::nullopt;
  return body;
}

bool write_message(int fd, std::string_view body) {
  std::string framed;
  put_u32(framed, static_cast<std::uint32_t>(body.size()));
  framed.append(body);
  return write_all(fd, framed);
}

// Cursor over a message body: each read checks what is left, then moves rest forward, and gives
// nothing when too few bytes remain. string() returns a view into the body, so the body must
// outlive it.
struct Reader {
  std::string_view rest;
  std::optional<std::uint32_t> u32() {
    if (rest.size() < 4) return std::nullopt;
    const std::uint32_t v = (std::uint32_t(std::uint8_t(rest[0])) << 24) | (std::uint32_t(std::uint8_t(rest[1])) << 16) |
                            (std::uint32_t(std::uint8_t(rest[2])) << 8) | std::uint32_t(std::uint8_t(rest[3]));
    rest.remove_prefix(4);
    return v;
  }
  std::optional<std::string_view> string() {
    const auto len = u32();
    if (!len || rest.size() < *len) return std::nullopt;
    auto s = rest.substr(0, *len);
    rest.remove_prefix(*len);
    return s;
  }
};

int connect_unix(const std::string& path) {
  sockaddr_un addr{};
  // The path and its closing zero must both fit in sun_path, so a path of exactly that size is
  // refused.
  if (path.size() >= sizeof addr.sun_path) return -1;
  addr.sun_family = AF_UNIX;
  std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// One request to the real agent, one answer.
std::optional<std::string> ask_agent(const std::string& path, std::string_view request) {
  const int fd = connect_unix(path);
  if (fd < 0) return std::nullopt;
  std::optional<std::string> answer;
  if (write_message(fd, request)) answer = read_message(fd);
  ::close(fd);
  return answer;
}

}  // namespace

std::expected<std::unique_ptr<AgentFilter>, std::string> AgentFilter::start(const std::string& real_agent,
                                                                            const std::string& public_key) {
  const auto space = public_key.find(' ');
  if (space == std::string::npos) return std::unexpected(std::string("the chosen agent identity is not a public key"));
  auto encoded = std::string_view(public_key).substr(space + 1);
  // Drops a trailing comment: "ssh-ed25519 AAAA me" leaves "AAAA" here, and without a second space
  // npos keeps the rest.
  encoded = encoded.substr(0, encoded.find(' '));
  auto blob = core::base64_decode(encoded);
  if (!blob) return std::unexpected(std::string("the chosen agent identity is not a public key"));

  const auto answer = ask_agent(real_agent, std::string(1, static_cast<char>(k_request_identities)));
  if (!answer) return std::unexpected("could not connect to the SSH agent at " + real_agent);
  if (answer->empty() || static_cast<std::uint8_t>((*answer)[0]) != k_identities_answer) {
    return std::unexpected(std::string("agent identity list failed"));
  }
  Reader reader{std::string_view(*answer).substr(1)};
  const auto count = reader.u32();
  std::optional<std::string> comment;
  // Reads the list to the end even after a match, so a malformed entry fails the start; an
  // unreadable count runs no pass and ends as no matching identity.
  for (std::uint32_t i = 0; count && i < *count; ++i) {
    const auto key = reader.string();
    const auto note = reader.string();
    if (!key || !note) return std::unexpected(std::string("agent identity list failed"));
    if (*key == *blob) comment = std::string(*note);
  }
  if (!comment) return std::unexpected(std::string("the SSH agent holds no identity matching the chosen key"));

  // Built before the folder and descriptors exist, so that on an early return below the destructor
  // releases whatever has been made by then.
  auto filter = std::unique_ptr<AgentFilter>(new AgentFilter());
  filter->real_agent_ = real_agent;
  filter->blob_ = std::move(*blob);
  filter->comment_ = std::move(*comment);
  std::string dir_template = (std::filesystem::temp_directory_path() / "velmora-agent-XXXXXX").string();
  if (::mkdtemp(dir_template.data()) == nullptr) return std::unexpected(std::string("cannot create the agent folder"));
  filter->dir_ = dir_template;
  filter->socket_path_ = dir_template + "/agent.sock";
  sockaddr_un addr{};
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
  // Started last, when the fields serve reads are set; the raw pointer stays good because the
  // destructor joins the thread first.
  filter->thread_ = std::thread([f = filter.get()] { f->serve(); });
  return filter;
}

void AgentFilter::serve() {
  for (;;) {
    pollfd fds[2] = {{listen_fd_, POLLIN, 0}, {stop_fd_, POLLIN, 0}};
    // The stop event is tested first and never read back, so it stays readable and ends whichever
    // poll is waiting or comes next.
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
      if (!message) break;
      // Failure is the default reply, kept for other message types, for a sign request naming
      // another key and when the real agent gives no answer.
      std::string reply(1, static_cast<char>(k_failure));
      const auto type = static_cast<std::uint8_t>((*message)[0]);
      if (type == k_request_identities) {
        reply.assign(1, static_cast<char>(k_identities_answer));
        put_u32(reply, 1);
        put_string(reply, blob_);
        put_string(reply, comment_);
      } else if (type == k_sign_request) {
        Reader reader{std::string_view(*message).substr(1)};
        const auto key = reader.string();
        if (key && *key == blob_) {
          // Forwards the request unchanged, and the real agent's reply goes back as it came.
          if (auto signed_reply = ask_agent(real_agent_, *message)) reply = std::move(*signed_reply);
        }
      }
      if (!write_message(client, reply)) break;
    }
    ::close(client);
  }
}

// Joins before closing, because serve uses both descriptors until it returns. After a failed start
// the thread may not exist and some fields are unset, hence the checks.
AgentFilter::~AgentFilter() {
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
