/*
 * Turns an inventory device into an SSH connection, directly or through jump hosts.
 * resolve_jump_chain reads the inventory into a ConnectTarget whose hops run farthest first;
 * open_device_connection opens them in that order, each connection becoming the parent of the
 * next. Hops and device alike go through connect_with_weak_crypto_consent, which may ask the user
 * before it retries with legacy algorithms. While such a question waits, its entry sits in the
 * shared prompt tables under host and port, and the weak_crypto_decision command delivers the
 * answer from outside.
 */
#include "velmora/commands/kernel/ssh_connect.hpp"

#include <algorithm>
#include <optional>
#include <set>
#include <tuple>
#include <utility>
#include <variant>

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <fmt/format.h>

#include "velmora/commands/kernel/events.hpp"
#include "velmora/commands/kernel/inventory_store.hpp"
#include "velmora/commands/kernel/kernel_state.hpp"
#include "velmora/commands/kernel/ssh_prompts.hpp"
#include "velmora/core/log.hpp"
#include "velmora/inventory/mutator.hpp"
#include "velmora/json/fields.hpp"
#include "velmora/json/record_reader.hpp"
#include "velmora/runtime/oneshot.hpp"
#include "velmora/runtime/task.hpp"
#include "velmora/ssh/session.hpp"

