#pragma once

// A client of an SSH agent over its Unix socket: lists the agent's keys and
// has it sign with one of them. One request at a time per client; each
// client owns its own connection.
//
//   auto client = co_await AgentClient::connect("/run/user/1000/ssh-agent.sock");
//   if (!client) ...;                 // client.error().message: the OS's text
//   auto ids = co_await client->request_identities();
//   auto sig = co_await client->sign(ids->front().key_blob, data, k_sign_rsa_sha2_256);
//
// Operations run on the executor of the awaiting coroutine and honour its
// cancellation.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "velmora/auth/agent/protocol.hpp"
#include "velmora/core/error.hpp"

namespace velmora::auth::agent {

// One non-blocking connect to the Unix socket at `path`: 0 with the new
// socket (non-blocking, close-on-exec) in `fd_out`, else the errno. EAGAIN
// means the listener's backlog is full: the caller may try again.
int connect_unix(const std::string& path, int& fd_out);

class AgentClient {
 public:
  // Connects to the socket at `path`. A listener whose backlog is full is
  // tried again every 50 ms without limit; bound the call from outside when
  // that matters. The error text is the system's, without the path.
  static boost::asio::awaitable<Result<AgentClient>> connect(std::string path);

  // A closed client.
  AgentClient() noexcept;
  AgentClient(AgentClient&& other) noexcept;
  AgentClient& operator=(AgentClient&& other) noexcept;
  ~AgentClient();

  // The identities in the agent's order.
  boost::asio::awaitable<Result<std::vector<AgentIdentity>>> request_identities();
  // The signature blob for `data` made with the key `key_blob`.
  boost::asio::awaitable<Result<std::string>> sign(std::string_view key_blob, std::string_view data,
                                                   std::uint32_t flags = 0);

  bool is_open() const noexcept;
  // The socket's descriptor; it stays owned by the client.
  int native_handle() const noexcept;
  // Gives up ownership of the descriptor (for a caller that speaks to the
  // agent itself, such as a forwarding relay); the client is closed after.
  int release() noexcept;
  void close() noexcept;

 private:
  struct Impl;
  explicit AgentClient(std::unique_ptr<Impl> impl);
  boost::asio::awaitable<Result<std::string>> round_trip(std::string request);

  std::unique_ptr<Impl> impl_;
};

}  // namespace velmora::auth::agent
