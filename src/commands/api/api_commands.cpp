/*
 * Carries out the commands on API sessions: sending requests, editing their inventory records,
 * enrolling secrets and accepting certificates. A send resolves the session, loads its certificate
 * pin, obtains the credential, sends, and passes the reply through record_api_reply. The agent's
 * calls take a similar path, but are limited to GET and to the paths the session's endpoint
 * allows, and get a redacted body back. Secrets met on the way are gathered in ApiSecrets and
 * handed to the session registry, which uses them for redaction. Inventory changes go as edit
 * functions to edit_inventory.
 */
#include "velmora/commands/api/api_commands.hpp"

#include <algorithm>
#include <cctype>

#include <nlohmann/json.hpp>

#include "velmora/auth/registry.hpp"
#include "velmora/commands/api/api_registry.hpp"
#include "velmora/commands/kernel/cert_pins.hpp"
#include "velmora/core/white_space.hpp"
#include "velmora/inventory/mutator.hpp"

namespace velmora::api {

void write_json(json::Writer& w, const ApiResponse& r) {
  w.begin_object();
  w.key("status");
  w.value(static_cast<unsigned>(r.status));
  w.key("body");
  w.value(r.body);
  w.key("truncated");
  w.value(r.truncated);
  w.key("headers");
  // Headers go out as an array of [name, value] pairs and not as an object, so that a repeated
  // name such as set-cookie keeps all its values and their order.
  w.begin_array();
  for (const auto& [name, value] : r.headers) {
    w.begin_array();
    w.value(name);
    w.value(value);
    w.end_array();
  }
  w.end_array();
  w.end_object();
}

}  // namespace velmora::api

