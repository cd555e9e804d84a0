#pragma once

// The program's one HTTP/1.1 client (plain TCP or TLS), for model servers,
// the cloud service and controllers.
//
//   http::Client client(http::platform_tls_settings());  // trust.hpp
//   auto reply = co_await client.send({.method = "POST", .url = url, .body = std::move(json)});
//   if (!reply) ... reply.error().kind == HttpError::Kind::connect ...
//   while (auto chunk = co_await reply->next_chunk()) { if (!*chunk) break; ... }
//
// Fixed behaviour: no proxy (the environment's proxy variables are never
// read), no redirects (a 3xx reply is handed back as it is), a connect
// timeout covering the TCP connection and the TLS handshake, an optional
// total timeout from sending until the body's end. TLS verifies the peer
// against the trust anchors (trust.hpp) and the URL's host name; `verify` may add a
// check of its own (certificate pins). Request bodies and header values are
// never logged, and the buffers that held them are wiped once sent.
//
// Connections are kept: once a reply has been read to its end (or had no
// body) and neither side asked to close, the connection waits, up to 8 per
// origin and 30 s each, for the next request to the same origin. Only
// idempotent requests (GET, HEAD, OPTIONS, TRACE, PUT, DELETE) go out on a
// kept connection, and one that the server closed before any byte of the
// reply is sent again, once, on a fresh connection; other methods always
// open their own.
//
// Cancellation: the awaiting task's terminal cancellation closes the socket at
// once; the pending call ends with Kind::cancelled. Dropping a Response before
// its body's end, or closing it, closes its connection.

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "velmora/core/secret_string.hpp"
#include "velmora/http/url.hpp"

struct x509_store_ctx_st;

namespace velmora::http {

struct HttpError {
  enum class Kind : unsigned char {
    invalid_url,  // the URL does not parse or is not http/https
    connect,      // no connection established (name, TCP, TLS handshake, connect timeout)
    timeout,      // the total timeout passed
    io,           // the connection failed or closed while sending or reading
    protocol,     // the peer's bytes are not HTTP
    cancelled,    // the awaiting task was cancelled
  };
  // Why a connection was not established, read from the system's error code
  // (the message is in the user's language).
  enum class ConnectCause : unsigned char { other, refused, timed_out };
  Kind kind = Kind::io;
  std::string message;
  // The TLS peer's certificate was refused by the verification (connect only).
  bool certificate_refused = false;
  ConnectCause cause = ConnectCause::other;

  bool is_connect() const noexcept { return kind == Kind::connect; }
  friend bool operator==(const HttpError&, const HttpError&) = default;
};

template <class T>
using HttpResult = std::expected<T, HttpError>;

// Called for each certificate of the chain after the built-in checks;
// `preverified` is their verdict, `host` the URL's host (an IP address in its
// standard text form, without brackets). Returning false refuses the peer.
using VerifyHook = std::function<bool(bool preverified, x509_store_ctx_st* context, std::string_view host)>;

// Trust anchors that replace the system trust store: PEM texts (each may hold
// several certificates) and a folder in OpenSSL's hashed layout.
struct TrustAnchors {
  std::vector<std::string> pem{};
  std::optional<std::string> hashed_folder{};
};

struct ClientSettings {
  // HTTPS through the system trust store (the platform verifier); without it
  // the client's default TLS settings, which on this platform are the same
  // store.
  bool use_os_trust = false;
  std::chrono::milliseconds connect_timeout{2000};
  std::optional<std::chrono::milliseconds> total_timeout{};
  VerifyHook verify{};
  // None: the system trust store (OpenSSL's default paths).
  std::optional<TrustAnchors> trust{};
};

struct Header {
  std::string name;
  std::string value;
};

struct Request {
  std::string method = "GET";
  // URL text (read by `parse_url`) or a URL already read: the request goes to
  // its host and port with its path and query.
  std::variant<std::string, Url> url;
  std::vector<Header> headers{};
  // Sent as "Authorization: Bearer <token>".
  std::optional<core::SecretString> bearer{};
  std::optional<std::string> body{};  // sent with Content-Length; wiped once sent
  // Replaces the client's total timeout for this request.
  std::optional<std::chrono::milliseconds> total_timeout{};
  // Bounds each wait for reply bytes; a reply that stays silent that long
  // ends with Kind::timeout.
  std::optional<std::chrono::milliseconds> idle_timeout{};
};

class Connection;

// The reply head, with its body still on the connection.
class Response {
 public:
  Response(Response&&) noexcept;
  Response& operator=(Response&&) noexcept;
  ~Response();

  int status() const noexcept { return status_; }
  const std::vector<Header>& headers() const noexcept { return headers_; }
  // The first field of that name (letter case ignored).
  std::optional<std::string_view> header(std::string_view name) const;

  // The next piece of the body as it arrives; none at its end.
  boost::asio::awaitable<HttpResult<std::optional<std::string>>> next_chunk();
  // The rest of the body.
  boost::asio::awaitable<HttpResult<std::string>> read_all();
  // Closes the connection; later reads end with Kind::io.
  void close() noexcept;

 private:
  friend class Client;
  Response(std::shared_ptr<Connection> connection, int status, std::vector<Header> headers);

  std::shared_ptr<Connection> connection_;
  bool finished_ = false;
  int status_ = 0;
  std::vector<Header> headers_;
};

// A shared, immutable client; any number of requests may run at once.
class Client {
 public:
  explicit Client(ClientSettings settings = {});
  ~Client();
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  const ClientSettings& settings() const noexcept;

  // Connects, sends the request and reads the reply head.
  boost::asio::awaitable<HttpResult<Response>> send(Request request) const;

  // Closes the kept connections (after the trusted certificates changed).
  void drop_idle_connections() const;

 private:
  struct Impl;
  std::shared_ptr<Impl> impl_;
};

}  // namespace velmora::http
