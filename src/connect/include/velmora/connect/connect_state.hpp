#pragma once

// The connect road's managed state: the SSH questions waiting for the page
// and the pinned host keys every connect checks against, loaded at start-up.

#include <memory>
#include <string_view>
#include <utility>

#include "velmora/bridge/prompts.hpp"

namespace velmora::ssh {
class KnownHostsStore;
}

namespace velmora::connect {

struct ConnectState {
  static constexpr std::string_view state_name = "ConnectState";

  explicit ConnectState(std::shared_ptr<ssh::KnownHostsStore> known_hosts) : known_hosts(std::move(known_hosts)) {}

  std::shared_ptr<bridge::SshPromptTables> prompts = std::make_shared<bridge::SshPromptTables>();
  std::shared_ptr<ssh::KnownHostsStore> known_hosts;
};

}  // namespace velmora::connect
