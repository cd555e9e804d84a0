/*
 * Builds the HTTP client around two stores of certificate fingerprints and sends single API
 * requests through it. A send joins the path to the base, checks method and headers, sets the auth
 * header, and tests whether credentials may travel to that URL, all before anything goes out. The
 * reply's body is then gathered up to a limit and decoded to text. The stores are shared state,
 * each read and written here under its own mutex. Failures of the HTTP client are turned into
 * ApiError values on the way back.
 */
#include "velmora/api/client.hpp"

#include <algorithm>
#include <mutex>
#include <shared_mutex>

#include "velmora/api/headers.hpp"
#include "velmora/core/utf8.hpp"
#include "velmora/core/white_space.hpp"
#include "velmora/http/trust.hpp"

namespace velmora::api {
namespace {

bool iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    const auto l = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; };
    if (l(a[i]) != l(b[i])) return false;
  }
  return true;
}

// The cast matters where char is signed: bytes from 0x80 up would be negative, count as below
// 0x20, and get UTF-8 values refused. CR and LF are caught because they would end the header line.
bool has_control(std::string_view value) {
  for (char ch : value) {
    const auto c = static_cast<unsigned char>(ch);
    if ((c < 0x20 && c != '\t') || c == 0x7F) return true;
  }
  return false;
}

// The first two may lead to a hint about the port; `other` keeps the HTTP client's own message.
enum class ConnectFailure : unsigned char { refused, no_answer, other };

// By the cause's code, never by the system's message, which is translated.
ConnectFailure classify_connect_failure(const http::HttpError& e) {
  // A refused certificate means that a server did answer, so it must not be reported as a closed
  // or silent port.
  if (e.kind != http::HttpError::Kind::connect || e.certificate_refused) return ConnectFailure::other;
  switch (e.cause) {
    case http::HttpError::ConnectCause::refused: return ConnectFailure::refused;
    case http::HttpError::ConnectCause::timed_out: return ConnectFailure::no_answer;
    case http::HttpError::ConnectCause::other: break;
  }
  return ConnectFailure::other;
}

ApiError port_hint_error(const http::Url& url, const http::HttpError& e) {
  const auto failure = classify_connect_failure(e);
  if (failure != ConnectFailure::other && url.tls && !url.port && !url.host.empty() &&
      !iequals(url.host, k_site_manager_host)) {
    return {failure == ConnectFailure::refused ? ApiError::Kind::nothing_listening : ApiError::Kind::no_response,
            url.host,
            {}};
  }
  return {ApiError::Kind::transport, e.message, {}};
}

// A connect attempt that timed out has kind `connect`, not `timeout`, and so still reaches the
// port hint.
ApiError from_http(const http::Url& url, const http::HttpError& e) {
  if (e.kind == http::HttpError::Kind::timeout) return {ApiError::Kind::timed_out, {}, {}};
  return port_hint_error(url, e);
}

}  // namespace

ApiClient::ApiClient(ApiClientOptions options)
    : request_deadline_(options.request_deadline), idle_timeout_(options.idle_timeout) {
  // The member initialisers have made both stores before this body runs, so the settings are built
  // from the same ones install_cert_pin changes later.
  http::ClientSettings s = http::pinned_tls_settings(pins, rejected, std::move(options.trust));
  s.connect_timeout = options.connect_timeout;
  http_ = std::make_shared<const http::Client>(std::move(s));
}

std::shared_ptr<ApiClient> build_api_client(ApiClientOptions options) {
  return std::make_shared<ApiClient>(std::move(options));
}

// The two locks are taken one after the other and not held together, so no lock order arises. A
// host key has one pin, and a new one overwrites the old. Both stores use the key from
// pin_host_key, as rejected_cert_for_host does.
void install_cert_pin(ApiClient& client, std::string_view host, const http::Fingerprint& sha256) {
  const std::string key = http::pin_host_key(host);
  {
    std::unique_lock lock(client.pins->mutex);
    client.pins->entries[key] = sha256;
  }
  {
    std::unique_lock lock(client.rejected->mutex);
    client.rejected->entries.erase(key);
  }
  // A kept connection was let in under the pins it met; it goes with them.
  client.http().drop_idle_connections();
}

std::optional<http::Fingerprint> rejected_cert_for_host(const ApiClient& client, std::string_view host) {
  const std::string key = http::pin_host_key(host);
  // Reading needs only the shared lock; the fingerprint is returned by value and outlives it.
  std::shared_lock lock(client.rejected->mutex);
  const auto it = client.rejected->entries.find(key);
  if (it == client.rejected->entries.end()) return std::nullopt;
  return it->second;
}

// One bad pair fails the whole list. The error carries the header's name but not its value, which
// may be a secret.
ApiResult<std::vector<http::Header>> build_request_headers(const std::vector<http::Header>& pairs) {
  std::vector<http::Header> out;
  out.reserve(pairs.size());
  for (const auto& h : pairs) {
    if (!is_header_token(h.name) || has_control(h.value)) {
      return std::unexpected(ApiError{ApiError::Kind::invalid_header, h.name, {}});
    }
    out.push_back(h);
  }
  return out;
}

