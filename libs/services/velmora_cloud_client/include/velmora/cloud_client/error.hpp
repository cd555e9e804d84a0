#pragma once

// The error of every cloud operation, its one display text, and the reading
// of the cloud service's error replies.
//
//   CloudError e = parse_cloud_error(429, R"({"error":"rate_limit_exceeded","retry_after_seconds":30})");
//   e.kind == CloudError::Kind::rate_limited; *e.retry_after_seconds == 30;
//   format_cloud_error(e) == "Cloud rate limit hit: rate_limit_exceeded"

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velmora::http {
struct HttpError;
}

namespace velmora::cloud_client {

struct CloudError {
  enum class Kind : std::uint8_t {
    http,               // transport failure; `text` is the client's description
    tls_trust,          // the server's certificate was refused
    status,             // an unsuccessful reply without a known code; `status`, `text` = body
    quota_exceeded,     // "budget_exceeded"; `reason`
    rate_limited,       // "rate_limit_exceeded"; `retry_after_seconds`
    spend_paused,       // "spend_paused"; `paused_until`
    model_not_allowed,  // "model_not_allowed"; `allowed_models`
    auth_expired,
    not_signed_in,
    keychain,           // the credential store's message in `text`
    invalid_response,   // `text` says how
    internal,           // `text` says which
  };

  Kind kind = Kind::internal;
  std::uint16_t status = 0;
  std::string text;
  std::optional<std::string> reason;
  std::optional<std::uint64_t> retry_after_seconds;
  std::optional<std::string> paused_until;
  std::vector<std::string> allowed_models;

  static CloudError of(Kind kind, std::string text = {}) {
    CloudError e;
    e.kind = kind;
    e.text = std::move(text);
    return e;
  }
  // A transport failure of a request to `url`.
  static CloudError transport(const http::HttpError& error, std::string_view url);
  // A reply body that could not be read ("request or response body error")
  // or decoded ("error decoding response body").
  static CloudError body_read(std::string_view cause, std::string_view url);
  static CloudError body_decode(std::string_view cause, std::string_view url);

  friend bool operator==(const CloudError&, const CloudError&) = default;
};

template <class T>
using CloudResult = std::expected<T, CloudError>;

// The display text, the only form in which a cloud failure reaches the user.
std::string format_cloud_error(const CloudError& error);
// The variant name with its fields, for logs and test failures.
std::string debug_cloud_error(const CloudError& error);

// The error of an unsuccessful reply; the status only travels in `status`.
CloudError parse_cloud_error(std::uint16_t status, std::string body);

}  // namespace velmora::cloud_client
