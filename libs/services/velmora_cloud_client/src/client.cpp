/*
 * Sends the signed-in account's requests and keeps its token pair usable. The account calls and
 * both model streams go through send_authorized, which loads the pair, sends once and, on a 401,
 * renews under refresh_lock_ and sends again. The token store is the shared state: refresh_tokens
 * saves the new pair there, and the retry loads it from there. Sign-out takes the same lock before
 * clearing, so a renewal and a sign-out cannot interleave. Replies outside 2xx become a
 * CloudError, which the streams flatten to display text.
 */
#include "velmora/cloud_client/client.hpp"

#include <openssl/crypto.h>
#include <sys/random.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include <nlohmann/json.hpp>

#include "velmora/core/log.hpp"
#include "velmora/core/utf8.hpp"

namespace velmora::cloud_client {
namespace {

namespace asio = boost::asio;
using std::chrono::milliseconds;

constexpr std::string_view k_log_target = "velmora_cloud_client::client";

// Overwrites the bytes before clearing, because clear() alone only resets the length and may leave
// the old text in memory. OPENSSL_cleanse is used since a plain memset before a clear could be
// optimised away.
void wipe(std::string& text) noexcept {
  if (!text.empty()) OPENSSL_cleanse(text.data(), text.size());
  text.clear();
}

bool success(int status) { return status >= 200 && status <= 299; }

CloudError error_of(CloudError::Kind kind) { return CloudError::of(kind); }

// A model proxy reply body for the stream decoders.
class ReplySource final : public llm::ByteSource {
 public:
  // Takes over the reply, so the body can still be read after the call that opened the stream has
  // returned.
  explicit ReplySource(http::Response reply) : reply_(std::move(reply)) {}
  asio::awaitable<std::expected<std::optional<std::string>, std::string>> next_chunk() override {
    auto chunk = co_await reply_.next_chunk();
    if (!chunk) co_return std::unexpected(chunk.error().message);
    co_return std::move(*chunk);
  }

