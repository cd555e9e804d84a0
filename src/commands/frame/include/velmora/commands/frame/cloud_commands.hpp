#pragma once

// The cloud account commands (cloud_me, cloud_accept_terms, cloud_signout,
// cloud_signin_start, cloud_signin_cancel, cloud_web_base_url) and the
// browser sign-in's deep-link callback.

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "velmora/bridge/app_handle.hpp"
#include "velmora/bridge/dispatcher.hpp"
#include "velmora/cloud_client/client.hpp"
#include "velmora/commands/frame/second_instance.hpp"
#include "velmora/runtime/async_mutex.hpp"

namespace velmora::commands {

// The cloud account's managed state: the client of the run and the state of
// the sign-in in progress (at most one).
struct CloudState {
  static constexpr std::string_view state_name = "CloudState";

  explicit CloudState(std::shared_ptr<cloud_client::CloudClient> client,
                      std::string signin_origin = std::string(cloud_client::k_production_api_origin))
      : client(std::move(client)), signin_origin(std::move(signin_origin)) {}

  std::shared_ptr<cloud_client::CloudClient> client;
  // The sign-in page is the origin, "/auth/desktop?state=" and the state.
  std::string signin_origin;
  runtime::AsyncMutex pending_lock;
  std::optional<std::string> pending_signin;  // under pending_lock
};

void register_cloud_commands(bridge::CommandRegistry& registry);

// The decoded value of the first query pair whose decoded key is `key`
// (form encoding: percent escapes, "+" for a space); none without one.
std::optional<std::string> url_query_param(std::string_view url, std::string_view key);

// Completes a pending sign-in from its callback link; the outcome reaches the
// page only as "cloud:signin-success" or "cloud:signin-error".
boost::asio::awaitable<void> handle_signin_deep_link(bridge::AppHandle app, std::string url);

// Listens to "deep-link://new-url" and handles each URL in a task of its own.
void install_signin_listener(bridge::AppHandle app, boost::asio::any_io_executor runtime);

}  // namespace velmora::commands
