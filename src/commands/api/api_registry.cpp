/*
 * Keeps the open API sessions in memory, keyed by id, behind a single mutex. An id has to be
 * registered first; for an unknown id the other calls change nothing and hand back an empty result
 * or the text as given. Secret values collected through credentials and replies feed the redaction
 * applied to history entries before they are stored. Because stored entries are not rewritten, a
 * secret must be made known before the entry containing it is appended.
 */
#include "velmora/commands/api/api_registry.hpp"

#include <algorithm>
#include <limits>

#include "velmora/api/auth.hpp"
#include "velmora/core/utf8.hpp"
#include "velmora/core/white_space.hpp"

namespace velmora::commands {
namespace {

bool blank(std::string_view text) { return core::trim_white_space(text).empty(); }

bool same_origin(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    const auto l = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; };
    if (l(a[i]) != l(b[i])) return false;
  }
  return true;
}

// Too short a value would redact ordinary words.
constexpr std::size_t k_min_redacted = 4;
constexpr std::size_t k_max_known_secrets = 64;
// As a cap this can't be exceeded by a vector's size, so the trimming in add_known never runs for
// lists that use it.
constexpr std::size_t k_kept_for_good = std::numeric_limits<std::size_t>::max();

void replace_all(std::string& text, std::string_view from, std::string_view to) {
  if (from.size() < k_min_redacted) return;
  // The search resumes after the inserted mark. Rescanning the mark would loop forever for a value
  // that occurs inside it, such as "REDACTED".
  for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
}

// Moves the new values out of `values` and appends them, so `known` runs from oldest to newest.
// Values under 4 bytes are skipped, and a duplicate keeps its old position instead of becoming the
// newest.
void add_known(std::vector<core::SecretString>& known, std::vector<core::SecretString>& values, std::size_t cap) {
  for (auto& v : values) {
    if (v.size() < k_min_redacted) continue;
    const bool seen = std::any_of(known.begin(), known.end(), [&](const core::SecretString& k) { return k == v; });
    if (!seen) known.push_back(std::move(v));
  }
  // Drops the oldest from the front: 63 known plus 3 new ones make 66, so with a cap of 64 the
  // first 2 go.
  if (known.size() > cap) {
    known.erase(known.begin(), known.begin() + static_cast<std::ptrdiff_t>(known.size() - cap));
  }
}

// HTTP header names ignore ASCII case too, so the origin comparison serves for them.
bool iequal(std::string_view a, std::string_view b) { return same_origin(a, b); }

}  // namespace

// The `api::` qualifier is needed; without it the function would call itself.
bool is_session_auth_header(std::string_view name) { return api::is_session_auth_header(name); }

void ApiSessionRegistry::register_session(std::string id, std::string name, inventory::DeviceVendor vendor,
                                          std::vector<std::pair<std::string, std::string>> endpoints) {
  {
    std::lock_guard lock(mutex_);
    // An id already present keeps its name, vendor, registration time, history and secrets; only
    // the endpoint list below is replaced.
    if (!sessions_.contains(id)) {
      RegisteredApiSession s;
      s.vendor = std::move(vendor);
      s.id = id;
      s.name = std::move(name);
      s.registered_at = std::chrono::system_clock::now();
      sessions_.emplace(id, std::move(s));
    }
  }
  std::lock_guard lock(mutex_);
  if (auto it = sessions_.find(id); it != sessions_.end()) it->second.endpoints = std::move(endpoints);
}

void ApiSessionRegistry::unregister(const std::string& id) {
  std::lock_guard lock(mutex_);
  sessions_.erase(id);
}

bool ApiSessionRegistry::contains(const std::string& id) const {
  std::lock_guard lock(mutex_);
  return sessions_.contains(id);
}

void ApiSessionRegistry::store_session_auth(const std::string& id, std::string origin, std::string header,
                                            core::SecretString value) {
  if (blank(value.expose()) || blank(origin) || !is_session_auth_header(header)) return;
  std::lock_guard lock(mutex_);
  const auto it = sessions_.find(id);
  if (it == sessions_.end()) return;
  std::vector<core::SecretString> known;
  // Cloned before `value` is moved into the credential. The copy in own_secrets outlives the
  // credential, so the value is still redacted after it is replaced or dropped.
  known.push_back(value.clone());
  add_known(it->second.own_secrets, known, k_kept_for_good);
  it->second.session_auth = SessionAuth{std::move(origin), std::move(header), std::move(value)};
}

// Asking can change state: after a request for another origin the credential is gone, and asking
// again for the first origin gives none until one is stored anew.
std::optional<std::pair<std::string, core::SecretString>> ApiSessionRegistry::session_auth_for_origin(
    const std::string& id, std::string_view origin) {
  std::lock_guard lock(mutex_);
  const auto it = sessions_.find(id);
  if (it == sessions_.end() || !it->second.session_auth) return std::nullopt;
  auto& auth = *it->second.session_auth;
  if (same_origin(auth.origin, origin)) return std::pair{auth.header, auth.value.clone()};
  it->second.session_auth.reset();
  return std::nullopt;
}