 private:
  http::Response reply_;
};

}  // namespace

CloudClient::CloudClient(std::string base_url, std::shared_ptr<const http::Client> web,
                         std::shared_ptr<TokenStore> tokens, CloudClientTimes times)
    : base_url_(std::move(base_url)), web_(std::move(web)), tokens_(std::move(tokens)), times_(times) {}

// Builds a fresh request from const arguments on each call, so send_authorized can send the same
// body twice. A reply of any status counts as success here, a 401 included; only a transport
// failure is an error.
asio::awaitable<CloudResult<http::Response>> CloudClient::send_once(
    const core::SecretString& access, const std::string& method, const std::string& path,
    const std::optional<std::string>& body, std::optional<milliseconds> timeout, std::optional<milliseconds> idle) {
  http::Request request;
  request.method = method;
  request.url = base_url_ + path;
  request.headers.push_back({"User-Agent", std::string(k_user_agent)});
  request.bearer = access.clone();
  request.total_timeout = timeout;
  request.idle_timeout = idle;
  if (body) {
    request.headers.push_back({"Content-Type", "application/json"});
    request.body = *body;
  }
  // Quoted in errors; a user name or password in it is not.
  const std::string url = http::without_userinfo(std::get<std::string>(request.url));
  auto reply = co_await web_->send(std::move(request));
  if (!reply) co_return std::unexpected(CloudError::transport(reply.error(), url));
  co_return std::move(*reply);
}

// Passes a 2xx reply on with its body unread. Otherwise the body is read for the error, and if
// that read fails an empty text is used, so the status still reaches the caller.
asio::awaitable<CloudResult<http::Response>> CloudClient::check_cloud_status(http::Response reply) {
  if (success(reply.status())) co_return std::move(reply);
  auto text = co_await reply.read_all();
  std::string body = text ? core::decode_utf8_lossy(*text) : std::string();
  co_return std::unexpected(parse_cloud_error(static_cast<std::uint16_t>(reply.status()), std::move(body)));
}

// Called with refresh_lock_ held, so two renewals never present the same refresh token at once. A
// 2xx saves the new pair, 401 or 403 clears the stored one, and any other status keeps it, so a
// 503 does not sign the user out.
asio::awaitable<CloudResult<void>> CloudClient::refresh_tokens(const core::SecretString& refresh_token) {
  http::Request request;
  request.method = "POST";
  request.url = base_url_ + "/auth/refresh";
  request.headers.push_back({"User-Agent", std::string(k_user_agent)});
  request.headers.push_back({"Content-Type", "application/json"});
  request.total_timeout = times_.request_timeout;
  // dump() adds the quotes and escapes the token, which makes the concatenation below valid JSON.
  std::string quoted = nlohmann::json(refresh_token.expose()).dump();
  request.body = "{\"refresh_token\":" + quoted + "}";
  wipe(quoted);
  // Quoted in errors; a user name or password in it is not.
  const std::string url = http::without_userinfo(std::get<std::string>(request.url));
  auto reply = co_await web_->send(std::move(request));
  if (!reply) co_return std::unexpected(CloudError::transport(reply.error(), url));
  const int status = reply->status();
  if (status == 401 || status == 403) {
    reply->close();
    auto cleared = co_await tokens_->clear();
    if (!cleared) co_return std::unexpected(cleared.error());
    VLOG_WARN(k_log_target, {{"status", status}}, "refresh rejected; cleared local tokens");
    co_return std::unexpected(error_of(CloudError::Kind::auth_expired));
  }
  // Read before the status is examined because both outcomes use it: a failed read is an error
  // after a 2xx, but only means an empty body otherwise.
  auto text = co_await reply->read_all();
  if (success(status)) {
    if (!text) co_return std::unexpected(CloudError::body_read(text.error().message, url));
    auto pair = read_refresh_response(*text);
    wipe(*text);
    if (!pair) co_return std::unexpected(CloudError::body_decode(pair.error().message, url));
    CloudTokens renewed{std::move(pair->access_token), std::move(pair->refresh_token)};
    // Must finish before returning success, since send_authorized takes the renewed token from the
    // store and not from this call.
    auto saved = co_await tokens_->save(std::move(renewed));
    if (!saved) co_return std::unexpected(saved.error());
    co_return CloudResult<void>{};
  }
  VLOG_WARN(k_log_target, {{"status", status}}, "refresh failed transiently; keeping tokens");
  std::string body = text ? core::decode_utf8_lossy(*text) : std::string();
  co_return std::unexpected(parse_cloud_error(static_cast<std::uint16_t>(status), std::move(body)));
}

asio::awaitable<CloudResult<http::Response>> CloudClient::send_authorized(std::string method, std::string path,
                                                                          std::optional<std::string> body,
                                                                          std::optional<milliseconds> timeout,
                                                                          std::optional<milliseconds> idle) {
  // Wipes the body on every exit, early returns included. It is tied to the whole coroutine
  // because the retry needs the body again.
  struct WipeBody {
    std::optional<std::string>& body;
    ~WipeBody() {
      if (body) wipe(*body);
    }
  } wipe_body{body};

  auto loaded = co_await tokens_->load();
  if (!loaded) co_return std::unexpected(loaded.error());
  if (!*loaded) co_return std::unexpected(error_of(CloudError::Kind::not_signed_in));
  // Kept as the token this request really used, to be compared with the stored one after a 401.
  const core::SecretString presented = (*loaded)->access_token.clone();
  loaded->reset();

  auto first = co_await send_once(presented, method, path, body, timeout, idle);
  if (!first) co_return std::unexpected(first.error());
  // Only a 401 leads to a renewal; a 403, for example, goes straight to the error parser.
  if (first->status() != 401) co_return co_await check_cloud_status(std::move(*first));
  VLOG_DEBUG(k_log_target, {{"path", path}}, "got 401 \u2014 attempting refresh-and-retry");
  first->close();

  {
    auto held = co_await refresh_lock_.lock();
    // The pair is loaded again under the lock because it may have changed during the wait. If it
    // is gone, the result is auth_expired and not not_signed_in, since this request did start with
    // a token.
    auto again = co_await tokens_->load();
    if (!again) co_return std::unexpected(again.error());
    if (!*again) co_return std::unexpected(error_of(CloudError::Kind::auth_expired));
    // Say two requests send token A and both get a 401. The first renews to B; the second then
    // takes the lock, finds B instead of A, and skips the refresh.
    if ((*again)->access_token.expose() != presented.expose()) {
      VLOG_DEBUG(k_log_target, "token already rotated by a concurrent flight; skipping refresh");
    } else {
      auto refreshed = co_await refresh_tokens((*again)->refresh_token);
      if (!refreshed) co_return std::unexpected(refreshed.error());
    }
  }

  // Serves both branches above, whether the pair was renewed here or by another request. The lock
  // is already released, so the retry does not hold up others.
  auto current = co_await tokens_->load();
  if (!current) co_return std::unexpected(current.error());
  if (!*current) co_return std::unexpected(error_of(CloudError::Kind::auth_expired));
  const core::SecretString renewed = (*current)->access_token.clone();
  current->reset();

  auto second = co_await send_once(renewed, method, path, body, timeout, idle);
  if (!second) co_return std::unexpected(second.error());
  // A second 401 means the current token is refused too, so the pair is dropped and there is no
  // third attempt.
  if (second->status() == 401) {
    second->close();
    auto cleared = co_await tokens_->clear();
    if (!cleared) co_return std::unexpected(cleared.error());
    co_return std::unexpected(error_of(CloudError::Kind::auth_expired));
  }
  co_return co_await check_cloud_status(std::move(*second));
}

asio::awaitable<CloudResult<MeResponse>> CloudClient::me() {
  auto reply = co_await send_authorized("GET", "/me", std::nullopt, times_.request_timeout);
  if (!reply) co_return std::unexpected(reply.error());
  const std::string url = base_url_ + "/me";
  auto text = co_await reply->read_all();
  if (!text) co_return std::unexpected(CloudError::body_read(text.error().message, url));
  auto me = read_me_response(*text);
  if (!me) co_return std::unexpected(CloudError::body_decode(me.error().message, url));
  co_return std::move(*me);
}

// A 2xx status alone counts as acceptance; the reply's body is not read.
asio::awaitable<CloudResult<void>> CloudClient::accept_terms(std::string version) {
  std::string body = nlohmann::json{{"version", std::move(version)}}.dump();
  auto reply = co_await send_authorized("POST", "/account/accept-terms", std::move(body), times_.request_timeout);
  if (!reply) co_return std::unexpected(reply.error());
  co_return CloudResult<void>{};
}

asio::awaitable<CloudResult<void>> CloudClient::signout() {
  auto loaded = co_await tokens_->load();
  if (!loaded) co_return std::unexpected(loaded.error());
  // Without a stored pair the remote call is skipped, but the clear below still runs.
  if (*loaded) {
    loaded->reset();
    auto remote = co_await send_authorized("POST", "/auth/signout", std::nullopt, times_.request_timeout);
    if (!remote) {
      VLOG_WARN(k_log_target, {{"error", format_cloud_error(remote.error())}},
                "remote signout failed; clearing local tokens anyway");
    }
  }
  // A renewal in flight finishes before the pair goes, so it cannot store a
  // new pair after the sign-out.
  auto held = co_await refresh_lock_.lock();
  auto cleared = co_await tokens_->clear();
  if (!cleared) co_return std::unexpected(cleared.error());
  co_return CloudResult<void>{};
}

asio::awaitable<llm::CloudStreamResult> CloudClient::stream(std::string path, std::string body) {
  // No total timeout is set, since a long model reply may run for any time; only a silent gap ends
  // it, 90 seconds by default.
  auto reply = co_await send_authorized("POST", std::move(path), std::move(body), std::nullopt,
                                        times_.stream_idle_timeout);
  if (!reply) co_return std::unexpected(llm::CloudClientError{format_cloud_error(reply.error())});
  std::unique_ptr<llm::ByteSource> source = std::make_unique<ReplySource>(std::move(*reply));
  co_return source;
}

asio::awaitable<llm::CloudStreamResult> CloudClient::stream_cloud_messages(std::string body) {
  co_return co_await stream("/v1/messages", std::move(body));
}

asio::awaitable<llm::CloudStreamResult> CloudClient::stream_cloud_responses(std::string body) {
  co_return co_await stream("/v1/responses", std::move(body));
}

Result<std::shared_ptr<CloudClient>> default_client(std::string base_url, bool strict_tls,
                                                    runtime::BlockingPool& blocking, const TrustPaths& paths) {
  auto web = build_cloud_http_client(strict_tls, paths);
  if (!web) return std::unexpected(web.error());
  auto tokens = std::make_shared<KeyringTokenStore>(device_user_name(), blocking);
  return std::make_shared<CloudClient>(std::move(base_url), std::move(*web), std::move(tokens));
}

std::string new_signin_state() {
  unsigned char bytes[32];
  std::size_t got = 0;
  // getrandom may deliver fewer bytes than asked or be interrupted by a signal, so the loop adds
  // up partial reads and repeats after EINTR, for at most 16 calls.
  for (int attempt = 0; got < sizeof bytes && attempt < 16; ++attempt) {
    const ssize_t n = ::getrandom(bytes + got, sizeof bytes - got, 0);
    if (n > 0) got += static_cast<std::size_t>(n);
    else if (errno != EINTR) break;
  }
  // Ends the process rather than return a state built from too few random bytes.
  if (got < sizeof bytes) {
    std::fprintf(stderr, "OS RNG must be available\n");
    std::abort();
  }
  static constexpr char digits[] = "0123456789abcdef";
  std::string out;
  out.reserve(64);
  // High half first, so the byte 0xAF gives "af" and 32 bytes give 64 digits.
  for (const unsigned char b : bytes) {
    out += digits[b >> 4];
    out += digits[b & 0xF];
  }
  OPENSSL_cleanse(bytes, sizeof bytes);
  return out;
}

}  // namespace velmora::cloud_client
