/*
 * Serves four commands about login secrets and key files, as coroutines that
 * register_secret_commands puts in the command registry under their public names. Enrolling and
 * testing a secret both start from a profile name: profile_secret_ref reads the inventory and
 * finds the secret's reference, and the auth functions then work on it with the registry held in
 * SecretsState. The other two need no profile and parse JSON text from the auth functions into the
 * reply.
 */
#include "velmora/commands/inventory/secret_commands.hpp"

#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "velmora/auth/commands.hpp"
#include "velmora/commands/kernel/secrets_state.hpp"
#include "velmora/core/secret_string.hpp"
#include "velmora/runtime/blocking_pool.hpp"

namespace velmora::commands {

boost::asio::awaitable<Result<inventory::SecretRef>> profile_secret_ref(InventoryStore& inventory, std::string name) {
  auto file = co_await read_inventory(inventory);
  if (!file) co_return std::unexpected(std::move(file.error()));
  co_return auth::find_profile_secret(*file, name);
}

namespace {

boost::asio::awaitable<Result<void>> enroll_secret(SecretsState& secrets, InventoryStore& inventory,
                                                   std::string profile_name, core::SecretString secret) {
  auto profile = co_await profile_secret_ref(inventory, std::move(profile_name));
  if (!profile) co_return std::unexpected(std::move(profile.error()));
  auto stored = co_await auth::enroll_profile_secret(secrets.secret_registry(), std::move(*profile), std::move(secret));
  co_return stored;
}

boost::asio::awaitable<Result<auth::SecretTestResult>> test_secret_resolve(SecretsState& secrets,
                                                                           InventoryStore& inventory,
                                                                           std::string profile_name) {
  auto profile = co_await profile_secret_ref(inventory, std::move(profile_name));
  if (!profile) co_return std::unexpected(std::move(profile.error()));
  auto tested = co_await auth::test_profile_secret(secrets.secret_registry(), std::move(*profile));
  co_return tested;
}

boost::asio::awaitable<Result<nlohmann::json>> secret_backend_availability(SecretsState& secrets) {
  co_return nlohmann::json::parse(auth::secret_backend_availability(secrets.secret_registry()));
}

boost::asio::awaitable<Result<nlohmann::json>> probe_ssh_keys(SecretsState& secrets, std::vector<std::string> paths) {
  const auth::SecretRegistry& registry = secrets.secret_registry();
  // The key files are read on the blocking pool.
  auto probe = [&registry, paths = std::move(paths)] {
    return auth::encode_key_path_verdicts(auth::collect_key_probes(registry, paths));
  };
  auto verdicts = co_await registry.blocking().spawn_blocking(std::move(probe));
  co_return nlohmann::json::parse(verdicts);
}

}  // namespace

void register_secret_commands(bridge::CommandRegistry& commands) {
  // Each name has a row in inventory_command_rows whose parameters stand in the order of the
  // function's own, so a change here needs the same change there.
  commands.task("enroll_secret", &enroll_secret);
  commands.task("test_secret_resolve", &test_secret_resolve);
  commands.task("secret_backend_availability", &secret_backend_availability);
  commands.task("probe_ssh_keys", &probe_ssh_keys);
}

}  // namespace velmora::commands
