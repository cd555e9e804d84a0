#pragma once

// The one cloud client of a run: every request for the signed-in account goes
// through send_authorized, which presents the stored access token, and on a
// 401 renews the token pair at most once per stale token (single flight,
// under the refresh lock) and repeats the request once.
//
//   auto client = default_client("https://api.velmora.app", strict_tls, runtime.blocking_pool());
//   CloudResult<MeResponse> me = co_await (*client)->me();
//   if (!me) show(format_cloud_error(me.error()));

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "velmora/cloud_client/error.hpp"
#include "velmora/cloud_client/records.hpp"
#include "velmora/cloud_client/tls.hpp"
#include "velmora/cloud_client/tokens.hpp"
#include "velmora/http/client.hpp"
#include "velmora/llm/cloud_client.hpp"
#include "velmora/runtime/async_mutex.hpp"

namespace velmora::cloud_client {

inline constexpr std::string_view k_production_api_origin = "https://api.velmora.app";
inline constexpr std::string_view k_production_web_origin = "https://velmora.app";

struct CloudClientTimes {
  std::chrono::milliseconds request_timeout{30000};  // account requests and the refresh
  // A model proxy stream that sends nothing for this long ends.
  std::chrono::milliseconds stream_idle_timeout{90000};
};

class CloudClient final : public llm::CloudClient {
 public:
  // `base_url`: the API origin without a trailing slash; request paths follow it.
  CloudClient(std::string base_url, std::shared_ptr<const http::Client> web, std::shared_ptr<TokenStore> tokens,
              CloudClientTimes times = {});

  const std::string& base_url() const { return base_url_; }
  TokenStore& tokens() { return *tokens_; }

  // A 2xx reply with its body unread, or the error. `body` is JSON text.
  boost::asio::awaitable<CloudResult<http::Response>> send_authorized(
      std::string method, std::string path, std::optional<std::string> body,
      std::optional<std::chrono::milliseconds> timeout, std::optional<std::chrono::milliseconds> idle = std::nullopt);

  boost::asio::awaitable<CloudResult<MeResponse>> me();
  boost::asio::awaitable<CloudResult<void>> accept_terms(std::string version);
  // Signs out at the service when signed in (a failure there is only logged)
  // and clears the stored pair, after any renewal in flight has finished.
  boost::asio::awaitable<CloudResult<void>> signout();

  boost::asio::awaitable<llm::CloudStreamResult> stream_cloud_messages(std::string body) override;
  boost::asio::awaitable<llm::CloudStreamResult> stream_cloud_responses(std::string body) override;

 private:
  boost::asio::awaitable<CloudResult<http::Response>> send_once(const core::SecretString& access,
                                                                const std::string& method, const std::string& path,
                                                                const std::optional<std::string>& body,
                                                                std::optional<std::chrono::milliseconds> timeout,
                                                                std::optional<std::chrono::milliseconds> idle);
  boost::asio::awaitable<CloudResult<http::Response>> check_cloud_status(http::Response reply);
  boost::asio::awaitable<CloudResult<void>> refresh_tokens(const core::SecretString& refresh_token);
  boost::asio::awaitable<llm::CloudStreamResult> stream(std::string path, std::string body);

  std::string base_url_;
  std::shared_ptr<const http::Client> web_;
  std::shared_ptr<TokenStore> tokens_;
  CloudClientTimes times_;
  runtime::AsyncMutex refresh_lock_;
};

// The client of a run: a KeyringTokenStore for the device user name and the
// HTTP client of build_cloud_http_client. Fails only when that client
// cannot be built.
Result<std::shared_ptr<CloudClient>> default_client(std::string base_url, bool strict_tls,
                                                    runtime::BlockingPool& blocking, const TrustPaths& paths = {});

// 64 lower-case hexadecimal digits from 32 bytes of the OS random source.
std::string new_signin_state();

}  // namespace velmora::cloud_client
