#pragma once

// The bodies of the secret commands, keyed on the SecretRef of a profile:
// the command layer finds the profile by name and hands its `secret` in.
// No result ever carries a secret value; failures are the SecretError text.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "velmora/auth/backends/ssh_key.hpp"
#include "velmora/core/error.hpp"
#include "velmora/core/secret_string.hpp"
#include "velmora/inventory/inventory_file.hpp"
#include "velmora/inventory/secret_ref.hpp"
#include "velmora/json/fields.hpp"

namespace velmora::auth {

class SecretRegistry;

// "auth profile '<name>' not found", the name exactly as given.
std::string profile_not_found(std::string_view name);

// The `secret` of the auth profile named `name` (an exact, case-sensitive
// match), as a copy of its own.
Result<inventory::SecretRef> find_profile_secret(const inventory::InventoryFile& inventory, std::string_view name);

// The reference a profile's secret commands act on: the passphrase
// reference of an ssh_key secret (the key file itself is never the target),
// otherwise the secret itself.
Result<inventory::SecretRef> secret_command_target(const inventory::SecretRef& profile_secret);

// enroll_secret: stores `value` under the profile's reference.
boost::asio::awaitable<Result<void>> enroll_profile_secret(const SecretRegistry& registry,
                                                           inventory::SecretRef profile_secret,
                                                           core::SecretString value);

struct SecretTestResult {
  std::uint64_t length = 0;  // bytes of the resolved value; 0 for an agent key
  friend bool operator==(const SecretTestResult&, const SecretTestResult&) = default;

  static constexpr json::RecordInfo record{.name = "SecretTestResult"};
  static constexpr auto fields() { return std::tuple{json::required("length", &SecretTestResult::length)}; }
};
std::string encode_secret_test_result(const SecretTestResult& result);  // {"length":N}

// test_secret_resolve: always reaches the backend (the cached value is
// forgotten first) and caches what it read; an agent reference only opens
// and closes an agent session.
boost::asio::awaitable<Result<SecretTestResult>> test_profile_secret(const SecretRegistry& registry,
                                                                     inventory::SecretRef profile_secret);

// The secret of an API session for the agent's API calls; the cause of a
// failure is not passed on.
boost::asio::awaitable<Result<core::SecretString>> resolve_api_auth_secret(const SecretRegistry& registry,
                                                                           std::optional<inventory::SecretRef> secret);

struct KeyPathVerdict {
  std::string path;  // as given
  SshKeyStatus verdict;

  static constexpr json::RecordInfo record{.name = "KeyPathVerdict"};
  static constexpr auto fields() {
    return std::tuple{json::required("path", &KeyPathVerdict::path),
                      json::required("verdict", &KeyPathVerdict::verdict)};
  }
  friend bool operator==(const KeyPathVerdict&, const KeyPathVerdict&) = default;
};

// probe_ssh_keys: each distinct path once, in order of first appearance.
// Blocking (reads the files).
std::vector<KeyPathVerdict> collect_key_probes(const SecretRegistry& registry, const std::vector<std::string>& paths);
std::string encode_key_path_verdicts(const std::vector<KeyPathVerdict>& verdicts);

// secret_backend_availability: the availability measured at start-up.
std::string secret_backend_availability(const SecretRegistry& registry);

}  // namespace velmora::auth
