#pragma once

// Keys held by an SSH agent (the Unix socket named by SSH_AUTH_SOCK). The
// backend never hands out a value: open_session connects, lists the agent's
// identities and picks the one the reference pins (or the first).

#include <string>
#include <string_view>
#include <vector>

#include "velmora/auth/agent/client.hpp"
#include "velmora/auth/agent/protocol.hpp"
#include "velmora/auth/availability.hpp"
#include "velmora/auth/secret_backend.hpp"

namespace velmora::auth {

// Ready when SSH_AUTH_SOCK names an existing socket; the agent is not spoken to.
BackendAvailability probe_openssh_agent();

// Connects to the agent socket that SSH_AUTH_SOCK names at the time of the
// call; failures are SecretError::Kind::unavailable with a remedy.
boost::asio::awaitable<SecretResult<agent::AgentClient>> connect_ssh_agent();

boost::asio::awaitable<SecretResult<std::vector<agent::AgentIdentity>>> list_agent_identities(agent::AgentClient& client);

// The first identity whose fingerprint, in the pin's hash, equals the pin.
SecretResult<agent::AgentIdentity> match_agent_identity(const std::vector<agent::AgentIdentity>& identities,
                                                        std::string_view pin);

std::string format_agent_no_identities();

// A connected agent and the identity chosen for a reference.
struct AgentSession {
  agent::AgentClient client;
  agent::AgentIdentity identity;
};

class SshAgentBackend final : public SecretBackend {
 public:
  explicit SshAgentBackend(BackendAvailability availability);

  std::string_view name() const noexcept override { return "ssh_agent"; }
  boost::asio::awaitable<SecretResult<core::SecretString>> resolve_value(inventory::SecretRef ref) override;
  boost::asio::awaitable<SecretResult<void>> enroll(inventory::SecretRef ref, core::SecretString value) override;

  boost::asio::awaitable<SecretResult<AgentSession>> open_session(inventory::SecretRef ref) const;

  const BackendAvailability& availability() const noexcept { return availability_; }

 private:
  BackendAvailability availability_;
};

}  // namespace velmora::auth
