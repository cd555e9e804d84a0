#pragma once

#include <libssh/libssh.h>

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "velmora/ssh/client_events.hpp"

namespace velmora::ssh {

// Answers the server's channel opens on the connection's thread. Accepted
// agent channels wait here, already joined to the local agent, until the
// connection takes them over.
class ClientEventHandler {
 public:
  struct AcceptedAgentChannel {
    ssh_channel channel;
    int fd;  // the local agent
    std::shared_ptr<void> permit;
  };

  ClientEventHandler(ssh_session session, std::string host, std::uint16_t port, bool forward_agent);
  ~ClientEventHandler();
  ClientEventHandler(const ClientEventHandler&) = delete;
  ClientEventHandler& operator=(const ClientEventHandler&) = delete;

  std::vector<AcceptedAgentChannel> take_accepted();

 private:
  static int on_message(ssh_session session, ssh_message message, void* self);
  int handle(ssh_message message);
  void serve_agent_channel(ssh_message message, std::shared_ptr<void> permit);

  ssh_session session_;
  std::string host_;
  std::uint16_t port_;
  bool forward_agent_;
  AgentForwardPermits permits_;
  std::vector<AcceptedAgentChannel> accepted_;
};

}  // namespace velmora::ssh
