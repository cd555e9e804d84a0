#pragma once

// What a connection does with the channels a server opens towards it: every
// one is refused, except an agent-forwarding channel on a connection that
// forwards the agent while fewer than eight of them are being served.

#include <atomic>
#include <cstddef>
#include <memory>
#include <optional>
#include <string_view>

namespace velmora::ssh {

inline constexpr std::size_t MAX_AGENT_FORWARD_PUMPS = 8;

enum class ServerChannelKind {
  session,
  x11,
  forwarded_tcpip,
  forwarded_streamlocal,
  direct_tcpip,
  direct_streamlocal,
  auth_agent,
  other,  // left to the library's own refusal
};

// The SSH channel type text; "other" for anything else.
ServerChannelKind server_channel_kind(std::string_view channel_type);

// A counting pool; a permit goes back when its last copy is released.
class AgentForwardPermits {
 public:
  explicit AgentForwardPermits(std::size_t count = MAX_AGENT_FORWARD_PUMPS);
  // Never waits.
  std::optional<std::shared_ptr<void>> try_take();
  std::size_t available() const noexcept { return free_->load(); }

 private:
  std::shared_ptr<std::atomic<std::size_t>> free_;
};

struct ServerChannelDecision {
  bool accept = false;
  // The WARN record written for a refusal; empty when nothing is written.
  std::string_view warning;
  // The permit an accepted agent channel holds while it is served.
  std::shared_ptr<void> permit;
};

// Permission comes before the permit: a connection that does not forward
// the agent never touches the pool.
ServerChannelDecision decide_server_channel(ServerChannelKind kind, bool forward_agent, AgentForwardPermits& permits);

}  // namespace velmora::ssh