namespace velmora::commands {
namespace {

constexpr const char* k_ssh_target = "velmora_app_lib::ssh";

using session::WeakCryptoPrompt;

// What is weak about a failure that legacy algorithms may cure, or nothing.
std::optional<std::pair<std::string, std::vector<std::string>>> weak_case(const ssh::SshConnectError& error) {
  if (std::holds_alternative<ssh::LegacyRsaRequired>(error)) {
    return std::pair{std::string("RSA key signature"), std::vector<std::string>{"ssh-rsa (SHA-1)"}};
  }
  if (const auto* weak = std::get_if<ssh::WeakCryptoOnly>(&error)) return std::pair{weak->kind, weak->offered};
  // A handshake that was cut off names no algorithm, so the question goes out with an empty
  // offered list.
  if (std::holds_alternative<ssh::HandshakeInterrupted>(error)) {
    return std::pair{std::string("handshake"), std::vector<std::string>{}};
  }
  return std::nullopt;
}

// Covers the same three error types as weak_case. A type added there needs a branch here too, or
// the user is asked without a log line.
void log_weak_case(const ConnectTarget& target, const ssh::SshConnectError& error) {
  if (std::holds_alternative<ssh::LegacyRsaRequired>(error)) {
    VLOG_WARN(k_ssh_target, {{"host", target.host}, {"port", target.port}},
              "device requires the legacy SHA-1 ssh-rsa key signature");
  } else if (const auto* weak = std::get_if<ssh::WeakCryptoOnly>(&error)) {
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
  // Shared ownership keeps the tables alive until the destructor has used them.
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

// How a question ended: `accepted` holds for this connection only, `remembered` is also written to
// the inventory, `declined` is an explicit no, `dismissed` means that the wait ended without an
// answer, and `timed_out` that question_limit ran out first.
enum class Verdict { accepted, remembered, declined, dismissed, timed_out };

// Asks and waits at most `limit`. The receiver is gone before the leftover
// guard runs, so a wait that ends here leaves no entry behind.
boost::asio::awaitable<Result<Verdict>> ask_weak_crypto(const ConnectEnv& env, const WeakCryptoPrompt& payload) {
  using namespace boost::asio::experimental::awaitable_operators;
  // Must be declared before the receiver, because locals are destroyed in reverse order. The other
  // way round, the guard would run while the receiver still exists and the question would not
  // count as abandoned.
  const WeakCryptoLeftover leftover{env.prompts, bridge::Endpoint{payload.host, payload.port}};
  // Inserted before the event goes out, so that even an immediate answer finds a waiting question.
  auto receiver = env.prompts->weak_crypto.insert(leftover.key);
  if (auto emitted = env.app.events().emit(page_events::weak_crypto_confirm, payload); !emitted) {
    // The event did not go out, so no answer can be expected; the entry is withdrawn at once
    // instead of waiting for the limit.
    env.prompts->weak_crypto.withdraw(leftover.key);
    co_return fail("failed to emit " + std::string(page_events::weak_crypto_confirm.name) + ": " +
                   emitted.error().message);
  }
  boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor, env.question_limit);
  // The || operator ends with whichever side finishes first and cancels the other. Index 0 is the
  // answer, index 1 the timer.
  auto first = co_await (receiver.recv() || timer.async_wait(boost::asio::use_awaitable));
  if (first.index() == 1) co_return Verdict::timed_out;
  auto& answer = std::get<0>(first);
  if (!answer) co_return Verdict::dismissed;
  if (!answer->accept) co_return Verdict::declined;
  // `remember` counts only together with `accept`: accept=false with remember=true has already
  // returned `declined` above.
  co_return answer->remember ? Verdict::remembered : Verdict::accepted;
}

// Treats a jump host as a target of its own, without further hops. Agent forwarding is switched
// off for it, so only the final device can be given the agent.
ConnectTarget hop_target(const JumpHop& hop) {
  ConnectTarget t;
  t.vendor = inventory::DeviceVendor();
  t.host = hop.host;
  t.username = hop.username;
  t.secret = hop.secret;
  t.port = hop.port;
  t.allow_weak_crypto = hop.allow_weak_crypto;
  t.forward_agent = false;
  return t;
}

}  // namespace

// Holds the read lock for the whole walk, so the device, its hops and their auth profiles all come
// from one state of the inventory.
boost::asio::awaitable<Result<ConnectTarget>> resolve_jump_chain(InventoryStore& store, std::string device_id) {
  auto guard = co_await store.lock.read();
  if (const auto* error = std::get_if<std::string>(&store.state)) co_return fail(*error);
  auto file = read_inventory_file(std::get<inventory::InventoryDocument>(store.state));
  if (!file) co_return fail(file.error().message);
  // Ids are compared exactly, case included. The returned pointer leads into `file` and must not
  // outlive it, which is why the target below takes copies.
  const auto find = [&](const std::string& id) -> const inventory::Device* {
    for (const auto& d : file->device) {
      if (d.id == id) return &d;
    }
    return nullptr;
  };
  const auto* device = find(device_id);
  if (device == nullptr) co_return fail(fmt::format("device '{}' not found", device_id));
  const auto profile = file->auth.find(device->auth);
  if (profile == file->auth.end()) co_return fail(fmt::format("auth profile '{}' not found for device", device->auth));

  // The device itself counts as visited, so one that jumps through itself is caught in the first
  // round.
  std::set<std::string> visited{device->id};
  std::vector<JumpHop> hops;
  std::optional<std::string> next = device->jump_via;
  while (next) {
    // Runs before the depth check, so a loop is reported as a loop even when the hop limit is
    // reached in the same round. With a via b and b via a, `visited` grows from {a} to {a, b}, and
    // the second "a" fails to insert.
    if (!visited.insert(*next).second) {
      co_return fail(fmt::format("jump-host cycle detected while resolving '{}' (at '{}')", device_id, *next));
    }
    // Checked before the hop is added: with a limit of 4, four hops pass and the fifth is refused,
    // whether or not that device exists.
    if (hops.size() == k_max_jump_hops) {
      co_return fail(fmt::format("jump-host chain for '{}' exceeds the maximum depth of {}", device_id,
                                 k_max_jump_hops));
    }
    const auto* jump = find(*next);
    if (jump == nullptr) co_return fail(fmt::format("jump host '{}' not found for device '{}'", *next, device_id));
    const auto jump_profile = file->auth.find(jump->auth);
    if (jump_profile == file->auth.end()) {
      co_return fail(fmt::format("auth profile '{}' not found for jump host '{}'", jump->auth, *next));
    }
    hops.push_back(JumpHop{jump->id, jump->host, jump_profile->second.username, jump_profile->second.secret, jump->port,
                           jump->allow_weak_crypto.value_or(false)});
    next = jump->jump_via;
  }
  // The walk collects the hop nearest the device first, while connecting starts at the far end.
  // For a device via b, with b via c, the list b, c becomes c, b.
  std::reverse(hops.begin(), hops.end());

  ConnectTarget target;
  target.vendor = device->vendor;
  target.host = device->host;
  target.username = profile->second.username;
  target.hops = std::move(hops);
  target.secret = profile->second.secret;
  target.port = device->port;
  target.allow_weak_crypto = device->allow_weak_crypto.value_or(false);
  target.forward_agent = device->forward_agent.value_or(false);
  co_return target;
}

// Makes one attempt at one endpoint, inside `parent` when there is one. The endpoint's own `hops`
// are not looked at here; the caller must already have opened them.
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
  // Both bridges take a token from the request's own stop source, so they have to be built before
  // the request is moved into open().
  request.confirm_host_key = host_key_bridge(env.prompts, env.app.events(), executor, request.stop.get_token(),
                                             std::move(subject));
  request.kbi_prompt = kbi_bridge(env.prompts, env.app.events(), executor, request.stop.get_token());
  request.parent = std::move(parent);
  request.allow_weak_crypto = endpoint.allow_weak_crypto;
  request.forward_agent = endpoint.forward_agent;
  request.timeout = env.attempt_limit;
  request.question_limit = env.question_limit;
  const KbiLeftover leftover{env.prompts, bridge::Endpoint{endpoint.host, endpoint.port}};
  auto outcome = co_await ssh::SshConnection::open(std::move(request));
  co_return outcome;
}

boost::asio::awaitable<Result<void>> persist_allow_weak_crypto(InventoryStore& inventory, std::string device_id) {
  // The captured references stay valid because the edit is awaited in this frame. edit_inventory
  // holds the write lock, saves the file and restores the document when saving fails.
  auto done = co_await edit_inventory(inventory, [&device_id,
                                                  &index = inventory.devices](inventory::InventoryDocument& doc) {
    return inventory::set_device_flag_entry(doc, device_id, "allow_weak_crypto", true, index);
  });
  co_return done;
}

// Makes up to three attempts: one as the target stands, a repeat for an interrupted handshake
// behind a jump host, and one with legacy algorithms after consent. `parent` is copied into each,
// since a later attempt may need it again.
boost::asio::awaitable<Result<DeviceConnection>> connect_with_weak_crypto_consent(
    const ConnectEnv& env, const ConnectTarget& target, std::string device_id,
    std::shared_ptr<ssh::SshConnection> parent, std::optional<std::string> hop) {
  const HostKeySubject subject{device_id, std::move(hop)};
  auto first = co_await connect_via_jumps(env, target, parent, subject);
  if (first) co_return DeviceConnection{std::move(*first), target.vendor};
  ssh::SshConnectError error = std::move(first.error());
  // Weak algorithms were already allowed, so there is nothing left to ask for and the error is
  // final.
  if (target.allow_weak_crypto) co_return fail(ssh::display(error));
  // Through a jump host an interrupted handshake is often the tunnel's, not
  // the device's: one more try before asking.
  if (parent && std::holds_alternative<ssh::HandshakeInterrupted>(error)) {
    auto again = co_await connect_via_jumps(env, target, parent, subject);
    if (again) co_return DeviceConnection{std::move(*again), target.vendor};
    // The newer error decides what follows: if the repeat fails for a reason that legacy
    // algorithms cannot cure, that reason is reported and no question is asked.
    error = std::move(again.error());
  }
  auto weak = weak_case(error);
  if (!weak) co_return fail(ssh::display(error));
  log_weak_case(target, error);

  const WeakCryptoPrompt payload{target.host, target.port, device_id, std::move(weak->first), std::move(weak->second)};
  auto verdict = co_await ask_weak_crypto(env, payload);
  if (!verdict) co_return std::unexpected(std::move(verdict.error()));
  switch (*verdict) {
    // An unanswered question is reported with the same text as a connection that timed out.
    case Verdict::timed_out: co_return fail(ssh::display(ssh::Timeout{target.host, target.port}));
    case Verdict::dismissed: co_return fail(std::string(bridge::k_weak_crypto_prompt.dropped));
    case Verdict::declined:
      co_return fail(fmt::format("user declined to allow weak crypto for {}:{}", target.host, target.port));
    case Verdict::remembered:
      // Without an inventory to write to, a remembered consent acts like a plain one.
      if (env.inventory) {
        auto persisted = co_await persist_allow_weak_crypto(*env.inventory, device_id);
        // Failing to save does not undo the consent: the connection goes on, and the flag is
        // simply not stored.
        if (!persisted) {
          VLOG_WARN(k_ssh_target, {{"e", persisted.error().message}, {"device_id", device_id}},
                    "failed to persist allow_weak_crypto");
        }
      }
      break;
    case Verdict::accepted: break;
  }
  // The consent goes into a copy, so the caller's target keeps its strict setting.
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
  // Stays null when there are no hops, and the device is then connected directly.
  std::shared_ptr<ssh::SshConnection> parent;
  for (std::size_t i = 0; i < hops.size(); ++i) {
    const auto& hop = hops[i];
    const auto label = fmt::format("{} ({}:{})", hop.id, hop.host, hop.port);
    auto place = fmt::format("jump host {} of {} for {}", i + 1, hops.size(), device_id);
    // The hop's own id is passed as the device id, so a remembered consent sets the flag on the
    // jump host's entry and not on the final device. `place` reads, for example, "jump host 1 of 2
    // for core1".
    auto reached = co_await connect_with_weak_crypto_consent(env, hop_target(hop), hop.id, parent, std::move(place));
    if (!reached) co_return fail(fmt::format("via jump host {}: {}", label, reached.error().message));
    parent = std::move(reached->connection);
  }
  auto device = co_await connect_with_weak_crypto_consent(env, target, device_id, parent);
  co_return device;
}

namespace {

boost::asio::awaitable<Result<void>> weak_crypto_decision(KernelState& state, WeakCryptoDecisionArgs args) {
  // Host and port are the key under which ask_weak_crypto stored the question, so the page must
  // send back the pair it received in the prompt.
  co_return answer(state.ssh_prompts->weak_crypto, bridge::Endpoint{args.host, args.port},
                   bridge::WeakCryptoVerdict{args.accept, args.remember}, bridge::k_weak_crypto_decision);
}

}  // namespace

void register_weak_crypto_commands(bridge::CommandRegistry& registry) {
  registry.task("weak_crypto_decision", &weak_crypto_decision);
}

}  // namespace velmora::commands