ApiResult<void> auth_header_for_scheme(const ResolvedAuth& auth, std::vector<http::Header>& headers) {
  const auto name = auth_header_name(auth);
  auto value = auth_header_value(auth);
  if (!name || !value) return {};
  // Checked before the erase below, so a refused value leaves the caller's headers as they were.
  if (has_control(value->expose())) return std::unexpected(ApiError{ApiError::Kind::invalid_key_value, {}, {}});
  std::erase_if(headers, [&](const http::Header& h) { return iequals(h.name, *name); });
  headers.push_back({*name, std::string(value->expose())});
  return {};
}

// The request goes to the URL inside `request`; `url` only feeds the error mapping, so both must
// name the same target. `client` and `url` are references used across suspensions and must outlive
// the task.
boost::asio::awaitable<ApiResult<RawApiReply>> api_request_task(const ApiClient& client, http::Request request,
                                                                const http::Url& url,
                                                                std::chrono::milliseconds deadline) {
  request.total_timeout = deadline;
  request.idle_timeout = client.idle_timeout();
  auto reply = co_await client.http().send(std::move(request));
  if (!reply) co_return std::unexpected(from_http(url, reply.error()));

  RawApiReply out;
  out.status = static_cast<std::uint16_t>(reply->status());
  // These views point into the reply's headers, so `reply` must stay alive until
  // collect_api_headers has made its own strings.
  std::vector<std::pair<std::string_view, std::string_view>> raw;
  raw.reserve(reply->headers().size());
  for (const auto& h : reply->headers()) raw.emplace_back(h.name, h.value);
  out.headers = collect_api_headers(raw);
  for (auto& [name, value] : out.headers) {
    for (char& c : name) c = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
  }

  // A body that fills the buffer exactly is cut only if more arrives.
  while (true) {
    auto chunk = co_await reply->next_chunk();
    // A failure here drops the part already read. It skips from_http because the server has
    // already answered, so a port hint would mislead.
    if (!chunk) {
      if (chunk.error().kind == http::HttpError::Kind::timeout) {
        co_return std::unexpected(ApiError{ApiError::Kind::timed_out, {}, {}});
      }
      co_return std::unexpected(ApiError{ApiError::Kind::transport, chunk.error().message, {}});
    }
    // An empty optional marks the body's end.
    if (!*chunk) break;
    const std::string& piece = **chunk;
    // The body never exceeds the limit, so this cannot wrap. With 8,388,600 bytes held, room is 8:
    // a 20-byte piece adds 8 bytes and marks the reply truncated.
    const std::size_t room = k_max_response_body - out.body.size();
    if (piece.size() <= room) {
      out.body += piece;
      continue;
    }
    out.body.append(piece, 0, room);
    out.truncated = true;
    reply->close();
    break;
  }
  co_return out;
}

boost::asio::awaitable<ApiResult<ApiResponse>> send_api_request(
    const ApiClient& client, const http::Url& base, std::string method, std::string path,
    std::vector<http::Header> headers, std::optional<std::string> body, const ResolvedAuth& auth,
    const std::vector<std::string>& secret_headers) {
  auto url = join_api_path(base, path);
  if (!url) co_return std::unexpected(url.error());
  const std::string_view verb = core::trim_white_space(method);
  if (!is_header_token(verb)) co_return std::unexpected(ApiError{ApiError::Kind::invalid_method, method, {}});
  auto built = build_request_headers(headers);
  if (!built) co_return std::unexpected(built.error());
  // Runs after the caller's headers are copied, so the session's auth wins over a header of the
  // same name given by the caller.
  if (auto set = auth_header_for_scheme(auth, *built); !set) co_return std::unexpected(set.error());
  const auto is_secret = [&](const http::Header& h) {
    return is_credential_header(h.name) || std::any_of(secret_headers.begin(), secret_headers.end(),
                                                       [&](const std::string& n) { return iequals(n, h.name); });
  };
  // The auth is asked directly because an API key's header may have a name that
  // is_credential_header does not match, such as "X-Id".
  const bool carries_credentials = auth_header_name(auth).has_value() ||
                                   std::any_of(built->begin(), built->end(), is_secret);
  if (carries_credentials) {
    if (auto clear = check_credentials_transport(*url); !clear) co_return std::unexpected(clear.error());
  }
  built->push_back({"User-Agent", std::string(k_api_user_agent)});

  // The URL is copied, not moved, since api_request_task still reads `*url` for its errors.
  http::Request request{.method = std::string(verb), .url = *url, .headers = std::move(*built), .body = std::move(body)};
  auto raw = co_await api_request_task(client, std::move(request), *url, client.request_deadline());
  if (!raw) co_return std::unexpected(raw.error());
  // Decoding waits for the joined body, so a character split between two chunks stays whole.
  co_return ApiResponse{raw->status, core::decode_utf8_lossy(raw->body), raw->truncated, std::move(raw->headers)};
}

}  // namespace velmora::api
