#pragma once

#include <expected>
#include <memory>
#include <string>
#include <thread>

#include "velmora/auth/backends/ssh_agent.hpp"

namespace boost::asio {
class io_context;
}

namespace velmora::ssh {

// A small SSH agent in front of the real one that lists exactly one identity
// and signs only with it, so authentication offers nothing else the real
// agent holds. It listens on a socket in a private folder of its own.
class AgentFilter {
 public:
  // `session` is the real agent's connection and the chosen identity; its
  // requests run on `io`, which only the filter's thread drives while the
  // filter lives.
  static std::expected<std::unique_ptr<AgentFilter>, std::string> start(boost::asio::io_context& io,
                                                                        auth::AgentSession session);
  ~AgentFilter();
  AgentFilter(const AgentFilter&) = delete;
  AgentFilter& operator=(const AgentFilter&) = delete;

  const std::string& socket_path() const noexcept { return socket_path_; }

 private:
  AgentFilter(boost::asio::io_context& io, auth::AgentSession session);
  void serve();
  std::string answer(std::string_view request);

  boost::asio::io_context& io_;
  auth::AgentSession session_;
  std::string dir_;
  std::string socket_path_;
  int listen_fd_ = -1;
  int stop_fd_ = -1;
  std::thread thread_;
};

}  // namespace velmora::ssh
