#pragma once

#include <atomic>
#include <expected>
#include <memory>
#include <string>
#include <thread>

namespace velmora::ssh {

// A small SSH agent in front of the real one that lists exactly one identity
// and signs only with it, so authentication offers nothing else the real
// agent holds. It listens on a socket in a private folder of its own.
class AgentFilter {
 public:
  // `public_key` is "<type> <base64 blob> [comment]"; fails when the real
  // agent cannot be reached or holds no such identity.
  static std::expected<std::unique_ptr<AgentFilter>, std::string> start(const std::string& real_agent,
                                                                        const std::string& public_key);
  ~AgentFilter();
  AgentFilter(const AgentFilter&) = delete;
  AgentFilter& operator=(const AgentFilter&) = delete;

  const std::string& socket_path() const noexcept { return socket_path_; }

 private:
  AgentFilter() = default;
  void serve();

  std::string real_agent_;
  std::string blob_;
  std::string comment_;
  std::string dir_;
  std::string socket_path_;
  int listen_fd_ = -1;
  int stop_fd_ = -1;
  std::thread thread_;
};

}  // namespace velmora::ssh
