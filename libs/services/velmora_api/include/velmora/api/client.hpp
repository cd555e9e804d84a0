#pragma once

// The one controller REST API client and the sending of one request.
//
//   auto client = build_api_client();
//   auto endpoint = check_base_url("https://ctl.example/api");
//   auto reply = co_await send_api_request(*client, endpoint->base, "GET", "sites", {}, std::nullopt, NoAuth{});
//
// The client has no proxy, follows no redirects, connects within 10 seconds,
// and trusts the platform's certificates widened by the user's pins; a
// certificate that neither accepts is kept per host in `rejected`.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "velmora/api/auth.hpp"
#include "velmora/api/endpoint.hpp"
#include "velmora/http/client.hpp"
#include "velmora/http/pins.hpp"

namespace velmora::api {

inline constexpr std::string_view k_api_user_agent = "velmora-app/6.5.5";
inline constexpr std::size_t k_max_response_body = 8 * 1024 * 1024;
inline constexpr std::chrono::seconds k_api_request_deadline{60};
inline constexpr std::chrono::seconds k_api_idle_timeout{30};

struct ApiClientOptions {
  // None: the system trust store.
  std::optional<http::TrustAnchors> trust{};
  std::chrono::milliseconds connect_timeout{10000};
  // How long one request may take from sending to the body's end.
  std::chrono::milliseconds request_deadline{k_api_request_deadline};
  // How long a request may wait for its next byte from the server.
  std::chrono::milliseconds idle_timeout{k_api_idle_timeout};
};

class ApiClient {
 public:
  explicit ApiClient(ApiClientOptions options = {});

  const http::Client& http() const noexcept { return *http_; }
  std::chrono::milliseconds request_deadline() const noexcept { return request_deadline_; }
  std::chrono::milliseconds idle_timeout() const noexcept { return idle_timeout_; }

  // Host key → the SHA-256 the user trusted, and → the one last refused.
  std::shared_ptr<http::PinStore> pins = std::make_shared<http::PinStore>();
  std::shared_ptr<http::PinStore> rejected = std::make_shared<http::PinStore>();

 private:
  std::shared_ptr<const http::Client> http_;
  std::chrono::milliseconds request_deadline_;
  std::chrono::milliseconds idle_timeout_;
};

std::shared_ptr<ApiClient> build_api_client(ApiClientOptions options = {});

// Trusts the certificate for the host (letters lower-cased) and forgets the
// one refused there.
void install_cert_pin(ApiClient& client, std::string_view host, const http::Fingerprint& sha256);
std::optional<http::Fingerprint> rejected_cert_for_host(const ApiClient& client, std::string_view host);

using ApiHeaders = std::vector<std::pair<std::string, std::string>>;

struct ApiResponse {
  std::uint16_t status = 0;
  std::string body;
  bool truncated = false;
  ApiHeaders headers;
  friend bool operator==(const ApiResponse&, const ApiResponse&) = default;
};

// What a request got back before its body became text.
struct RawApiReply {
  std::uint16_t status = 0;
  ApiHeaders headers;
  std::string body;
  bool truncated = false;
};

// The outgoing headers in the order given; a name that is not a token or a
// value with a control character other than tab fails with invalid_header.
ApiResult<std::vector<http::Header>> build_request_headers(const std::vector<http::Header>& pairs);
// Sets the auth's header, replacing every header of that name.
ApiResult<void> auth_header_for_scheme(const ResolvedAuth& auth, std::vector<http::Header>& headers);

// Sends `request` to `url` within `deadline` and reads at most 8 MiB of
// body; a body longer than that is cut and marked truncated. A server that
// sends nothing for the client's idle time-out ends it as timed out too.
boost::asio::awaitable<ApiResult<RawApiReply>> api_request_task(const ApiClient& client, http::Request request,
                                                                const http::Url& url,
                                                                std::chrono::milliseconds deadline);

// Joins the path, checks method and headers, sets the auth header and sends
// within the client's deadline (60 seconds) and idle time-out (30 seconds). Credentials (the auth header, a header of a credential's
// name, one named in `secret_headers`) travel only where
// `http::Url::may_carry_credentials` allows.
boost::asio::awaitable<ApiResult<ApiResponse>> send_api_request(
    const ApiClient& client, const http::Url& base, std::string method, std::string path,
    std::vector<http::Header> headers, std::optional<std::string> body, const ResolvedAuth& auth,
    const std::vector<std::string>& secret_headers = {});

}  // namespace velmora::api
