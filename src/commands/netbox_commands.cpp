/*
 * Compares the device list of a NetBox server with the inventory and applies a set of changes sent
 * back to it. A preview resolves the API session into a target with address, credentials and pin,
 * downloads the devices page by page, parses them and builds the differences; it writes nothing.
 * Applying is a separate command: it takes the changes from its payload and edits the inventory
 * without asking NetBox again. Limits on pages, page size and total size bound the download when
 * an instance ignores the requested page limit.
 */
#include "velmora/commands/netbox_commands.hpp"

#include <optional>
#include <unordered_set>
#include <utility>
#include <vector>

#include <boost/asio/ip/address.hpp>
#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "velmora/auth/registry.hpp"
#include "velmora/cloud_client/tls.hpp"
#include "velmora/commands/app_state.hpp"
#include "velmora/commands/cert_pins.hpp"
#include "velmora/commands/inventory_operations.hpp"
#include "velmora/commands/inventory_store.hpp"
#include "velmora/core/base64.hpp"
#include "velmora/http/client.hpp"
#include "velmora/http/pins.hpp"
#include "velmora/importers/netbox.hpp"

namespace velmora::commands {
namespace {

using boost::asio::awaitable;
using importers::NetBoxApplyResult;
using importers::NetBoxSyncPreview;

// What every page request needs. At most one kind of credential is set: a header for an API key or
// basic login, or the bearer token. With no authentication both stay empty.
struct NetBoxTarget {
  http::Url base;
  std::vector<http::Header> headers;
  std::optional<core::SecretString> bearer;
  std::optional<Sha256> pin;
};

// Accepts the exact name localhost or a literal loopback address such as 127.0.0.1. Other names
// fail to parse as an address and count as remote, as no DNS look-up is made.
bool netbox_is_loopback(const http::Url& url) {
  const std::string host = url.connect_host();
  if (host == "localhost") return true;
  boost::system::error_code ec;
  const auto address = boost::asio::ip::make_address(host, ec);
  return !ec && address.is_loopback();
}

// The session's API root, credentials and pin. The credentials go only over
// HTTPS or to a loopback address, so that a token never crosses a network in
// the clear.
awaitable<Result<NetBoxTarget>> netbox_target(const AppState& state, InventoryStore& store,
                                              const std::string& session_id) {
  auto inventory = co_await read_inventory_snapshot(store);
  if (!inventory) co_return std::unexpected(std::move(inventory.error()));
  // Points into the snapshot, so inventory must stay in scope until the last use, also across the
  // wait for the secret. If an id occurs twice, the last one wins.
  const inventory::ApiSession* session = nullptr;
  for (const auto& s : (*inventory)->api_session) {
    if (s.id == session_id) session = &s;
  }
  if (session == nullptr) co_return fail(fmt::format("api session '{}' not found", session_id));
  if (!session->base_url) co_return fail(fmt::format("api session '{}' has no base URL", session_id));
  auto url = http::parse_url(*session->base_url);
  if (!url) co_return fail(fmt::format("api session '{}': invalid base URL: {}", session_id, url.error()));
  NetBoxTarget target{.base = std::move(*url), .headers = {}, .bearer = {}, .pin = {}};
  // Page paths are relative: a base path of /api becomes /api/, and requests then go to
  // /api/dcim/devices/. Without the slash the two parts would run together.
  if (!target.base.path.ends_with('/')) target.base.path.push_back('/');
  // Only a pin the user confirmed counts, as for every API session: one put
  // into the inventory by hand is not.
  if (session->pinned_cert_sha256) {
    const auto pin = parse_sha256_hex(*session->pinned_cert_sha256);
    if (pin && state.confirmed_certs->confirms(http::pin_host_key(target.base.connect_host()), *pin)) {
      target.pin = pin;
    }
  }

  const auto& scheme = session->auth.value;
  // With no credentials there is nothing to protect on the wire, so this case returns before the
  // secret and transport checks.
  if (std::holds_alternative<inventory::auth_scheme::None>(scheme)) co_return target;
  if (std::holds_alternative<inventory::auth_scheme::LoginCredentials>(scheme)) {
    co_return fail(fmt::format("api session '{}': NetBox takes an API token, not a login", session_id));
  }
  if (!session->secret) co_return fail(fmt::format("api session '{}' has no secret", session_id));
  // Checked before the secret is resolved, so a refused address does not even cause the secret to
  // be read.
  if (!target.base.tls && !netbox_is_loopback(target.base)) {
    co_return fail(fmt::format("api session '{}': the API token is sent only over HTTPS or to a loopback address",
                               session_id));
  }
  auto secret = co_await auth::resolve_secret(state.secret_registry(), *session->secret);
  if (!secret) co_return fail(auth::format_secret_error(secret.error()));
  if (const auto* key = std::get_if<inventory::auth_scheme::ApiKey>(&scheme)) {
    target.headers.push_back({key->header, key->value_prefix + std::string(secret->expose())});
  } else if (std::holds_alternative<inventory::auth_scheme::Bearer>(scheme)) {
    target.bearer = std::move(*secret);
  } else if (const auto* basic = std::get_if<inventory::auth_scheme::Basic>(&scheme)) {
    const std::string pair = basic->username + ":" + std::string(secret->expose());
    target.headers.push_back({"Authorization", "Basic " + core::base64_encode(pair)});
  }
  co_return target;
}

std::shared_ptr<const http::Client> netbox_client(const NetBoxTarget& target) {
  auto pins = std::make_shared<cloud_client::PinStore>();
  // The store is new for this client and holds at most this one pin, under the key of the target's
  // host.
  if (target.pin) pins->entries.emplace(cloud_client::pin_host_key(target.base.connect_host()), *target.pin);
  return std::make_shared<const http::Client>(
      cloud_client::pinned_tls_settings(std::move(pins), std::make_shared<cloud_client::PinStore>()));
}

struct NetBoxPages {
  std::vector<nlohmann::json> pages;
  std::vector<std::string> warnings;
  bool truncated = false;
};

// Requests pages in order until one names no further page or the page limit is reached. One failed
// page fails the whole fetch, so a list cut short at the page limit comes back with truncated set.
awaitable<Result<NetBoxPages>> fetch_netbox_pages(const NetBoxTarget& target, bool active_only) {
  const auto client = netbox_client(target);
  NetBoxPages out;
  std::uint64_t total = 0;
  for (std::size_t i = 0; i < k_netbox_max_pages; ++i) {
    http::Url url = target.base;
    const std::string relative = netbox_page_path(i, active_only);
    const std::size_t query = relative.find('?');
    // netbox_page_path puts in a question mark every time, so the find succeeds. The path part is
    // added to the base path, while the query replaces any query of the base URL.
    url.path += relative.substr(0, query);
    url.query = relative.substr(query + 1);
    http::Request request{.method = "GET", .url = std::move(url), .headers = target.headers};
    // Cloned, because the same token is needed again for the next page.
    if (target.bearer) request.bearer = target.bearer->clone();
    auto reply = co_await client->send(std::move(request));
    if (!reply) co_return fail(fmt::format("NetBox request failed: {}", reply.error().message));
    if (reply->status() < 200 || reply->status() > 299) {
      co_return fail(fmt::format(
          "NetBox returned HTTP {} on page {} \xE2\x80\x94 check the session's base URL (\xE2\x80\xA6/api) and API token",
          reply->status(), i + 1));
    }
    std::string body;
    while (true) {
      auto chunk = co_await reply->next_chunk();
      if (!chunk) co_return fail(fmt::format("NetBox request failed: {}", chunk.error().message));
      if (!*chunk) break;
      body += **chunk;
      // Tested after each chunk, so reading stops at the first chunk that goes over the cap and
      // not at the end of the body.
      if (body.size() > k_netbox_page_cap) {
        co_return fail(fmt::format(
            "NetBox page {} exceeded the response size cap \xE2\x80\x94 the instance is not honoring the page limit",
            i + 1));
      }
    }
    total += body.size();
    if (total > k_netbox_fetch_cap) {
      co_return fail(
          "NetBox responses exceeded the total sync fetch cap (64 MiB) \xE2\x80\x94 the instance is not honoring "
          "fields=/limit trimming");
    }
    nlohmann::json page = nlohmann::json::parse(body, nullptr, false);
    if (page.is_discarded()) co_return fail(fmt::format("NetBox page {} was not valid JSON", i + 1));
    // Only the presence of next counts. Its link is not followed, as the loop builds each address
    // from the page index. A page that is not a JSON object also ends the loop.
    const bool more = page.is_object() && page.contains("next") && !page["next"].is_null();
    out.pages.push_back(std::move(page));
    if (!more) co_return out;
  }
  // Reached when the last allowed page still names a next one; preview_netbox_sync then treats the
  // list as incomplete.
  out.truncated = true;
  out.warnings.push_back(fmt::format(
      "stopped after {} devices \xE2\x80\x94 NetBox reports more; refine with the active-only filter or sync in stages",
      k_netbox_page_size * k_netbox_max_pages));
  co_return out;
}

awaitable<Result<NetBoxSyncPreview>> preview_netbox_sync(AppState& state, InventoryStore& store, std::string session_id,
                                                         std::optional<bool> active_only) {
  auto target = co_await netbox_target(state, store, session_id);
  if (!target) co_return std::unexpected(std::move(target.error()));
  auto fetched = co_await fetch_netbox_pages(*target, active_only.value_or(true));
  if (!fetched) co_return std::unexpected(std::move(fetched.error()));
  importers::NetBoxDeviceList list = importers::parse_netbox_device_list(fetched->pages);
  fetched->pages.clear();

  // Read after the download, so the comparison uses the inventory as it stands now and not as it
  // was before a slow fetch.
  auto inventory = co_await read_inventory_snapshot(store);
  if (!inventory) co_return std::unexpected(std::move(inventory.error()));
  const auto& devices = (*inventory)->device;
  // A device missing from a cut-short list may still be in NetBox.
  const bool complete = !fetched->truncated && list.every_page_read;
  NetBoxSyncPreview preview = importers::build_netbox_sync_preview(devices, list.devices, complete);
  std::unordered_set<std::string> ids;
  for (const auto& d : devices) ids.insert(d.id);
  importers::build_netbox_diff(preview.new_devices, ids);
  preview.warnings = std::move(fetched->warnings);
  for (std::string& w : list.warnings) preview.warnings.push_back(std::move(w));
  preview.fetched = list.devices.size();
  co_return preview;
}

// The counts are the sizes of the requested lists, returned only if the edit succeeds. The lambda
// can refer to payload because the coroutine holds it by value across the wait.
awaitable<Result<NetBoxApplyResult>> apply_netbox_sync(InventoryStore& store, NetBoxApplyPayload payload) {
  const NetBoxApplyResult counts{
      .added = payload.adds.size(), .updated = payload.updates.size(), .deleted = payload.deletes.size()};
  auto applied = co_await edit_inventory(store, [&payload](inventory::InventoryDocument& doc) {
    return apply_netbox_edit(doc, payload);
  });
  if (!applied) co_return std::unexpected(std::move(applied.error()));
  co_return counts;
}

}  // namespace

// With a page size of 100, index 2 would give limit=100&offset=200.
std::string netbox_page_path(std::size_t page_index, bool active_only) {
  std::string path = fmt::format(
      "dcim/devices/?limit={}&offset={}&fields=id,name,status,primary_ip4,primary_ip6,platform,site,role,tags",
      k_netbox_page_size, page_index * k_netbox_page_size);
  if (active_only) path += "&status=active";
  return path;
}

void register_netbox_commands(bridge::CommandRegistry& registry) {
  registry.task("preview_netbox_sync",
                [](AppState& state, InventoryStore& store, std::string session_id, std::optional<bool> active_only) {
                  return preview_netbox_sync(state, store, std::move(session_id), active_only);
                });
  registry.task("apply_netbox_sync", [](InventoryStore& store, NetBoxApplyPayload payload) {
    return apply_netbox_sync(store, std::move(payload));
  });
}

}  // namespace velmora::commands
