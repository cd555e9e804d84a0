/*
 * Keeps the API sessions, keyed by id, and masks their secrets whenever their text is handed out.
 * A session is registered first; storing auth, remembering secrets or adding history under an
 * unknown id does nothing. Exchanges go into the history as given, and the readers replace known
 * secret values on the way out, so a secret learned later is also masked in earlier entries. One
 * mutex guards the session map and all that hangs from it.
 */
#include "velmora/commands/api_registry.hpp"

#include <algorithm>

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
// Oldest values go first once a session knows more than this many.
constexpr std::size_t k_max_known_secrets = 64;

void replace_all(std::string& text, std::string_view from, std::string_view to) {
  // This also stops an empty value, which find would match at every position.
  if (from.size() < k_min_redacted) return;
  // The search resumes after the inserted mark, so a mark that contained the value could not be
  // replaced again without end.
  for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
}

// Moves the new values out of the caller's vector, skipping short ones and ones already known. The
// list stays in order of arrival, and a repeated value keeps its first place.
void add_known(RegisteredApiSession& s, std::vector<core::SecretString>& values) {
  for (auto& v : values) {
    if (v.size() < k_min_redacted) continue;
    const bool seen = std::any_of(s.known_secrets.begin(), s.known_secrets.end(),
                                  [&](const core::SecretString& k) { return k == v; });
    if (!seen) s.known_secrets.push_back(std::move(v));
  }
  // With 62 known and 5 new values the size is 67, so the first 3 are erased.
  if (s.known_secrets.size() > k_max_known_secrets) {
    s.known_secrets.erase(s.known_secrets.begin(),
                          s.known_secrets.begin() +
                              static_cast<std::ptrdiff_t>(s.known_secrets.size() - k_max_known_secrets));
  }
}

}  // namespace

bool is_session_auth_header(std::string_view name) { return api::is_session_auth_header(name); }

// Registering an id again replaces only its endpoints; the name, vendor, start time, history and
// secrets stay as they were.
void ApiSessionRegistry::register_session(std::string id, std::string name, inventory::DeviceVendor vendor,
                                          std::vector<std::pair<std::string, std::string>> endpoints) {
  {
    std::lock_guard lock(mutex_);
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
  // The lock was released after the insert, so the id is looked up again, and nothing is written
  // if it has gone.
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

// Keeps one auth header per session, and a later one replaces it. Blank values, blank origins and
// headers that are not session auth headers are ignored.
void ApiSessionRegistry::store_session_auth(const std::string& id, std::string origin, std::string header,
                                            core::SecretString value) {
  if (blank(value.expose()) || blank(origin) || !is_session_auth_header(header)) return;
  std::lock_guard lock(mutex_);
  const auto it = sessions_.find(id);
  if (it == sessions_.end()) return;
  std::vector<core::SecretString> known;
  // The value is cloned because add_known moves from its input and the original goes into
  // session_auth. The known copy stays behind when the auth is dropped, so old history is still
  // masked.
  known.push_back(value.clone());
  add_known(it->second, known);
  it->second.session_auth = SessionAuth{std::move(origin), std::move(header), std::move(value)};
}

// Gives out the header only for the origin it was stored with. A request for another origin also
// erases it, so asking for A, then B, then A again yields nothing the third time until new auth is
// stored.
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

void ApiSessionRegistry::remember_secrets(const std::string& id, std::vector<core::SecretString> values) {
  std::lock_guard lock(mutex_);
  if (auto it = sessions_.find(id); it != sessions_.end()) add_known(it->second, values);
}

void ApiSessionRegistry::append_history(const std::string& id, std::string name, inventory::DeviceVendor vendor,
                                        std::string_view method, std::string_view path, std::uint16_t status,
                                        std::string_view body) {
  std::lock_guard lock(mutex_);
  const auto it = sessions_.find(id);
  if (it == sessions_.end()) return;
  // The latest call's name and vendor overwrite the registered ones.
  it->second.name = std::move(name);
  it->second.vendor = std::move(vendor);
  std::string entry = "> ";
  entry += method;
  entry += " ";
  entry += path;
  entry += " -> HTTP " + std::to_string(status) + "\n";
  entry += body;
  entry += "\n\n";
  it->second.history->append(entry);
}

std::string redact_values(std::string text, const std::vector<core::SecretString>& values) {
  for (const auto& secret : values) replace_all(text, secret.expose(), k_api_redaction_mark);
  return text;
}

// Takes no lock itself; the callers in this class already hold mutex_ while it reads
// known_secrets.
std::string ApiSessionRegistry::redacted(const RegisteredApiSession& s, std::string text) const {
  return redact_values(std::move(text), s.known_secrets);
}

// Text for an unknown id comes back unchanged, since there are no values to mask.
std::string ApiSessionRegistry::redact(const std::string& id, std::string text) const {
  std::lock_guard lock(mutex_);
  const auto it = sessions_.find(id);
  if (it == sessions_.end()) return text;
  return redacted(it->second, std::move(text));
}

std::optional<std::string> ApiSessionRegistry::history_text(const std::string& id) const {
  std::lock_guard lock(mutex_);
  const auto it = sessions_.find(id);
  if (it == sessions_.end()) return std::nullopt;
  const auto bytes = it->second.history->snapshot();
  // Decoding comes first, so masking works on the same text that the caller receives.
  return redacted(it->second,
                  core::decode_utf8_lossy(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size())));
}

std::optional<session::ScrollbackRead> ApiSessionRegistry::read(const std::string& id) const {
  std::lock_guard lock(mutex_);
  const auto it = sessions_.find(id);
  if (it == sessions_.end()) return std::nullopt;
  auto read = session::read_scrollback(*it->second.history);
  read.text = redacted(it->second, std::move(read.text));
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
    row.device_id = id;
    row.opened_at = session::rfc3339_or_empty(s.registered_at);
    row.api_endpoints = s.endpoints;
    row.kind = session::SessionKind::api;
    out.push_back(std::move(row));
  }
  // Sorting by id gives callers a steady order that does not depend on how the map iterates.
  std::sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.session_id < b.session_id; });
  return out;
}

}  // namespace velmora::commands
