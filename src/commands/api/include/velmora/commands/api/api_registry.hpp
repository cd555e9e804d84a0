#pragma once

// The registered (open) REST API sessions: per session id, the endpoint list
// the page gave, the header credential captured for it and its request
// history. Memory only; one mutex, held for one operation, and a
// registration's history ring is taken only under it.

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "velmora/core/scrollback.hpp"
#include "velmora/core/secret_string.hpp"
#include "velmora/http/client.hpp"
#include "velmora/inventory/device.hpp"
#include "velmora/session/session_view.hpp"

namespace velmora::commands {

struct SessionAuth {
  std::string origin;
  std::string header;  // as given
  core::SecretString value;
};

struct RegisteredApiSession {
  inventory::DeviceVendor vendor;
  std::string id;
  std::string name;
  std::vector<std::pair<std::string, std::string>> endpoints;
  std::optional<SessionAuth> session_auth;
  std::chrono::system_clock::time_point registered_at;
  std::unique_ptr<core::Scrollback> history = std::make_unique<core::Scrollback>(32768, 4'194'304);
  // Secret values seen through this session, redacted from every entry as it
  // is written: its own credentials and the tokens a login hands out are
  // kept for the session's life; values found in reply bodies only for the
  // newest 64.
  std::vector<core::SecretString> own_secrets;
  std::vector<core::SecretString> seen_secrets;
};

// The secret values of one request: the session's credentials and login
// tokens, and token-like values of the reply's body.
struct ApiSecrets {
  std::vector<core::SecretString> own;
  std::vector<core::SecretString> seen;
};

inline constexpr std::string_view k_api_redaction_mark = "[REDACTED:api-credential]";

class ApiSessionRegistry {
 public:
  // Inserts a registration unless one exists; then sets its endpoint list.
  void register_session(std::string id, std::string name, inventory::DeviceVendor vendor,
                        std::vector<std::pair<std::string, std::string>> endpoints);
  void unregister(const std::string& id);
  bool contains(const std::string& id) const;

  // Keeps the value only for a registered id, a non-blank value and origin
  // and a session header name.
  void store_session_auth(const std::string& id, std::string origin, std::string header, core::SecretString value);
  // The credential when it was captured for this origin (ASCII case
  // ignored); one captured for another origin is dropped.
  std::optional<std::pair<std::string, core::SecretString>> session_auth_for_origin(const std::string& id,
                                                                                    std::string_view origin);
  // Values to redact from this session's history from now on.
  void remember_secrets(const std::string& id, ApiSecrets values);
  // The names of `headers` that carry a credential of this session: its
  // captured credential's header, and any whose value holds a known secret.
  std::vector<std::string> secret_header_names(const std::string& id, const std::vector<http::Header>& headers) const;

  // Appends "> METHOD PATH -> HTTP STATUS\nBODY\n\n", with the session's
  // known secrets redacted, and refreshes name and vendor; nothing for an
  // unregistered id.
  void append_history(const std::string& id, std::string name, inventory::DeviceVendor vendor, std::string_view method,
                      std::string_view path, std::uint16_t status, std::string_view body);
  // `text` with this session's known secrets redacted.
  std::string redact(const std::string& id, std::string text) const;
  // The history as text.
  std::optional<std::string> history_text(const std::string& id) const;
  std::optional<session::ScrollbackRead> read(const std::string& id) const;
  // Every registration as an open API session, sorted by id.
  std::vector<session::SessionSummary> listing() const;

 private:
  std::string redacted(const RegisteredApiSession& s, std::string text) const;

  mutable std::mutex mutex_;
  std::unordered_map<std::string, RegisteredApiSession> sessions_;
};

// The API area's managed state: the registered sessions.
struct ApiState {
  static constexpr std::string_view state_name = "ApiState";
  std::shared_ptr<ApiSessionRegistry> sessions = std::make_shared<ApiSessionRegistry>();
};

// Every occurrence of each value (of at least 4 bytes) replaced by the mark.
std::string redact_values(std::string text, const std::vector<core::SecretString>& values);
// The one redaction of API text (history entries, what the model reads): a
// session's own secrets first, then the values seen in replies.
std::string redact_api_secrets(std::string text, const std::vector<core::SecretString>& own,
                               const std::vector<core::SecretString>& seen);

// "cookie", "authtoken", "x-auth-token" or "authorization", any letter case.
bool is_session_auth_header(std::string_view name);

}  // namespace velmora::commands
