#pragma once

// The SSH connection's questions to the user: a new or changed host key
// ("host-key:confirm", answered by verify_host_key) and keyboard-interactive
// rounds ("auth:kbi:request", answered by submit_kbi_answers or cancel_kbi).
// Both wait in pending tables keyed by host and port; a newer question for
// the same endpoint replaces the older one, whose connection then fails.
//
//   auto prompts = std::make_shared<bridge::SshPromptTables>();
//   request.confirm_host_key = host_key_bridge(prompts, app.events(), executor, request.stop.get_token());
//   request.kbi_prompt = kbi_bridge(prompts, app.events(), executor, request.stop.get_token());
//   register_ssh_prompt_commands(registry);   // ConnectState::prompts
//
// The bridges are called on the connection's own thread: the wait for the
// page runs on `executor` and the connection's thread blocks until the page
// answers or the attempt stops (its time limit, or a caller that gave up),
// which drops the responder.

#include <cstdint>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <utility>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "velmora/bridge/dispatcher.hpp"
#include "velmora/bridge/events.hpp"
#include "velmora/bridge/prompts.hpp"
#include "velmora/connect/ssh_prompt_args.hpp"
#include "velmora/core/error.hpp"
#include "velmora/session/records.hpp"
#include "velmora/ssh/host_key.hpp"
#include "velmora/ssh/kbi.hpp"

namespace velmora::connect {

inline constexpr bridge::AskTexts k_kbi_prompt{"interactive authentication was cancelled",
                                               bridge::OnEmitFailure::log_and_wait};

// Whom a host-key question is about: the device and, for a jump host, its
// place in the chain. Empty for a connection outside the inventory.
struct HostKeySubject {
  std::optional<std::string> device_id;
  std::optional<std::string> hop;
};

// The event payloads.
session::HostKeyPrompt host_key_prompt_payload(const ssh::HostKeyPrompt& prompt, const HostKeySubject& subject = {});
session::KbiRequest kbi_request_payload(const ssh::KbiPromptRequest& request);

// The server's keyboard-interactive questions (text, echo) made safe to show:
// of each text's first 512 characters only printable ASCII, tab and line
// feed are kept.
std::vector<session::KbiPrompt> sanitize_kbi_prompts(const std::vector<std::pair<std::string, bool>>& prompts);

// The questions of a request, copied for the "auth:kbi:request" payload.
std::vector<session::KbiPrompt> collect_kbi_prompts(const std::vector<ssh::KbiPrompt>& prompts);

// `events` must outlive every connection the bridges are given to.
ssh::HostKeyConfirm host_key_bridge(std::shared_ptr<bridge::SshPromptTables> tables, bridge::Events& events,
                                    boost::asio::any_io_executor executor, std::stop_token stop,
                                    HostKeySubject subject = {});
ssh::KbiPromptFn kbi_bridge(std::shared_ptr<bridge::SshPromptTables> tables, bridge::Events& events,
                            boost::asio::any_io_executor executor, std::stop_token stop);

// verify_host_key, submit_kbi_answers and cancel_kbi over ConnectState::prompts.
void register_ssh_prompt_commands(bridge::CommandRegistry& registry);

}  // namespace velmora::connect
