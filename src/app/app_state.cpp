/*
 * Finds a profile's secret reference in the inventory, or hands back the read error; name is taken
 * by value to outlive the suspension.
 */
#include "velmora/app/app_state.hpp"

#include "velmora/auth/commands.hpp"

namespace velmora::app {

boost::asio::awaitable<Result<inventory::SecretRef>> AppState::profile_secret_ref(std::string name) {
  auto file = co_await commands::read_inventory(inventory);
  if (!file) co_return std::unexpected(std::move(file.error()));
  co_return auth::find_profile_secret(*file, name);
}

}  // namespace velmora::app
