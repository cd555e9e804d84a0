#pragma once

// The road from a device's target to an authenticated SSH connection: every
// endpoint of the jump chain is reached through the one before it, and each
// endpoint's attempt asks the page for a host key, keyboard-interactive
// answers or consent to weak algorithms.
//
//   ConnectEnv env{app, secrets, state->prompts, state->known_hosts, remember};
//   auto device = co_await open_device_connection(env, std::move(target), "core1");
//   // device->connection (keeps its jump connections alive), device->vendor
//
// Every wait is awaited on the runtime: the connections' own threads do the
// blocking work, and an aborted caller stops the attempt in progress and
// withdraws its weak-algorithm question.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "velmora/bridge/app_handle.hpp"
#include "velmora/bridge/dispatcher.hpp"
#include "velmora/bridge/prompts.hpp"
#include "velmora/connect/ssh_prompts.hpp"
#include "velmora/core/error.hpp"
#include "velmora/inventory/device.hpp"
#include "velmora/inventory/secret_ref.hpp"
#include "velmora/ssh/connection.hpp"

namespace velmora::auth {
class SecretRegistry;
}

namespace velmora::connect {

inline constexpr int k_max_jump_hops = 4;

// One jump host of a chain, from its own device entry and auth profile.
struct JumpHop {
  std::string id;
  std::string host;
  std::string username;
  inventory::SecretRef secret;
  std::uint16_t port = 22;
  bool allow_weak_crypto = false;
};

// One endpoint to connect; for the device, its jump chain farthest first.
struct ConnectTarget {
  inventory::DeviceVendor vendor;
  std::string host;
  std::string username;
  std::vector<JumpHop> hops;
  inventory::SecretRef secret;
  std::uint16_t port = 22;
  bool allow_weak_crypto = false;
  bool forward_agent = false;
};

// Keeps the user's "remember" of weak algorithms for a device; a failure is
// logged and the connect goes on.
using RememberWeakCrypto = std::function<boost::asio::awaitable<Result<void>>(std::string device_id)>;

// What every attempt of a connect shares.
struct ConnectEnv {
  bridge::AppHandle app;
  std::shared_ptr<auth::SecretRegistry> secrets;
  std::shared_ptr<bridge::SshPromptTables> prompts;
  std::shared_ptr<ssh::KnownHostsStore> known_hosts;
  RememberWeakCrypto remember_weak_crypto;  // none: a remembered consent is not kept
  // One attempt's limit, not counting the user's answers, and the limit of
  // each question to the user (the weak-algorithm one included).
  std::chrono::milliseconds attempt_limit{30000};
  std::chrono::milliseconds question_limit{ssh::k_question_limit};
};

struct DeviceConnection {
  std::shared_ptr<ssh::SshConnection> connection;
  inventory::DeviceVendor vendor;
};

// Every hop in turn, each through the one before, then the device.
boost::asio::awaitable<Result<DeviceConnection>> open_device_connection(const ConnectEnv& env, ConnectTarget target,
                                                                        std::string device_id);

// One endpoint: the attempt, and on a failure that legacy algorithms may
// cure, the "weak-crypto:confirm" question and a legacy attempt.
// `hop` names a jump host's place in the chain for the host-key question.
boost::asio::awaitable<Result<DeviceConnection>> connect_with_weak_crypto_consent(
    const ConnectEnv& env, const ConnectTarget& target, std::string device_id,
    std::shared_ptr<ssh::SshConnection> parent, std::optional<std::string> hop = std::nullopt);

// One attempt to one endpoint with its two question bridges.
boost::asio::awaitable<ssh::SshConnection::Outcome> connect_via_jumps(const ConnectEnv& env,
                                                                      const ConnectTarget& endpoint,
                                                                      std::shared_ptr<ssh::SshConnection> parent,
                                                                      HostKeySubject subject = {});

// weak_crypto_decision over ConnectState::prompts.
void register_weak_crypto_commands(bridge::CommandRegistry& registry);

}  // namespace velmora::connect
