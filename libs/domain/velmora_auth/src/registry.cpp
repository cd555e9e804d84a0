/*
 * Ties the secret backends together: build_secret_registry probes what the machine offers, and the
 * registry it returns holds the backends, their availability and the cache. resolve_secret asks
 * the cache, then the first backend that handles the reference, and caches what it gets;
 * enroll_secret_value stores through a backend and then drops the cached value. These two
 * coroutines take the registry by reference, so it must outlive them, whereas sweep_secret_cache
 * shares ownership of it.
 */
#include "velmora/auth/registry.hpp"

#include <cstdlib>
#include <stdexcept>
#include <utility>

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "velmora/auth/backends/env.hpp"
#include "velmora/auth/backends/keyring.hpp"
#include "velmora/auth/backends/op.hpp"
#include "velmora/auth/backends/ssh_agent.hpp"
#include "velmora/auth/backends/ssh_key.hpp"
#include "velmora/auth/secret_ref_support.hpp"
#include "velmora/core/log.hpp"

namespace velmora::auth {
namespace {

constexpr std::string_view k_log_target = "velmora_auth::registry";

namespace sr = inventory::secret_ref;

// The list holds the shared agent and key-file objects through these, so
// that the list and the typed handles reach the same object.
template <class Backend>
class Forwarding final : public SecretBackend {
 public:
  explicit Forwarding(std::shared_ptr<Backend> target) : target_(std::move(target)) {}
  std::string_view name() const noexcept override { return target_->name(); }
  boost::asio::awaitable<SecretResult<core::SecretString>> resolve_value(inventory::SecretRef ref) override {
    return target_->resolve_value(std::move(ref));
  }
  boost::asio::awaitable<SecretResult<void>> enroll(inventory::SecretRef ref, core::SecretString value) override {
    return target_->enroll(std::move(ref), std::move(value));
  }

 private:
  std::shared_ptr<Backend> target_;
};

std::string_view status_word(const BackendAvailability& availability) {
  return availability.is_ready() ? "ready" : "needs_install";
}

}  // namespace

SecretRegistry::SecretRegistry(ProbeResults probes, RegistryOptions options)
    : ssh_agent_(std::make_shared<SshAgentBackend>(probes.ssh_agent)),
      ssh_key_(std::make_shared<SshKeyBackend>()),
      cache_(std::make_shared<SecretCache>(SecretCache::k_lifetime, std::move(options.clock))),
      blocking_(options.blocking) {
  // Checked before the keyring backend below is built from the dereferenced pointer.
  if (blocking_ == nullptr) throw std::invalid_argument("a secret registry needs a blocking pool");
  // The availability map copies from the probes, so it is filled before probes.op and
  // probes.keyring are moved into their backends.
  availability_.emplace("keyring", probes.keyring);
  availability_.emplace("env", BackendAvailability::ready());
  availability_.emplace("op", probes.op.availability);
  availability_.emplace("ssh_agent", probes.ssh_agent);
  availability_.emplace("ssh_key", BackendAvailability::ready());

  // Order matters wherever more than one backend handles a reference: backend_for takes the first.
  backends_.push_back(std::make_shared<Forwarding<SshAgentBackend>>(ssh_agent_));
  backends_.push_back(std::make_shared<Forwarding<SshKeyBackend>>(ssh_key_));
  backends_.push_back(std::make_shared<OpBackend>(std::move(probes.op), options.op_time_limit));
  backends_.push_back(std::make_shared<KeyringBackend>(std::move(probes.keyring), *blocking_));
  backends_.push_back(std::make_shared<EnvBackend>());
}

std::shared_ptr<SecretRegistry> build_secret_registry(RegistryOptions options) {
  ProbeResults probes;
  probes.keyring = probe_keyring();
  const char* path = std::getenv("PATH");
  // An unset PATH is passed as no value, distinct from an empty one. The markers are read here,
  // before options is moved into the registry.
  probes.op = find_op_cli(path ? std::optional<std::string_view>(path) : std::nullopt, options.onepassword_markers);
  probes.ssh_agent = probe_openssh_agent();
  VLOG_DEBUG(k_log_target, "credential backends: keyring {}, op {}, ssh_agent {}", status_word(probes.keyring),
             status_word(probes.op.availability), status_word(probes.ssh_agent));
  return std::make_shared<SecretRegistry>(std::move(probes), std::move(options));
}

AvailabilityMap snapshot_backend_availability(const SecretRegistry& registry) { return registry.availability(); }

// The pointer belongs to the registry and must not be used after it is gone. A reference that no
// backend handles is named in the error by secret_ref_debug.
SecretResult<SecretBackend*> backend_for(const SecretRegistry& registry, const inventory::SecretRef& ref) {
  for (const auto& backend : registry.backends()) {
    if (backend->handles(ref)) return backend.get();
  }
  return std::unexpected(SecretError::resolve_failed("no backend supports " + secret_ref_debug(ref)));
}

// Only keyring, op and env references pass. The type is tested at compile time, so a kind added to
// the variant later lands in the final branch and is refused until it is listed.
SecretResult<void> check_passphrase_ref(const inventory::SecretRef& passphrase) {
  return std::visit(
      [](const auto& v) -> SecretResult<void> {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, sr::Keyring> || std::is_same_v<T, sr::Op> || std::is_same_v<T, sr::Env>) {
          return {};
        } else if constexpr (std::is_same_v<T, sr::Prompt>) {
          return std::unexpected(SecretError::resolve_failed(
              "an SSH key passphrase cannot use the interactive `prompt` backend; use keyring, op, "
              "or env"));
        } else {
          return std::unexpected(
              SecretError::resolve_failed("an SSH key passphrase must come from a keyring, op, or env backend"));
        }
      },
      passphrase.value);
}

