#pragma once

// The REST API sessions stored in the inventory, as every area that sends
// their requests reads them: the endpoint built by kind, the secret resolved,
// the certificate pin the user confirmed installed in the one API client.
// Stored sessions are looked up under the inventory's read lock, which is
// released before a pin map's lock is taken and before any request goes out.

#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "velmora/api/auth.hpp"
#include "velmora/api/endpoint.hpp"
#include "velmora/commands/kernel/api_trust_state.hpp"
#include "velmora/commands/kernel/inventory_store.hpp"
#include "velmora/core/error.hpp"
#include "velmora/core/secret_string.hpp"
#include "velmora/inventory/inventory_file.hpp"

namespace velmora::auth {
class SecretRegistry;
}

namespace velmora::commands {

// The stored session of `id` in `file`, or null.
const inventory::ApiSession* find_api_session(const inventory::InventoryFile& file, const std::string& id);

struct ResolvedApiSession {
  api::ApiEndpoint endpoint;
  inventory::AuthScheme auth;
  std::optional<inventory::SecretRef> secret;
  std::string name;
  inventory::DeviceVendor vendor;
};

// The stored session with its endpoint built by kind.
boost::asio::awaitable<Result<ResolvedApiSession>> resolve_api_session(InventoryStore& store, std::string id);
boost::asio::awaitable<Result<inventory::SecretRef>> stored_api_session_secret(InventoryStore& store, std::string id);

// Where a session's certificate pin applies: the host of the endpoint its
// kind builds (none when it cannot be built), and the stored fingerprint.
struct ApiHostKey {
  std::optional<std::string> host;
  std::optional<std::string> pinned;
};
boost::asio::awaitable<Result<ApiHostKey>> api_session_host_key(InventoryStore& store, std::string id);
// Installs the session's stored pin into the client when the user confirmed
// that very pair; a pin put into the inventory by hand is not.
boost::asio::awaitable<Result<void>> load_confirmed_pin(ApiTrustState& trust, InventoryStore& store,
                                                        const std::string& session_id);

// The scheme with its secret resolved (through the credential cache); the
// texts name the failure without the backend's own words.
boost::asio::awaitable<Result<api::ResolvedAuth>> api_key_header_for_session(
    const auth::SecretRegistry* secrets, const inventory::AuthScheme& scheme,
    const std::optional<inventory::SecretRef>& secret);

// A session's stored secret through the credential cache; the texts name the
// failure without the backend's own words.
boost::asio::awaitable<Result<core::SecretString>> resolve_api_session_secret(
    const auth::SecretRegistry* secrets, const std::optional<inventory::SecretRef>& ref);

}  // namespace velmora::commands
