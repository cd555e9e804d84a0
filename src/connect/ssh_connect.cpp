/*
 * Connects a device by walking its jump hosts in order, each new connection becoming the parent of
 * the next, and ends with the device itself. An endpoint gets a first attempt; a failure that
 * legacy algorithms may cure leads to a question to the page and, on consent, to one legacy
 * attempt. The question waits in the prompt tables under host and port, and the
 * weak_crypto_decision command completes it from there. The tables in ConnectEnv must therefore be
 * the ones ConnectState holds, or the answer never reaches the waiting connect.
 */
#include "velmora/connect/ssh_connect.hpp"

#include <optional>
#include <utility>
#include <variant>

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <fmt/format.h>

#include "velmora/connect/connect_state.hpp"
#include "velmora/connect/events.hpp"
#include "velmora/connect/ssh_prompt_args.hpp"
#include "velmora/connect/ssh_prompts.hpp"
#include "velmora/core/log.hpp"
#include "velmora/runtime/oneshot.hpp"

namespace velmora::connect {
namespace {

constexpr const char* k_ssh_target = "velmora_app_lib::ssh";

using session::WeakCryptoPrompt;

// What is weak about a failure that legacy algorithms may cure, or nothing.
std::optional<std::pair<std::string, std::vector<std::string>>> weak_case(const ssh::SshConnectError& error) {
  // The result is the kind and the list of offered algorithms, which become the last two values of
  // the question's payload.
  if (std::holds_alternative<ssh::LegacyRsaRequired>(error)) {
    return std::pair{std::string("RSA key signature"), std::vector<std::string>{"ssh-rsa (SHA-1)"}};
  }
  if (const auto* weak = std::get_if<ssh::WeakCryptoOnly>(&error)) return std::pair{weak->kind, weak->offered};
  // A cut handshake names no algorithm, so the list stays empty and the question carries only the
  // kind.
  if (std::holds_alternative<ssh::HandshakeInterrupted>(error)) {
    return std::pair{std::string("handshake"), std::vector<std::string>{}};
  }
  // Nothing here makes the caller return the error at once, without a question.
  return std::nullopt;
}

// Covers the same three failures as weak_case and logs nothing for others; a failure added there
// needs its own branch here, or its question appears without a log line.
void log_weak_case(const ConnectTarget& target, const ssh::SshConnectError& error) {
  if (std::holds_alternative<ssh::LegacyRsaRequired>(error)) {
    VLOG_WARN(k_ssh_target, {{"host", target.host}, {"port", target.port}},
              "device requires the legacy SHA-1 ssh-rsa key signature");
  } else if (const auto* weak = std::get_if<ssh::WeakCryptoOnly>(&error)) {
    // The detail goes in as an argument, not as the format string, so braces inside it are not
    // read as placeholders.
    VLOG_WARN(k_ssh_target,
              {{"host", target.host},
               {"port", target.port},
               {"kind", weak->kind},
               {"offered", fmt::format("{}", fmt::join(weak->offered, ","))}},
              "{}", weak->detail);
  } else if (const auto* cut = std::get_if<ssh::HandshakeInterrupted>(&error)) {
    VLOG_WARN(k_ssh_target, {{"host", target.host}, {"port", target.port}}, "strict handshake interrupted: {}",
              cut->reason);
  }
}

// Removes the keyboard-interactive question an attempt leaves behind,
// however the attempt ends; a question that another attempt to the same
// endpoint still waits on stays.
struct KbiLeftover {
  std::shared_ptr<bridge::SshPromptTables> prompts;
  bridge::Endpoint key;
  ~KbiLeftover() { prompts->kbi.withdraw_abandoned(key); }
};

// Withdraws a weak-algorithm question that nobody waits on any more (the
// waiting caller gave up or ran out of time); a newer question stays.
struct WeakCryptoLeftover {
  std::shared_ptr<bridge::SshPromptTables> prompts;
  bridge::Endpoint key;
  ~WeakCryptoLeftover() { prompts->weak_crypto.withdraw_abandoned(key); }
};

// Accepted and remembered lead to the legacy attempt, the other three end the connect. Declined is
// the page's explicit no, dismissed means the wait ended without an answer, and timed_out means
// the question's limit ran out.
enum class Verdict { accepted, remembered, declined, dismissed, timed_out };

// Asks and waits at most `limit`. The receiver is gone before the leftover
// guard runs, so a wait that ends here leaves no entry behind.
boost::asio::awaitable<Result<Verdict>> ask_weak_crypto(const ConnectEnv& env, const WeakCryptoPrompt& payload) {
  using namespace boost::asio::experimental::awaitable_operators;
  // Locals are destroyed in reverse order, so this guard must stay declared before the receiver;
  // swapped, it would run while the receiver still exists.
  const WeakCryptoLeftover leftover{env.prompts, bridge::Endpoint{payload.host, payload.port}};
  // Inserted before the event goes out, so that even an immediate answer finds its entry.
  auto receiver = env.prompts->weak_crypto.insert(leftover.key);
  if (auto emitted = env.app.events().emit(page_events::weak_crypto_confirm, payload); !emitted) {
    // The event was not delivered, so no answer can be expected; the entry is taken back at once
    // and the connect fails with the emit error.
    env.prompts->weak_crypto.withdraw(leftover.key);
    co_return fail("failed to emit " + std::string(page_events::weak_crypto_confirm.name) + ": " +
                   emitted.error().message);
  }
  boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor, env.question_limit);
  // Whichever side finishes first cancels the other. Index 0 holds the answer, index 1 means the
  // timer fired.
  auto first = co_await (receiver.recv() || timer.async_wait(boost::asio::use_awaitable));
  if (first.index() == 1) co_return Verdict::timed_out;
  auto& answer = std::get<0>(first);
  if (!answer) co_return Verdict::dismissed;
  if (!answer->accept) co_return Verdict::declined;
  // Remember counts only together with accept: accept=false with remember=true has already
  // returned as declined.
  co_return answer->remember ? Verdict::remembered : Verdict::accepted;
}

// A hop becomes a target without hops of its own, because the walk over the chain belongs to
// open_device_connection. The vendor stays at its default, since only the connection of a reached
// hop is used.
ConnectTarget hop_target(const JumpHop& hop) {
  ConnectTarget t;
  t.vendor = inventory::DeviceVendor();
  t.host = hop.host;
  t.username = hop.username;
  t.secret = hop.secret;
  t.port = hop.port;
  t.allow_weak_crypto = hop.allow_weak_crypto;
  // Agent forwarding is an option of the device alone; the device's own setting is not passed on
  // to its hops.
  t.forward_agent = false;
  return t;
}

}  // namespace