boost::asio::awaitable<SecretResult<core::SecretString>> resolve_secret(const SecretRegistry& registry,
                                                                        inventory::SecretRef ref) {
  if (auto cached = registry.cache().get(ref)) co_return std::move(*cached);
  auto backend = backend_for(registry, ref);
  if (!backend) co_return std::unexpected(std::move(backend.error()));
  auto value = co_await (*backend)->resolve_value(clone_secret_ref(ref));
  // Failures are not cached, so the next call asks the backend again.
  if (!value) co_return std::unexpected(std::move(value.error()));
  // The cache gets a clone, so the caller can move or drop its own value without touching the
  // cached one.
  registry.cache().insert(clone_secret_ref(ref), value->clone());
  co_return std::move(*value);
}

boost::asio::awaitable<SecretResult<void>> enroll_secret_value(const SecretRegistry& registry, inventory::SecretRef ref,
                                                               core::SecretString value) {
  auto backend = backend_for(registry, ref);
  if (!backend) co_return std::unexpected(std::move(backend.error()));  // `value` wipes itself
  auto stored = co_await (*backend)->enroll(clone_secret_ref(ref), std::move(value));
  if (!stored) co_return std::unexpected(std::move(stored.error()));
  // Done only after a successful store: the next resolve then reads the new value, while a failed
  // store leaves the cached one in place.
  registry.cache().forget(ref);
  co_return SecretResult<void>{};
}

boost::asio::awaitable<void> sweep_secret_cache(std::shared_ptr<SecretRegistry> registry,
                                                std::chrono::steady_clock::duration period) {
  boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor);
  // The first sweep is due at once. Deadlines grow from the previous deadline, not from the time
  // of waking, so with a 60 s period sweeps are due at 0, 60 and 120 s however long each one
  // takes.
  auto next = std::chrono::steady_clock::now();
  for (;;) {
    timer.expires_at(next);
    // The loop has no exit of its own: with use_awaitable a cancelled wait throws, which ends the
    // coroutine and lets go of the registry.
    co_await timer.async_wait(boost::asio::use_awaitable);
    registry->cache().evict_expired();
    next += period;
  }
}

}  // namespace velmora::auth
