/*
 * Carries out commands on a profile's secret, such as finding, storing and testing it, and reports
 * on key files and backends. secret_command_target first picks the reference to work on, so that
 * for an SSH key both enrolling and testing act on its passphrase and not on the key file. Backend
 * errors become plain message text, and the encode functions give JSON, or an empty string when
 * encoding fails.
 */
#include "velmora/auth/commands.hpp"

#include <unordered_set>


#include "velmora/auth/backends/ssh_agent.hpp"
#include "velmora/auth/registry.hpp"
#include "velmora/auth/secret_ref_support.hpp"
#include "velmora/json/writer.hpp"

namespace velmora::auth {
namespace {

std::unexpected<Error> as_error(const SecretError& error) { return fail(error.message()); }

}  // namespace

std::string profile_not_found(std::string_view name) { return "auth profile '" + std::string(name) + "' not found"; }

Result<inventory::SecretRef> find_profile_secret(const inventory::InventoryFile& inventory, std::string_view name) {
  const auto found = inventory.auth.find(std::string(name));
  if (found == inventory.auth.end()) return fail(profile_not_found(name));
  return clone_secret_ref(found->second.secret);
}

// A key whose passphrase is in the keyring gives that keyring reference; a key without a
// passphrase is an error, and any other reference stands for itself.
Result<inventory::SecretRef> secret_command_target(const inventory::SecretRef& profile_secret) {
  if (const auto* key = std::get_if<inventory::secret_ref::SshKey>(&profile_secret.value)) {
    if (!key->passphrase) return fail("this SSH key has no passphrase to set");
    return clone_secret_ref(*key->passphrase);
  }
  return clone_secret_ref(profile_secret);
}

boost::asio::awaitable<Result<void>> enroll_profile_secret(const SecretRegistry& registry,
                                                           inventory::SecretRef profile_secret,
                                                           core::SecretString value) {
  auto target = secret_command_target(profile_secret);
  if (!target) co_return std::unexpected(std::move(target.error()));  // `value` wipes itself
  auto stored = co_await enroll_secret_value(registry, std::move(*target), std::move(value));
  if (!stored) co_return as_error(stored.error());
  co_return Result<void>{};
}

std::string encode_secret_test_result(const SecretTestResult& result) {
  auto text = json::encode_compact(result);
  return text ? std::move(*text) : std::string();
}

boost::asio::awaitable<Result<SecretTestResult>> test_profile_secret(const SecretRegistry& registry,
                                                                     inventory::SecretRef profile_secret) {
  auto target = secret_command_target(profile_secret);
  if (!target) co_return std::unexpected(std::move(target.error()));
  // No value is read from an agent: opening and closing a session is the whole test, and success
  // reports size 0.
  if (std::holds_alternative<inventory::secret_ref::SshAgent>(target->value)) {
    auto session = co_await registry.ssh_agent()->open_session(std::move(*target));
    if (!session) co_return as_error(session.error());
    session->client.close();
    co_return SecretTestResult{0};
  }
  // Forgotten first, so the test reads from the backend and not from the cache; if that fails, the
  // old value does not stay cached.
  registry.cache().forget(*target);
  auto backend = backend_for(registry, *target);
  if (!backend) co_return as_error(backend.error());
  auto value = co_await (*backend)->resolve_value(clone_secret_ref(*target));
  if (!value) co_return as_error(value.error());
  // The size is taken before the value is moved into the cache.
  const SecretTestResult result{value->size()};
  registry.cache().insert(clone_secret_ref(*target), std::move(*value));
  co_return result;
}

boost::asio::awaitable<Result<core::SecretString>> resolve_api_auth_secret(const SecretRegistry& registry,
                                                                           std::optional<inventory::SecretRef> secret) {
  if (!secret) co_return fail("auth scheme needs a secret");
  auto value = co_await resolve_secret(registry, std::move(*secret));
  // The cause is dropped here: the caller gets this fixed text whatever the backend reported.
  if (!value) co_return fail("api auth resolution failed");
  co_return std::move(*value);
}

std::vector<KeyPathVerdict> collect_key_probes(const SecretRegistry& registry, const std::vector<std::string>& paths) {
  std::vector<KeyPathVerdict> verdicts;
  // Holds views into `paths`, which outlives it. For the paths a, b, a the result is two verdicts,
  // a and then b.
  std::unordered_set<std::string_view> seen;
  for (const auto& path : paths) {
    if (!seen.insert(path).second) continue;
    verdicts.push_back(KeyPathVerdict{path, inspect_key_file(registry, path)});
  }
  return verdicts;
}

std::string encode_key_path_verdicts(const std::vector<KeyPathVerdict>& verdicts) {
  return json::encode_compact(verdicts).value_or(std::string());
}

std::string secret_backend_availability(const SecretRegistry& registry) {
  return serialize_backend_availability(snapshot_backend_availability(registry));
}

}  // namespace velmora::auth
