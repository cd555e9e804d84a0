#pragma once

// The SSH questions waiting for the page and the pinned host keys every
// device connection shares. The other shared parts are managed states of
// their own, so that a command takes only what it uses: SecretsState,
// TerminalsState, PolicyState and ApiTrustState.

#include <memory>
#include <string_view>

#include "velmora/bridge/prompts.hpp"

namespace velmora::ssh {
class KnownHostsStore;
}

namespace velmora::commands {

// The pinned host keys every SSH connect checks against (loaded at set-up).
struct SshContext {
  std::shared_ptr<ssh::KnownHostsStore> known_hosts;
};

struct KernelState {
  static constexpr std::string_view state_name = "KernelState";

  std::shared_ptr<bridge::SshPromptTables> ssh_prompts = std::make_shared<bridge::SshPromptTables>();
  std::shared_ptr<SshContext> ssh = std::make_shared<SshContext>();
};

}  // namespace velmora::commands
