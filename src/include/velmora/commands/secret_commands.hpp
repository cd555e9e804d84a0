#pragma once

// The secret commands: enroll_secret, test_secret_resolve,
// secret_backend_availability and probe_ssh_keys, registered for the
// application state type that holds the credential registry and the
// inventory:
//
//   register_secret_commands<AppState>(registry);
//
// The state provides the registry, and the profile lookup that reads a
// profile's `secret` under the inventory's read lock (releasing it before it
// returns): the inventory's error text while it could not be loaded, else
// auth::find_profile_secret on the loaded inventory.

#include <concepts>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include "velmora/app/dispatcher.hpp"
#include "velmora/app/state_registry.hpp"
#include "velmora/auth/commands.hpp"
#include "velmora/auth/registry.hpp"
#include "velmora/core/error.hpp"
#include "velmora/core/secret_string.hpp"
#include "velmora/inventory/secret_ref.hpp"
#include "velmora/runtime/blocking_pool.hpp"

namespace velmora::commands {

template <class S>
concept SecretCommandState = app::ManagedState<S> && requires(S& state, std::string name) {
  { std::as_const(state).secret_registry() } -> std::convertible_to<const auth::SecretRegistry&>;
  { state.profile_secret_ref(std::move(name)) } -> std::same_as<boost::asio::awaitable<Result<inventory::SecretRef>>>;
};

template <SecretCommandState State>
void register_secret_commands(app::CommandRegistry& commands) {
  commands.task("enroll_secret",
                [](State& state, std::string profile_name, std::string value) -> boost::asio::awaitable<Result<void>> {
                  // From here on the value lives only in the wiping type.
                  core::SecretString secret(std::move(value));
                  auto profile = co_await state.profile_secret_ref(std::move(profile_name));
                  if (!profile) co_return std::unexpected(std::move(profile.error()));
                  auto stored = co_await auth::enroll_profile_secret(std::as_const(state).secret_registry(),
                                                                     std::move(*profile), std::move(secret));
                  co_return stored;
                });

  commands.task("test_secret_resolve",
                [](State& state, std::string profile_name) -> boost::asio::awaitable<Result<nlohmann::json>> {
                  auto profile = co_await state.profile_secret_ref(std::move(profile_name));
                  if (!profile) co_return std::unexpected(std::move(profile.error()));
                  auto tested =
                      co_await auth::test_profile_secret(std::as_const(state).secret_registry(), std::move(*profile));
                  if (!tested) co_return std::unexpected(std::move(tested.error()));
                  co_return nlohmann::json::parse(auth::encode_secret_test_result(*tested));
                });

  commands.task("secret_backend_availability",
                [](State& state) -> boost::asio::awaitable<Result<nlohmann::json>> {
                  co_return nlohmann::json::parse(
                      auth::secret_backend_availability(std::as_const(state).secret_registry()));
                });

  commands.task("probe_ssh_keys",
                [](State& state, std::vector<std::string> paths) -> boost::asio::awaitable<Result<nlohmann::json>> {
                  const auth::SecretRegistry& registry = std::as_const(state).secret_registry();
                  // The key files are read on the blocking pool.
                  auto probe = [&registry, paths = std::move(paths)] {
                    return auth::encode_key_path_verdicts(auth::collect_key_probes(registry, paths));
                  };
                  auto verdicts = co_await registry.blocking().spawn_blocking(std::move(probe));
                  co_return nlohmann::json::parse(verdicts);
                });
}

}  // namespace velmora::commands