boost::asio::awaitable<ssh::SshConnection::Outcome> connect_via_jumps(const ConnectEnv& env,
                                                                      const ConnectTarget& endpoint,
                                                                      std::shared_ptr<ssh::SshConnection> parent,
                                                                      HostKeySubject subject) {
  const auto executor = co_await boost::asio::this_coro::executor;
  ssh::SshConnectRequest request;
  request.host = endpoint.host;
  request.port = endpoint.port;
  request.username = endpoint.username;
  request.secret = endpoint.secret;
  request.registry = env.secrets;
  request.known_hosts = env.known_hosts;
  // Both bridges take their stop token before the request is moved into open. A token shares the
  // state of its source, so it still sees a stop requested after the move.
  request.confirm_host_key = host_key_bridge(env.prompts, env.app.events(), executor, request.stop.get_token(),
                                             std::move(subject));
  request.kbi_prompt = kbi_bridge(env.prompts, env.app.events(), executor, request.stop.get_token());
  request.parent = std::move(parent);
  request.allow_weak_crypto = endpoint.allow_weak_crypto;
  request.forward_agent = endpoint.forward_agent;
  request.timeout = env.attempt_limit;
  request.question_limit = env.question_limit;
  // Lives in the coroutine's frame across the await, so it also runs when the coroutine is
  // destroyed before the attempt finishes.
  const KbiLeftover leftover{env.prompts, bridge::Endpoint{endpoint.host, endpoint.port}};
  auto outcome = co_await ssh::SshConnection::open(std::move(request));
  co_return outcome;
}

