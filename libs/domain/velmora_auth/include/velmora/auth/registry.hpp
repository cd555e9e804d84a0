#pragma once

// The credential registry: the five backends in their fixed order, their
// availability measured once when the registry is built, and the cache of
// resolved values. Built once at set-up and shared read-only; only the cache
// changes afterwards.

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "velmora/auth/availability.hpp"
#include "velmora/auth/cache.hpp"
#include "velmora/auth/secret_backend.hpp"
#include "velmora/auth/secret_error.hpp"
#include "velmora/core/secret_string.hpp"
#include "velmora/inventory/secret_ref.hpp"

namespace velmora::runtime {
class BlockingPool;
}

namespace velmora::auth {

class SshAgentBackend;
class SshKeyBackend;

struct RegistryOptions {
  // Runs the blocking calls (Secret Service, key files); must outlive the
  // registry.
  runtime::BlockingPool* blocking = nullptr;
  // The cache's monotonic clock; steady_clock when empty.
  SecretCache::Clock clock;
  // How long one run of the `op` tool may take before it is killed.
  std::chrono::milliseconds op_time_limit = std::chrono::seconds(60);
  // Folders whose presence shows that 1Password itself is installed.
  std::vector<std::filesystem::path> onepassword_markers = {"/opt/1Password", "/usr/bin/1password"};
};

// Where the `op` tool was found, and what that means for the backend.
struct OpProbe {
  std::optional<std::filesystem::path> op_path;
  BackendAvailability availability;
};

// The start-up probes' results, from which a registry is assembled.
struct ProbeResults {
  BackendAvailability keyring;
  OpProbe op;
  BackendAvailability ssh_agent;
};

class SecretRegistry {
 public:
  SecretRegistry(ProbeResults probes, RegistryOptions options);

  // ssh_agent, ssh_key, op, keyring, env.
  const std::vector<std::shared_ptr<SecretBackend>>& backends() const noexcept { return backends_; }
  const std::shared_ptr<SshAgentBackend>& ssh_agent() const noexcept { return ssh_agent_; }
  const std::shared_ptr<SshKeyBackend>& ssh_key() const noexcept { return ssh_key_; }
  // Exactly the five backend names.
  const AvailabilityMap& availability() const noexcept { return availability_; }
  SecretCache& cache() const noexcept { return *cache_; }
  runtime::BlockingPool& blocking() const noexcept { return *blocking_; }

 private:
  std::vector<std::shared_ptr<SecretBackend>> backends_;
  std::shared_ptr<SshAgentBackend> ssh_agent_;
  std::shared_ptr<SshKeyBackend> ssh_key_;
  AvailabilityMap availability_;
  std::shared_ptr<SecretCache> cache_;
  runtime::BlockingPool* blocking_;
};

// Probes the Secret Service, looks for `op` on PATH and checks the agent
// socket, one after the other on the calling thread. Never fails: a probe
// that fails gives needs_install with its hint.
std::shared_ptr<SecretRegistry> build_secret_registry(RegistryOptions options);

AvailabilityMap snapshot_backend_availability(const SecretRegistry& registry);

// The first backend, in registry order, that handles the reference.
SecretResult<SecretBackend*> backend_for(const SecretRegistry& registry, const inventory::SecretRef& ref);

// Whether `passphrase` may name an SSH key's passphrase (keyring, op, env).
SecretResult<void> check_passphrase_ref(const inventory::SecretRef& passphrase);

// The value a reference names: from the cache, else from its backend (and
// then cached). The only way the program reads a secret.
boost::asio::awaitable<SecretResult<core::SecretString>> resolve_secret(const SecretRegistry& registry,
                                                                        inventory::SecretRef ref);

// Stores a new value through the reference's backend; on success the cached
// value is forgotten. The value is wiped on every path.
boost::asio::awaitable<SecretResult<void>> enroll_secret_value(const SecretRegistry& registry, inventory::SecretRef ref,
                                                               core::SecretString value);

inline constexpr std::chrono::seconds k_cache_sweep_period{10};

// Evicts expired cache entries every `period`, the first time at once.
// Never returns; runs until its task is destroyed.
boost::asio::awaitable<void> sweep_secret_cache(std::shared_ptr<SecretRegistry> registry,
                                                std::chrono::steady_clock::duration period = k_cache_sweep_period);

}  // namespace velmora::auth