namespace velmora::commands {
namespace {

// A secret left in the input is ignored when the scheme is None. An empty result can thus mean
// that none is needed or that none was given, and callers look at the scheme again to tell the two
// apart.
std::optional<inventory::SecretRef> chosen_secret(const ApiSessionInput& input) {
  if (std::holds_alternative<inventory::auth_scheme::None>(input.auth.value)) return std::nullopt;
  return input.secret;
}

// The values a request's auth header carries, for the history's redaction.
void collect_auth_secrets(const api::ResolvedAuth& auth, std::vector<core::SecretString>& out) {
  std::visit(
      [&](const auto& a) {
        using A = std::decay_t<decltype(a)>;
        // NoAuth has no secret to clone; the constexpr test keeps this line from being compiled
        // for it.
        if constexpr (!std::is_same_v<A, api::NoAuth>) out.push_back(a.secret.clone());
      },
      auth);
  if (auto value = api::auth_header_value(auth)) {
    const auto text = value->expose();
    // For a value such as "Bearer abc" both "abc" and the whole text are kept, so the token is
    // also recognised where it stands without its scheme word.
    if (const auto blank = text.find(' '); blank != std::string_view::npos) {
      out.emplace_back(text.substr(blank + 1));
    }
    // This move comes last because text is a view into the same value.
    out.push_back(std::move(*value));
  }
}

// A credential header's value, and a cookie's own values.
void collect_header_secrets(std::string_view value, std::vector<core::SecretString>& out) {
  out.emplace_back(value);
  std::size_t from = 0;
  // "a=1; b=2" adds the whole text, then "1" and "2"; "Bearer xyz" adds the whole text and "xyz".
  // When no ';' is left, end becomes the size and from goes one past it, which ends the loop.
  while (from <= value.size()) {
    const auto end = std::min(value.find(';', from), value.size());
    const auto pair = core::trim_white_space(value.substr(from, end - from));
    // Only the first '=' splits the pair, so a value that itself ends in '=' padding stays whole.
    if (const auto eq = pair.find('='); eq != std::string_view::npos) out.emplace_back(pair.substr(eq + 1));
    if (const auto blank = pair.find(' '); blank != std::string_view::npos) out.emplace_back(pair.substr(blank + 1));
    from = end + 1;
  }
}

// Tokens a reply hands out: cookies and token headers, kept as the session's
// own, and the string values of JSON keys that name a token, a session or a
// cookie, also kept as its own when the request logged in.
void collect_reply_secrets(const api::ApiResponse& r, ApiSecrets& out, bool login) {
  for (const auto& [name, value] : r.headers) {
    // The names are compared exactly, so this relies on reply headers having lower-case names.
    if (name == "set-cookie") {
      // Cut at the first ';' so that cookie attributes are not taken for secrets: "sid=ab12;
      // Path=/" yields "sid=ab12" and "ab12".
      const auto first = value.substr(0, value.find(';'));
      collect_header_secrets(first, out.own);
    } else if (name == "x-auth-token" || name == "authtoken" || name == "authorization") {
      collect_header_secrets(value, out.own);
    }
  }
  // Bodies over 1 MiB are not parsed, which bounds the work per reply. The test for an empty body
  // must come before front(), which needs at least one character.
  if (r.body.size() > 1024 * 1024 || r.body.empty() || (r.body.front() != '{' && r.body.front() != '[')) return;
  // With exceptions turned off, malformed JSON comes back as a discarded value, and the reply then
  // simply yields no tokens from its body.
  const auto doc = nlohmann::json::parse(r.body, nullptr, false);
  if (doc.is_discarded()) return;
  // The key is taken by value and lowered in ASCII, so "accessToken" and "SESSION_ID" both match.
  // A match anywhere in the key is enough.
  const auto names_secret = [](std::string key) {
    for (char& c : key) c = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
    return key.find("token") != std::string::npos || key.find("session") != std::string::npos ||
           key.find("cookie") != std::string::npos || key.find("secret") != std::string::npos ||
           key.find("password") != std::string::npos;
  };
  // The lambda receives itself as self because it has no name to call itself by.
  const auto walk = [&](const auto& self, const nlohmann::json& v, int depth) -> void {
    // The document is depth 0, and values below depth 4 are not entered, which bounds the
    // recursion. String members of an object at depth 4 are still collected, since that happens in
    // the object's own step.
    if (depth > 4) return;
    if (v.is_object()) {
      for (const auto& [key, item] : v.items()) {
        if (item.is_string() && names_secret(key)) {
          (login ? out.own : out.seen).emplace_back(item.template get<std::string>());
        }
        self(self, item, depth + 1);
      }
    } else if (v.is_array()) {
      for (const auto& item : v) self(self, item, depth + 1);
    }
  };
  walk(walk, doc, 0);
}

// The values of the headers that carry a credential: those of a
// credential's name and those the session marked as holding its secrets.
void collect_credential_header_secrets(const std::vector<http::Header>& headers,
                                       const std::vector<std::string>& secret_names,
                                       std::vector<core::SecretString>& out) {
  for (const auto& h : headers) {
    const bool marked = api::is_credential_header(h.name) ||
                        std::find(secret_names.begin(), secret_names.end(), h.name) != secret_names.end();
    // Blank values are skipped so that no empty text is collected as a secret.
    if (marked && !core::trim_white_space(h.value).empty()) collect_header_secrets(h.value, out);
  }
}

// The one way an API reply, the user's or the agent's, goes into what is
// kept and shown: the tokens it hands out join the request's secrets, which
// the session keeps from then on; the history gets its entry. For the model
// the body comes back with the request's and the session's known secrets
// redacted; the user's reply is shown as sent, so it gets nothing back.
std::string record_api_reply(ApiSessionRegistry& sessions, const std::string& session_id,
                             const ResolvedApiSession& session, std::string_view method, std::string_view path,
                             const api::ApiResponse& reply, ApiSecrets seen, bool login, bool for_model) {
  // Done before any redaction, so that a token first handed out in this very reply is already
  // hidden from the model.
  collect_reply_secrets(reply, seen, login);
  // The request's own secrets too: a session not registered keeps none.
  std::string shown = for_model ? redact_api_secrets(reply.body, seen.own, seen.seen) : std::string();
  // seen is given away here, so the redaction above has to come first. The history entry comes
  // after, when the session already knows this reply's tokens.
  sessions.remember_secrets(session_id, std::move(seen));
  sessions.append_history(session_id, session.name, session.vendor, method, path, reply.status, reply.body);
  // The second pass uses what the session remembers from earlier calls, which this request's own
  // secrets need not include.
  return for_model ? sessions.redact(session_id, std::move(shown)) : std::string();
}

// What the model is told of a failed call: a short fixed text, never the
// transport's own words; a credential kept off plain HTTP is named as the
// user's request names it.
std::string agent_call_error(const api::ApiError& e) {
  if (e.kind == api::ApiError::Kind::timed_out) return std::string(k_agent_call_timed_out);
  if (e.kind == api::ApiError::Kind::cleartext_credentials) return api::format_api_error(e);
  return std::string(k_agent_call_failed);
}

// A base URL with a user name or password would keep them in the inventory
// file in clear: it is refused before anything is saved, without quoting it.
Result<void> check_saved_base_url(const std::optional<std::string>& base_url) {
  // A base URL is optional, and its absence passes.
  if (!base_url) return {};
  const std::string_view text = core::trim_white_space(*base_url);
  const auto url = http::parse_url(text);
  if (url ? url->has_userinfo : http::without_userinfo(text) != text) {
    return fail(api::format_api_error(
        {api::ApiError::Kind::invalid_endpoint, "base URL must not embed credentials (use the auth scheme)", {}}));
  }
  return {};
}

// Whether the request carries a value for the header the controller's own
// auth would set: a request with its own token (one imported from Postman, say).
bool carries_own_auth_header(const inventory::AuthScheme& scheme,
                             const std::optional<std::vector<std::pair<std::string, std::string>>>& headers) {
  namespace as = inventory::auth_scheme;
  if (!headers) return false;
  // Bearer and Basic both use this header, while an API key names its own. The remaining schemes
  // return false, so for them a failed credential lookup always stops the request.
  std::string_view name = "Authorization";
  if (const auto* key = std::get_if<as::ApiKey>(&scheme.value)) {
    name = key->header;
  } else if (!std::holds_alternative<as::Bearer>(scheme.value) && !std::holds_alternative<as::Basic>(scheme.value)) {
    return false;
  }
  const auto same_name = [&](std::string_view other) {
    // Header names are compared without regard to case. The casts matter because tolower is
    // undefined for a negative char.
    return std::ranges::equal(other, name, [](char a, char b) {
      return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
    });
  };
  // A header that is present but blank does not count as the request's own credential.
  return std::ranges::any_of(*headers, [&](const auto& h) {
    return same_name(h.first) && !core::trim_white_space(h.second).empty();
  });
}

}  // namespace

inventory::ApiSession api_session_from_input(ApiSessionInput input, std::optional<inventory::SecretRef> secret) {
  // Only the inventory part of the input is taken over; the secret comes from the separate
  // argument, which the caller has already settled.
  inventory::ApiSession s = std::move(static_cast<inventory::ApiSession&>(input));
  s.secret = std::move(secret);
  // A pin that came with the input is dropped, so adding or updating a session cannot bring one
  // in; api_trust_cert is the command that sets it.
  s.pinned_cert_sha256.reset();
  return s;
}

// The text arguments are taken by value because the coroutine suspends and may outlast the
// caller's own strings. The state references must stay valid until it finishes.
boost::asio::awaitable<Result<api::ApiResponse>> api_send_request(
    SecretsState& secrets, ApiTrustState& trust, ApiState& api_state, InventoryStore& store, std::string session_id,
    std::string method, std::string path, std::optional<std::vector<std::pair<std::string, std::string>>> header_pairs,
    std::optional<std::string> body) {
  auto session = co_await resolve_api_session(store, session_id);
  if (!session) co_return std::unexpected(std::move(session.error()));
  // The path is checked before the pin or a credential is fetched.
  if (auto placed = api::check_placeholder_placement(path); !placed) co_return std::unexpected(placed.error());
  // The pin is loaded before anything is sent, and a failure here ends the request.
  if (auto pinned = co_await load_confirmed_pin(trust, store, session_id); !pinned) {
    co_return std::unexpected(std::move(pinned.error()));
  }
  auto auth = co_await api_key_header_for_session(secrets.registry.get(), session->auth, session->secret);
  if (!auth) {
    // This looks at header_pairs while its strings are still intact; the loop further down moves
    // them out.
    if (!carries_own_auth_header(session->auth, header_pairs)) co_return std::unexpected(std::move(auth.error()));
    // The controller's credential cannot be had, but the request brings its own.
    auth = api::ResolvedAuth{api::NoAuth{}};
  }

  std::vector<http::Header> headers;
  if (header_pairs) {
    for (auto& [name, value] : *header_pairs) headers.push_back({std::move(name), std::move(value)});
  }
  // A copy from before the placeholders are filled in. After the reply it shows which headers
  // contained the password placeholder.
  const std::vector<http::Header> as_given = headers;
  ApiSecrets seen;
  collect_auth_secrets(*auth, seen.own);
  bool login = false;

  if (const auto* login_scheme = std::get_if<inventory::auth_scheme::LoginCredentials>(&session->auth.value)) {
    auto use = api::find_credential_placeholders(path, headers, body);
    if (!use) co_return std::unexpected(std::move(use.error()));
    if (use->password) {
      // The stored reference and the transport are both checked before the password is fetched, so
      // a request that would be refused does not read it at all.
      if (!session->secret) co_return fail("this controller has no stored credential to log in with");
      // The password goes nowhere in the clear but to loopback.
      if (auto clear = api::check_credentials_transport(session->endpoint.base); !clear) {
        co_return fail(api::format_api_error(clear.error()));
      }
      auto password = co_await resolve_api_session_secret(secrets.registry.get(), session->secret);
      if (!password) co_return std::unexpected(std::move(password.error()));
      api::substitute_request_credentials(login_scheme->username, &*password, headers, body);
      // Moved only after the substitution has used it. From here on the password is among the
      // values to be redacted.
      seen.own.push_back(std::move(*password));
      // Tokens found under telling JSON keys in the reply will now be kept as the session's own.
      login = true;
    } else if (use->username) {
      // The null password means that only the user name is filled in, so nothing is fetched and
      // the request does not count as a login.
      api::substitute_request_credentials(login_scheme->username, nullptr, headers, body);
    }
  }

  const auto origin = api::origin_serialization(session->endpoint.base);
  // The send takes method by move, and the history entry needs it afterwards.
  const std::string method_as_given = method;
  // Worked out after the placeholders are filled in, from the headers as they will be sent. The
  // same list then serves both the redaction and the send.
  const auto secret_names = api_state.sessions->secret_header_names(session_id, headers);
  collect_credential_header_secrets(headers, secret_names, seen.own);
  auto reply = co_await api::send_api_request(*trust.api_client, session->endpoint.base, std::move(method), path,
                                              headers, std::move(body), *auth, secret_names);
  // A failed send leaves no history entry and stores no session header.
  if (!reply) co_return fail(api::format_api_error(reply.error()));

  // Keeps the first header that qualifies as the session's auth for this origin, whatever status
  // the reply has. With Accept first and a session token second, the token is stored and the loop
  // ends. A header that had the password placeholder is passed over, so the password is not kept
  // for later calls.
  for (std::size_t i = 0; i < headers.size() && i < as_given.size(); ++i) {
    if (as_given[i].value.find("{{password}}") != std::string::npos) continue;
    if (core::trim_white_space(headers[i].value).empty() || !is_session_auth_header(headers[i].name)) continue;
    api_state.sessions->store_session_auth(session_id, origin, headers[i].name, core::SecretString(headers[i].value));
    break;
  }
  // Recorded before the reply is moved out below. The returned text is empty because this reply is
  // not for the model.
  record_api_reply(*api_state.sessions, session_id, *session, method_as_given, path, *reply, std::move(seen), login,
                   false);
  co_return std::move(*reply);
}

boost::asio::awaitable<std::optional<ResolvedApiSession>> api_session_for_call(InventoryStore& store, std::string id) {
  auto session = co_await resolve_api_session(store, std::move(id));
  // The reason for the failure is dropped, so the agent's side learns only that the session could
  // not be resolved.
  if (!session) co_return std::nullopt;
  co_return std::move(*session);
}

boost::asio::awaitable<chat::ApiPathCheck> AppApiCaller::check_api_path(std::string session_id, std::string path) {
  auto session = co_await api_session_for_call(*inventory_, std::move(session_id));
  if (!session) co_return chat::ApiPathCheck{chat::ApiPathCheck::Kind::unresolved, {}};
  if (!api::check_agent_request(session->endpoint, "GET", path)) {
    co_return chat::ApiPathCheck{chat::ApiPathCheck::Kind::outside, std::string(chat::k_outside_surface)};
  }
  co_return chat::ApiPathCheck{chat::ApiPathCheck::Kind::inside, {}};
}

boost::asio::awaitable<std::expected<std::string, agent::ToolError>> AppApiCaller::run_agent_api_call(
    std::string session_id, std::string path) {
  using agent::ToolError;
  const auto failed = [](std::string_view text) {
    return std::unexpected(ToolError{ToolError::Kind::dispatcher, std::string(text)});
  };
  auto session = co_await api_session_for_call(*inventory_, session_id);
  if (!session) co_return std::unexpected(ToolError{ToolError::Kind::session_not_found, session_id});
  // Checked here again although check_api_path exists: the session is read afresh, and its record
  // may differ from the one seen then.
  if (!api::check_agent_request(session->endpoint, "GET", path)) co_return failed(chat::k_outside_surface);
  if (auto pinned = co_await load_confirmed_pin(*trust_, *inventory_, session_id); !pinned) {
    // The detailed pin error is not passed on; the model gets the same fixed text as for a failed
    // call.
    co_return failed(k_agent_call_failed);
  }
  auto auth = co_await api_key_header_for_session(secrets_->registry.get(), session->auth, session->secret);
  // There is no fallback to a header of the request's own, as in api_send_request, because the
  // agent supplies nothing but a path.
  if (!auth) co_return failed(k_agent_auth_failed);

  ApiSecrets seen;
  collect_auth_secrets(*auth, seen.own);
  std::vector<http::Header> headers;
  const auto origin = api::origin_serialization(session->endpoint.base);
  // Reuses a header kept by an earlier api_send_request or set through api_set_session_auth. The
  // lookup includes the origin, so once the base URL points to another host the old token is not
  // sent there.
  if (auto captured = api_->sessions->session_auth_for_origin(session_id, origin)) {
    headers.push_back({std::move(captured->first), std::string(captured->second.expose())});
  }
  const auto secret_names = api_->sessions->secret_header_names(session_id, headers);
  collect_credential_header_secrets(headers, secret_names, seen.own);
  auto reply = co_await api::send_api_request(*trust_->api_client, session->endpoint.base, "GET", path,
                                              std::move(headers), std::nullopt, *auth, secret_names);
  if (!reply) co_return failed(agent_call_error(reply.error()));
  // A call by the agent is not a login, so tokens under JSON keys go to seen and not to own. The
  // body comes back redacted, without the status.
  co_return record_api_reply(*api_->sessions, session_id, *session, "GET", path, *reply, std::move(seen), false, true);
}

boost::asio::awaitable<Result<std::vector<ApiSessionView>>> list_api_sessions(InventoryStore& store) {
  auto file = co_await read_inventory(store);
  if (!file) co_return std::unexpected(std::move(file.error()));
  std::vector<ApiSessionView> rows;
  rows.reserve(file->api_session.size());
  // The records are moved out, which is fine because file is a local copy that ends with this
  // call.
  for (auto& s : file->api_session) rows.emplace_back(std::move(s));
  co_return rows;
}

boost::asio::awaitable<Result<void>> add_api_session(InventoryStore& store, ApiSessionInput input) {
  if (auto clean = check_saved_base_url(input.base_url); !clean) co_return clean;
  auto secret = chosen_secret(input);
  // Without this test a scheme that needs a credential would be saved with no reference to one.
  if (!secret && !std::holds_alternative<inventory::auth_scheme::None>(input.auth.value)) {
    co_return fail("a secret reference is required for this auth scheme");
  }
  auto record = api_session_from_input(std::move(input), std::move(secret));
  // The edit owns its record, so it does not depend on the input once edit_inventory runs it.
  InventoryEdit edit = [record = std::move(record)](inventory::InventoryDocument& doc) {
    return inventory::add_api_session_entry(doc, record);
  };
  auto saved = co_await edit_inventory(store, std::move(edit));
  co_return saved;
}

boost::asio::awaitable<Result<void>> update_api_session(InventoryStore& store, std::string id, ApiSessionInput input) {
  if (auto clean = check_saved_base_url(input.base_url); !clean) co_return clean;
  auto secret = chosen_secret(input);
  // On an update, no secret in the input means that the stored reference is kept, so a caller can
  // change other fields without giving it again. Switching to None leaves the record without one.
  if (!secret && !std::holds_alternative<inventory::auth_scheme::None>(input.auth.value)) {
    auto stored = co_await stored_api_session_secret(store, id);
    if (!stored) co_return std::unexpected(std::move(stored.error()));
    secret = std::move(*stored);
  }
  auto record = api_session_from_input(std::move(input), std::move(secret));
  InventoryEdit edit = [id = std::move(id), record = std::move(record)](inventory::InventoryDocument& doc) {
    return inventory::update_api_session_entry(doc, id, record);
  };
  auto saved = co_await edit_inventory(store, std::move(edit));
  co_return saved;
}

boost::asio::awaitable<Result<void>> delete_api_session(ApiState& api_state, InventoryStore& store, std::string id) {
  // The id is copied into the edit because unregister needs it afterwards.
  InventoryEdit edit = [id](inventory::InventoryDocument& doc) { return inventory::delete_api_session_entry(doc, id); };
  auto removed = co_await edit_inventory(store, std::move(edit));
  // If the record could not be removed, the live session keeps its history and tokens.
  if (!removed) co_return removed;
  api_state.sessions->unregister(id);
  co_return Result<void>{};
}

boost::asio::awaitable<Result<void>> api_trust_cert(ApiTrustState& trust, InventoryStore& store, std::string id,
                                                    std::string sha256_hex) {
  std::string text(core::trim_white_space(sha256_hex));
  // Lowered first so that the same fingerprint typed in either case is saved as the same text.
  for (char& c : text) c = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
  const auto fingerprint = parse_sha256_hex(text);
  if (!fingerprint) co_return fail("cert fingerprint must be 64 hex characters (SHA-256)");
  InventoryEdit edit = [id, text](inventory::InventoryDocument& doc) {
    return inventory::set_api_session_pin(doc, id, text);
  };
  // The order is inventory, then the confirmed record, then the client. A failure stops the later
  // steps, so the client does not accept a pin that was not stored in both places.
  auto saved = co_await edit_inventory(store, std::move(edit));
  if (!saved) co_return saved;
  auto key = co_await api_session_host_key(store, id);
  if (!key) co_return std::unexpected(std::move(key.error()));
  // A session without a host keeps the pin in its record, but there is nothing to install it for
  // yet.
  if (key->host) {
    if (auto confirmed = trust.confirmed_certs->record(*key->host, *fingerprint); !confirmed) co_return confirmed;
    api::install_cert_pin(*trust.api_client, *key->host, *fingerprint);
  }
  co_return Result<void>{};
}

boost::asio::awaitable<Result<std::optional<std::string>>> api_pending_cert(ApiTrustState& trust, InventoryStore& store,
                                                                            std::string id) {
  auto key = co_await api_session_host_key(store, std::move(id));
  if (!key) co_return std::unexpected(std::move(key.error()));
  // No host and no rejected certificate both give an empty result and not an error.
  if (!key->host) co_return std::optional<std::string>{};
  const auto rejected = api::rejected_cert_for_host(*trust.api_client, *key->host);
  if (!rejected) co_return std::optional<std::string>{};
  co_return std::optional<std::string>{format_sha256_hex(*rejected)};
}

boost::asio::awaitable<Result<void>> enroll_api_session_secret(SecretsState& secrets, InventoryStore& store,
                                                               std::string id, core::SecretString value) {
  // The record supplies only the reference under which the value is enrolled; the value itself
  // goes to the secret registry and not into the inventory.
  auto ref = co_await stored_api_session_secret(store, std::move(id));
  if (!ref) co_return std::unexpected(std::move(ref.error()));
  auto stored = co_await auth::enroll_secret_value(secrets.secret_registry(), std::move(*ref), std::move(value));
  if (!stored) co_return fail(stored.error().message());
  co_return Result<void>{};
}

boost::asio::awaitable<Result<void>> api_set_session_auth(ApiState& api_state, InventoryStore& store, std::string id,
                                                          std::string header, core::SecretString value) {
  auto session = co_await resolve_api_session(store, id);
  if (!session) co_return std::unexpected(std::move(session.error()));
  // Stored under the origin of the session's present base URL, the same key that
  // run_agent_api_call looks up.
  api_state.sessions->store_session_auth(id, api::origin_serialization(session->endpoint.base), std::move(header),
                                         std::move(value));
  co_return Result<void>{};
}

boost::asio::awaitable<Result<void>> register_api_session(ApiState& api_state, InventoryStore& store, std::string id,
                                                          std::vector<std::pair<std::string, std::string>> endpoints) {
  auto file = co_await read_inventory(store);
  // An inventory that cannot be read and an id it does not hold both end in success with nothing
  // registered.
  if (!file) co_return Result<void>{};
  const auto* s = find_api_session(*file, id);
  if (s == nullptr) co_return Result<void>{};
  // s points into file, so file has to live until this call is done.
  api_state.sessions->register_session(std::move(id), s->name, s->vendor, std::move(endpoints));
  co_return Result<void>{};
}

boost::asio::awaitable<Result<void>> close_api_session(ApiState& api_state, std::string id) {
  // Only the live state is dropped; the inventory record stays, unlike in delete_api_session.
  api_state.sessions->unregister(id);
  co_return Result<void>{};
}

boost::asio::awaitable<Result<std::string>> api_session_history(ApiState& api_state, std::string id) {
  // A session with no history text gives an empty string and not an error.
  co_return api_state.sessions->history_text(id).value_or("");
}

void register_api_commands(bridge::CommandRegistry& r) {
  // These strings are the names under which the commands are called, so renaming a function here
  // must leave its string alone.
  r.task("list_api_sessions", &list_api_sessions);
  r.task("add_api_session", &add_api_session);
  r.task("update_api_session", &update_api_session);
  r.task("delete_api_session", &delete_api_session);
  r.task("register_api_session", &register_api_session);
  r.task("close_api_session", &close_api_session);
  r.task("api_send_request", &api_send_request);
  r.task("api_session_history", &api_session_history);
  r.task("api_set_session_auth", &api_set_session_auth);
  r.task("api_trust_cert", &api_trust_cert);
  r.task("api_pending_cert", &api_pending_cert);
  r.task("enroll_api_session_secret", &enroll_api_session_secret);
}

}  // namespace velmora::commands
