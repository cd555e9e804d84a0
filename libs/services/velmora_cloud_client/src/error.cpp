/*
 * Turns failures into CloudError values and renders them as text. Transport and body-reading
 * failures become the http kind with the URL in their text, except a refused certificate, which
 * has its own kind. An error reply goes through parse_cloud_error, which picks a kind from the
 * reply's JSON or else keeps the raw body beside its status. format_cloud_error then writes the
 * readable message, and debug_cloud_error a structured form with the kind's payload.
 */
#include "velmora/cloud_client/error.hpp"

#include <nlohmann/json.hpp>

#include "velmora/http/client.hpp"
#include "velmora/json/reader.hpp"

namespace velmora::cloud_client {
namespace {

constexpr std::size_t k_shown_body_chars = 200;

// The next code point of valid UTF-8 at `i` (texts here are decoded lossily
// before they are kept, so every sequence is whole).
std::size_t sequence_length(unsigned char lead) {
  // The lead byte alone gives the length: 0x41 gives 1, 0xC3 gives 2, 0xE2 gives 3. A continuation
  // byte would also give 2, so `i` must sit on a lead byte.
  if (lead < 0x80) return 1;
  if (lead >= 0xF0) return 4;
  if (lead >= 0xE0) return 3;
  return 2;
}

// Masks the length bits off the lead byte and adds six bits from each following byte: E2 82 AC
// gives 2 << 12 | 2 << 6 | 0x2C, or 0x20AC. The caller must make sure that `n` bytes exist from
// `i` on.
std::uint32_t code_point(std::string_view s, std::size_t i, std::size_t n) {
  const auto b = [&](std::size_t k) { return static_cast<std::uint32_t>(static_cast<unsigned char>(s[i + k])); };
  switch (n) {
    case 1: return b(0);
    case 2: return (b(0) & 0x1F) << 6 | (b(1) & 0x3F);
    case 3: return (b(0) & 0x0F) << 12 | (b(1) & 0x3F) << 6 | (b(2) & 0x3F);
    default: return (b(0) & 0x07) << 18 | (b(1) & 0x3F) << 12 | (b(2) & 0x3F) << 6 | (b(3) & 0x3F);
  }
}

// Control characters dropped, at most 200 characters kept.
std::string clean_body(std::string_view body) {
  std::string out;
  std::size_t kept = 0;
  for (std::size_t i = 0; i < body.size() && kept < k_shown_body_chars;) {
    std::size_t n = sequence_length(static_cast<unsigned char>(body[i]));
    // Caps the last sequence at the end of the body, so that code_point and substr stay inside it.
    if (i + n > body.size()) n = body.size() - i;
    const std::uint32_t cp = code_point(body, i, n);
    // The upper range is why bytes are decoded first: U+0085 arrives as C2 85, and only the code
    // point 133 shows it to be a control character.
    const bool control = cp <= 31 || (cp >= 127 && cp <= 159);
    if (!control) {
      out.append(body.substr(i, n));
      // Dropped characters do not count towards the limit.
      ++kept;
    }
    i += n;
  }
  return out;
}

std::string with_url(std::string_view kind, std::string_view url, std::string_view cause) {
  std::string out(kind);
  // Empty parts are left out: kind k, url u and cause c give "k for url (u): c", and without a url
  // "k: c".
  if (!url.empty()) out += " for url (" + std::string(url) + ")";
  if (!cause.empty()) out += ": " + std::string(cause);
  return out;
}

const char* kind_name(CloudError::Kind kind) {
  switch (kind) {
    case CloudError::Kind::http: return "Http";
    case CloudError::Kind::tls_trust: return "TlsTrust";
    case CloudError::Kind::status: return "Status";
    case CloudError::Kind::quota_exceeded: return "QuotaExceeded";
    case CloudError::Kind::rate_limited: return "RateLimited";
    case CloudError::Kind::spend_paused: return "SpendPaused";
    case CloudError::Kind::model_not_allowed: return "ModelNotAllowed";
    case CloudError::Kind::auth_expired: return "AuthExpired";
    case CloudError::Kind::not_signed_in: return "NotSignedIn";
    case CloudError::Kind::keychain: return "Keychain";
    case CloudError::Kind::invalid_response: return "InvalidResponse";
    case CloudError::Kind::internal: return "Internal";
  }
  return "Internal";
}

}  // namespace

CloudError CloudError::transport(const http::HttpError& error, std::string_view url) {
  // Tested before the error's kind, so a refused certificate is tls_trust whatever else the error
  // holds.
  if (error.certificate_refused) return of(Kind::tls_trust);
  if (error.kind == http::HttpError::Kind::invalid_url)
    return of(Kind::http, with_url("builder error", url, error.message));
  return of(Kind::http, with_url("error sending request", url, error.message));
}

CloudError CloudError::body_read(std::string_view cause, std::string_view url) {
  return of(Kind::http, with_url("request or response body error", url, cause));
}

CloudError CloudError::body_decode(std::string_view cause, std::string_view url) {
  return of(Kind::http, with_url("error decoding response body", url, cause));
}

std::string format_cloud_error(const CloudError& e) {
  switch (e.kind) {
    case CloudError::Kind::http: return "HTTP transport error: " + e.text;
    case CloudError::Kind::tls_trust: return "TLS certificate not trusted (tls_trust)";
    case CloudError::Kind::status: {
      std::string out = "Cloud returned status " + std::to_string(e.status);
      // Tests the cleaned text: a body of nothing but line breaks adds no colon.
      if (auto shown = clean_body(e.text); !shown.empty()) out += ": " + shown;
      return out;
    }
    case CloudError::Kind::quota_exceeded:
      return "Cloud quota exceeded: budget_exceeded (" + e.reason.value_or("unspecified") + ")";
    case CloudError::Kind::rate_limited: return "Cloud rate limit hit: rate_limit_exceeded";
    case CloudError::Kind::spend_paused: return "Cloud spend pause active: spend_paused";
    case CloudError::Kind::model_not_allowed: return "Cloud rejected model: model_not_allowed";
    case CloudError::Kind::auth_expired: return "Authentication required \u2014 please sign in again";
    case CloudError::Kind::not_signed_in: return "Not signed in \u2014 complete the sign-in flow first";
    case CloudError::Kind::keychain: return "Keychain error: " + e.text;
    case CloudError::Kind::invalid_response: return "Invalid response shape: " + e.text;
    case CloudError::Kind::internal: return "Internal client error: " + e.text;
  }
  return "Internal client error: " + e.text;
}

// Unlike format_cloud_error, this shows the body uncut and writes strings as JSON, so quotes and
// control characters come out escaped. The JSON dump throws on invalid UTF-8, so the texts must be
// valid.
std::string debug_cloud_error(const CloudError& e) {
  std::string out = kind_name(e.kind);
  switch (e.kind) {
    case CloudError::Kind::status:
      out += " { status: " + std::to_string(e.status) + ", body: " + nlohmann::json(e.text).dump() + " }";
      break;
    case CloudError::Kind::quota_exceeded:
      out += " { reason: " + (e.reason ? nlohmann::json(*e.reason).dump() : std::string("None")) + " }";
      break;
    case CloudError::Kind::rate_limited:
      out += " { retry_after_seconds: " +
             (e.retry_after_seconds ? std::to_string(*e.retry_after_seconds) : std::string("None")) + " }";
      break;
    case CloudError::Kind::spend_paused:
      out += " { paused_until: " + (e.paused_until ? nlohmann::json(*e.paused_until).dump() : std::string("None")) +
             " }";
      break;
    case CloudError::Kind::model_not_allowed:
      out += " { allowed_models: " + nlohmann::json(e.allowed_models).dump() + " }";
      break;
    case CloudError::Kind::http:
    case CloudError::Kind::keychain:
    case CloudError::Kind::invalid_response:
    case CloudError::Kind::internal: out += "(" + nlohmann::json(e.text).dump() + ")"; break;
    // tls_trust, auth_expired and not_signed_in print only their name.
    default: break;
  }
  return out;
}

// The kind depends only on the string under "error"; `status` is stored just when that gives no
// known name.
CloudError parse_cloud_error(std::uint16_t status, std::string body) {
  auto unknown = [&] {
    // Moves the body out, so this may run only once per call; each use returns at once.
    CloudError e = CloudError::of(CloudError::Kind::status, std::move(body));
    e.status = status;
    return e;
  };
  auto parsed = json::parse_text(body);
  if (!parsed || !parsed->is_object()) return unknown();
  const auto code = parsed->find("error");
  if (code == parsed->end() || !code->is_string()) return unknown();
  // Refers into `parsed`, as do the pointers from member, so `parsed` must stay unchanged while
  // they are in use.
  const auto& name = code->get_ref<const std::string&>();
  const auto member = [&](const char* key) -> const nlohmann::json* {
    const auto it = parsed->find(key);
    return it == parsed->end() ? nullptr : &*it;
  };
  if (name == "budget_exceeded") {
    CloudError e = CloudError::of(CloudError::Kind::quota_exceeded);
    if (const auto* r = member("reason"); r != nullptr && r->is_string()) e.reason = r->get<std::string>();
    return e;
  }
  if (name == "rate_limit_exceeded") {
    CloudError e = CloudError::of(CloudError::Kind::rate_limited);
    // A value such as -1, 2.5 or "3" leaves the wait unset, but the error is still rate_limited.
    if (const auto* r = member("retry_after_seconds"); r != nullptr && r->is_number_unsigned()) {
      e.retry_after_seconds = r->get<std::uint64_t>();
    }
    return e;
  }
  if (name == "spend_paused") {
    CloudError e = CloudError::of(CloudError::Kind::spend_paused);
    if (const auto* p = member("paused_until"); p != nullptr && !p->is_null()) {
      // A string is taken without its JSON quotes, any other value as its JSON text: the number 17
      // becomes "17". Null counts as absent.
      e.paused_until = p->is_string() ? p->get<std::string>() : p->dump();
    }
    return e;
  }
  if (name == "model_not_allowed") {
    CloudError e = CloudError::of(CloudError::Kind::model_not_allowed);
    if (const auto* list = member("allowed_models"); list != nullptr && list->is_array()) {
      for (const auto& item : *list) {
        // Entries of other types are skipped: ["a", 1, "b"] gives a and b.
        if (item.is_string()) e.allowed_models.push_back(item.get<std::string>());
      }
    }
    return e;
  }
  return unknown();
}

}  // namespace velmora::cloud_client