boost::asio::awaitable<Result<DeviceConnection>> connect_with_weak_crypto_consent(
    const ConnectEnv& env, const ConnectTarget& target, std::string device_id,
    std::shared_ptr<ssh::SshConnection> parent, std::optional<std::string> hop) {
  // Kept here and copied into each attempt, as is the parent: one call can make up to three
  // attempts, the first, the repeat through a jump host and the legacy one.
  const HostKeySubject subject{device_id, std::move(hop)};
  auto first = co_await connect_via_jumps(env, target, parent, subject);
  if (first) co_return DeviceConnection{std::move(*first), target.vendor};
  ssh::SshConnectError error = std::move(first.error());
  // Legacy algorithms were already allowed in this attempt, so consent could change nothing.
  if (target.allow_weak_crypto) co_return fail(ssh::display(error));
  // Through a jump host an interrupted handshake is often the tunnel's, not
  // the device's: one more try before asking.
  if (parent && std::holds_alternative<ssh::HandshakeInterrupted>(error)) {
    auto again = co_await connect_via_jumps(env, target, parent, subject);
    if (again) co_return DeviceConnection{std::move(*again), target.vendor};
    // The second failure replaces the first and decides what follows: if the repeat ends in a
    // timeout, for example, the connect fails without a question.
    error = std::move(again.error());
  }
  auto weak = weak_case(error);
  if (!weak) co_return fail(ssh::display(error));
  log_weak_case(target, error);

  const WeakCryptoPrompt payload{target.host, target.port, device_id, std::move(weak->first), std::move(weak->second)};
  auto verdict = co_await ask_weak_crypto(env, payload);
  if (!verdict) co_return std::unexpected(std::move(verdict.error()));
  switch (*verdict) {
    // An unanswered question is reported with the same text as a connection timeout for this
    // endpoint.
    case Verdict::timed_out: co_return fail(ssh::display(ssh::Timeout{target.host, target.port}));
    case Verdict::dismissed: co_return fail(std::string(bridge::k_weak_crypto_prompt.dropped));
    case Verdict::declined:
      co_return fail(fmt::format("user declined to allow weak crypto for {}:{}", target.host, target.port));
    case Verdict::remembered:
      // Stored before the legacy attempt, so the choice is kept even if that attempt fails. For a
      // jump host the device_id is the hop's own id, so the allowance goes to the hop and not to
      // the device behind it.
      if (env.remember_weak_crypto) {
        auto persisted = co_await env.remember_weak_crypto(device_id);
        if (!persisted) {
          VLOG_WARN(k_ssh_target, {{"e", persisted.error().message}, {"device_id", device_id}},
                    "failed to persist allow_weak_crypto");
        }
      }
      break;
    case Verdict::accepted: break;
  }
  // The consent is set on a copy and applies to this one attempt; the caller's target stays
  // strict.
  ConnectTarget legacy = target;
  legacy.allow_weak_crypto = true;
  auto last = co_await connect_via_jumps(env, legacy, parent, subject);
  if (!last) co_return fail(ssh::display(last.error()));
  co_return DeviceConnection{std::move(*last), target.vendor};
}

boost::asio::awaitable<Result<DeviceConnection>> open_device_connection(const ConnectEnv& env, ConnectTarget target,
                                                                        std::string device_id) {
  auto hops = std::move(target.hops);
  target.hops.clear();
  // Null for the first endpoint, which for a device without jump hosts is the device itself.
  std::shared_ptr<ssh::SshConnection> parent;
  for (std::size_t i = 0; i < hops.size(); ++i) {
    const auto& hop = hops[i];
    const auto label = fmt::format("{} ({}:{})", hop.id, hop.host, hop.port);
    // With two hops to core1 the first reads "jump host 1 of 2 for core1". This text goes into the
    // host-key question, while the label above serves the error message.
    auto place = fmt::format("jump host {} of {} for {}", i + 1, hops.size(), device_id);
    auto reached = co_await connect_with_weak_crypto_consent(env, hop_target(hop), hop.id, parent, std::move(place));
    if (!reached) co_return fail(fmt::format("via jump host {}: {}", label, reached.error().message));
    // The next endpoint is opened through this one; replacing the pointer gives up only this
    // function's hold on the previous hop.
    parent = std::move(reached->connection);
  }
  auto device = co_await connect_with_weak_crypto_consent(env, target, device_id, parent);
  co_return device;
}

namespace {

// Hands both flags on unjudged; ask_weak_crypto turns them into a verdict. Host and port must
// equal those of the question's payload, since they form the key.
boost::asio::awaitable<Result<void>> weak_crypto_decision(ConnectState& state, WeakCryptoDecisionArgs args) {
  co_return answer(state.prompts->weak_crypto, bridge::Endpoint{args.host, args.port},
                   bridge::WeakCryptoVerdict{args.accept, args.remember}, bridge::k_weak_crypto_decision);
}

}  // namespace

// The name must match the command's row in connect_command_rows.
void register_weak_crypto_commands(bridge::CommandRegistry& registry) {
  registry.task("weak_crypto_decision", &weak_crypto_decision);
}

}  // namespace velmora::connect
