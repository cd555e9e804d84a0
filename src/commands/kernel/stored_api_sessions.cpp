/*
 * Looks up stored API sessions in the inventory and prepares what a request to one needs: the
 * endpoint, the authentication and the confirmed certificate pin. Each lookup reads the inventory
 * again and works on its own copy, so it sees edits made since the last one. The scheme and secret
 * reference from resolve_api_session fit api_key_header_for_session, which resolves the secret and
 * builds the auth value. Pins take a separate path, through load_confirmed_pin into the shared API
 * client.
 */
#include "velmora/commands/kernel/stored_api_sessions.hpp"

#include "velmora/auth/registry.hpp"
#include "velmora/commands/kernel/cert_pins.hpp"

#include <fmt/format.h>

namespace velmora::commands {
namespace {

std::string not_found(const std::string& id) { return "api session '" + id + "' not found"; }
// Names both causes because stored_api_session_secret does not tell an absent session from one
// without a secret.
std::string no_secret(const std::string& id) { return "api session '" + id + "' not found or has no stored secret"; }

// The backend's own text stays out; an environment variable's name, which
// the user chose and must set, comes in.
std::string api_auth_failure(const inventory::SecretRef& ref) {
  if (const auto* env = std::get_if<inventory::secret_ref::Env>(&ref.value)) {
    return fmt::format("api auth resolution failed: the environment variable {} is not set for Velmora", env->var);
  }
  return "api auth resolution failed";
}

}  // namespace

// Returns a pointer into `file`, valid only as long as that file lives, or null when no session
// has the id. With duplicate ids the first one wins.
const inventory::ApiSession* find_api_session(const inventory::InventoryFile& file, const std::string& id) {
  for (const auto& s : file.api_session) {
    if (s.id == id) return &s;
  }
  return nullptr;
}

boost::asio::awaitable<Result<ResolvedApiSession>> resolve_api_session(InventoryStore& store, std::string id) {
  auto file = co_await read_inventory(store);
  if (!file) co_return std::unexpected(std::move(file.error()));
  const auto* s = find_api_session(*file, id);
  if (s == nullptr) co_return fail(not_found(id));
  auto endpoint = api::endpoint_for_session(*s);
  if (!endpoint) co_return fail(api::format_api_error(endpoint.error()));
  // The session's fields are copied out, since `s` points into a file that ends with this
  // coroutine.
  co_return ResolvedApiSession{std::move(*endpoint), s->auth, s->secret, s->name, s->vendor};
}

boost::asio::awaitable<Result<inventory::SecretRef>> stored_api_session_secret(InventoryStore& store, std::string id) {
  auto file = co_await read_inventory(store);
  if (!file) co_return std::unexpected(std::move(file.error()));
  const auto* s = find_api_session(*file, id);
  if (s == nullptr || !s->secret) co_return fail(no_secret(id));
  co_return *s->secret;
}

boost::asio::awaitable<Result<ApiHostKey>> api_session_host_key(InventoryStore& store, std::string id) {
  auto file = co_await read_inventory(store);
  if (!file) co_return std::unexpected(std::move(file.error()));
  const auto* s = find_api_session(*file, id);
  // An unknown session is not an error here: host and pin both stay empty, and load_confirmed_pin
  // then installs nothing.
  if (s == nullptr) co_return ApiHostKey{};
  ApiHostKey key;
  key.pinned = s->pinned_cert_sha256;
  // The endpoint's own host, whatever the kind: the host the TLS layer sees.
  if (auto endpoint = api::endpoint_for_session(*s)) key.host = http::pin_host_key(endpoint->base.connect_host());
  co_return key;
}

// The stored pin counts only when the user confirmed that very pair; a pin
// put into the inventory by hand is not.
boost::asio::awaitable<Result<void>> load_confirmed_pin(ApiTrustState& trust, InventoryStore& store,
                                                        const std::string& session_id) {
  auto key = co_await api_session_host_key(store, session_id);
  if (!key) co_return std::unexpected(std::move(key.error()));
  if (key->host && key->pinned) {
    const auto pin = parse_sha256_hex(*key->pinned);
    if (pin && trust.confirmed_certs->confirms(*key->host, *pin)) {
      api::install_cert_pin(*trust.api_client, *key->host, *pin);
    }
  }
  // Success does not mean that a pin is in place: a missing host or pin, a text that is not a
  // SHA-256 and an unconfirmed pair all end here too.
  co_return Result<void>{};
}

boost::asio::awaitable<Result<api::ResolvedAuth>> api_key_header_for_session(
    const auth::SecretRegistry* secrets, const inventory::AuthScheme& scheme,
    const std::optional<inventory::SecretRef>& secret) {
  namespace as = inventory::auth_scheme;
  // Returns before the secret is touched, so these schemes work without a stored secret. For
  // LoginCredentials this function builds no header.
  if (std::holds_alternative<as::None>(scheme.value) || std::holds_alternative<as::LoginCredentials>(scheme.value)) {
    co_return api::ResolvedAuth{api::NoAuth{}};
  }
  auto value = co_await resolve_api_session_secret(secrets, secret);
  if (!value) co_return std::unexpected(std::move(value.error()));
  if (std::holds_alternative<as::Bearer>(scheme.value)) co_return api::ResolvedAuth{api::BearerAuth{std::move(*value)}};
  if (const auto* basic = std::get_if<as::Basic>(&scheme.value)) {
    co_return api::ResolvedAuth{api::BasicAuth{basic->username, std::move(*value)}};
  }
  // ApiKey is the only kind left at this point. std::get throws for any other, so a new scheme
  // needs its own branch above.
  const auto& key = std::get<as::ApiKey>(scheme.value);
  auto resolved = api::api_key_auth(key.header, key.value_prefix, std::move(*value));
  if (!resolved) co_return fail("invalid api-key header name");
  co_return std::move(*resolved);
}

boost::asio::awaitable<Result<core::SecretString>> resolve_api_session_secret(
    const auth::SecretRegistry* secrets, const std::optional<inventory::SecretRef>& ref) {
  if (!ref) co_return fail("auth scheme needs a secret");
  // Without a registry the text is the same as for a failed lookup, so callers cannot tell the two
  // apart by it.
  if (secrets == nullptr) co_return fail(api_auth_failure(*ref));
  auto value = co_await auth::resolve_secret(*secrets, *ref);
  if (!value) co_return fail(api_auth_failure(*ref));
  co_return std::move(*value);
}

}  // namespace velmora::commands