void ApiSessionRegistry::remember_secrets(const std::string& id, ApiSecrets values) {
  std::lock_guard lock(mutex_);
  if (auto it = sessions_.find(id); it != sessions_.end()) {
    add_known(it->second.own_secrets, values.own, k_kept_for_good);
    add_known(it->second.seen_secrets, values.seen, k_max_known_secrets);
  }
}

std::vector<std::string> ApiSessionRegistry::secret_header_names(const std::string& id,
                                                                 const std::vector<http::Header>& headers) const {
  std::vector<std::string> names;
  std::lock_guard lock(mutex_);
  const auto it = sessions_.find(id);
  if (it == sessions_.end()) return names;
  const auto& s = it->second;
  // A substring match, so "Bearer abcd1234" is caught by the known value "abcd1234". The length
  // test also rules out an empty value, which would be found in any header.
  const auto holds = [](std::string_view value, const std::vector<core::SecretString>& known) {
    return std::any_of(known.begin(), known.end(), [&](const core::SecretString& k) {
      return k.size() >= k_min_redacted && value.find(k.expose()) != std::string_view::npos;
    });
  };
  for (const auto& h : headers) {
    if ((s.session_auth && iequal(s.session_auth->header, h.name)) || holds(h.value, s.own_secrets) ||
        holds(h.value, s.seen_secrets)) {
      names.push_back(h.name);
    }
  }
  return names;
}

void ApiSessionRegistry::append_history(const std::string& id, std::string name, inventory::DeviceVendor vendor,
                                        std::string_view method, std::string_view path, std::uint16_t status,
                                        std::string_view body) {
  std::lock_guard lock(mutex_);
  const auto it = sessions_.find(id);
  if (it == sessions_.end()) return;
  it->second.name = std::move(name);
  it->second.vendor = std::move(vendor);
  std::string entry = "> ";
  entry += method;
  entry += " ";
  entry += path;
  entry += " -> HTTP " + std::to_string(status) + "\n";
  entry += body;
  entry += "\n\n";
  // The complete entry is redacted, so a secret in the path is covered as well as one in the body.
  // Calling redact() here would lock mutex_ a second time, which std::mutex does not allow.
  it->second.history->append(redacted(it->second, std::move(entry)));
}

std::string redact_values(std::string text, const std::vector<core::SecretString>& values) {
  for (const auto& secret : values) replace_all(text, secret.expose(), k_api_redaction_mark);
  return text;
}

std::string redact_api_secrets(std::string text, const std::vector<core::SecretString>& own,
                               const std::vector<core::SecretString>& seen) {
  return redact_values(redact_values(std::move(text), own), seen);
}

// Takes no lock itself; the caller must hold mutex_ while the session's secret lists are read.
std::string ApiSessionRegistry::redacted(const RegisteredApiSession& s, std::string text) const {
  return redact_api_secrets(std::move(text), s.own_secrets, s.seen_secrets);
}

std::string ApiSessionRegistry::redact(const std::string& id, std::string text) const {
  std::lock_guard lock(mutex_);
  const auto it = sessions_.find(id);
  if (it == sessions_.end()) return text;
  return redacted(it->second, std::move(text));
}

std::optional<std::string> ApiSessionRegistry::history_text(const std::string& id) const {
  std::lock_guard lock(mutex_);
  const auto it = sessions_.find(id);
  // None means the id is not registered; a registered session without requests gives a value
  // instead.
  if (it == sessions_.end()) return std::nullopt;
  const auto bytes = it->second.history->snapshot();
  // Bodies are appended as raw bytes, so the snapshot need not be valid UTF-8 and is decoded
  // leniently.
  return core::decode_utf8_lossy(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

std::optional<session::ScrollbackRead> ApiSessionRegistry::read(const std::string& id) const {
  std::lock_guard lock(mutex_);
  const auto it = sessions_.find(id);
  if (it == sessions_.end()) return std::nullopt;
  auto read = session::read_scrollback(*it->second.history);
  read.from_api_session = true;
  return read;
}

std::vector<session::SessionSummary> ApiSessionRegistry::listing() const {
  std::vector<session::SessionSummary> out;
  std::lock_guard lock(mutex_);
  for (const auto& [id, s] : sessions_) {
    session::SessionSummary row;
    row.vendor = s.vendor;
    row.session_id = id;
    // An API session has no separate device id here, so its own id fills both fields.
    row.device_id = id;
    row.opened_at = session::rfc3339_or_empty(s.registered_at);
    row.api_endpoints = s.endpoints;
    row.kind = session::SessionKind::api;
    out.push_back(std::move(row));
  }
  // The unordered_map yields no stable order. Ids are unique keys, so sorting by them gives the
  // same listing each time for the same sessions.
  std::sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.session_id < b.session_id; });
  return out;
}

}  // namespace velmora::commands
