/*
 * Compares the devices NetBox lists with the stored inventory, and separately applies a set of
 * chosen changes. A preview resolves the API session, reads the list page by page within fixed
 * limits, parses it and sets it against a snapshot of the inventory. Signs that the list is
 * incomplete travel along with the pages, because they decide what may be concluded from a missing
 * device. The apply step sends nothing to NetBox and keeps no link to an earlier preview: it works
 * from its payload alone, as one inventory edit.
 */
#include "velmora/commands/inventory/netbox_commands.hpp"

#include <optional>
#include <unordered_set>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "velmora/api/client.hpp"
#include "velmora/commands/inventory/inventory_operations.hpp"
#include "velmora/commands/kernel/api_trust_state.hpp"
#include "velmora/commands/kernel/inventory_store.hpp"
#include "velmora/commands/kernel/secrets_state.hpp"
#include "velmora/commands/kernel/stored_api_sessions.hpp"
#include "velmora/http/client.hpp"
#include "velmora/importers/netbox.hpp"

namespace velmora::commands {
namespace {

using boost::asio::awaitable;
using importers::NetBoxApplyResult;
using importers::NetBoxSyncPreview;

constexpr std::string_view k_netbox_dash = "\xE2\x80\x94";

// The session's endpoint and credentials, resolved as for every request of an
// API session, with its confirmed pin installed in the API client.
struct NetBoxTarget {
  api::ApiEndpoint endpoint;
  // Resolved once per preview and turned into request headers anew for each page.
  api::ResolvedAuth auth;
};

awaitable<Result<NetBoxTarget>> netbox_target(SecretsState& secrets, ApiTrustState& trust, InventoryStore& store,
                                              const std::string& session_id) {
  auto session = co_await resolve_api_session(store, session_id);
  if (!session) co_return std::unexpected(std::move(session.error()));
  // Refused before the credential backend is asked, so an unsuitable session costs no secret
  // lookup.
  if (std::holds_alternative<inventory::auth_scheme::LoginCredentials>(session->auth.value)) {
    co_return fail(fmt::format("api session '{}': NetBox takes an API token, not a login", session_id));
  }
  auto auth = co_await api_key_header_for_session(secrets.registry.get(), session->auth, session->secret);
  if (!auth) co_return std::unexpected(std::move(auth.error()));
  // Awaited for its effect on the API client, so it must succeed before the first page is
  // requested; just its error is used here.
  if (auto pinned = co_await load_confirmed_pin(trust, store, session_id); !pinned) {
    co_return std::unexpected(std::move(pinned.error()));
  }
  co_return NetBoxTarget{std::move(session->endpoint), std::move(*auth)};
}

struct NetBoxPages {
  std::vector<nlohmann::json> pages;
  std::vector<std::string> warnings;
  // Set when reading stopped although the last page named a further one: at a repeated link or at
  // the page limit.
  bool truncated = false;
  // NetBox's `count` and the entries read differ: the list moved under the paging.
  bool count_differs = false;
};

// The device entries a page holds, for the comparison with its `count`.
std::size_t netbox_entries(const nlohmann::json& page) {
  // A page is either a bare array or an object with a `results` array. Other shapes count as 0 and
  // do not fail here: with a `count` of 300, 250 entries on page one and an unusable last page,
  // the totals differ and the list is marked as such.
  if (page.is_array()) return page.size();
  if (page.is_object()) {
    const auto results = page.find("results");
    if (results != page.end() && results->is_array()) return results->size();
  }
  return 0;
}

// The request for a page: the first by its path, the others by the page's
// own `next` link, whose path and query are joined under the session's base
// so that the credentials never go to another origin or outside the base.
Result<http::Url> netbox_page_url(const api::ApiEndpoint& endpoint, std::size_t index, const std::string& next,
                                  bool active_only) {
  if (index == 0) {
    auto url = api::join_api_path(endpoint.base, netbox_first_page_path(active_only));
    if (!url) return fail(api::format_api_error(url.error()));
    return std::move(*url);
  }
  // `index` is the zero-based page about to be fetched, which is also the one-based number of the
  // page that held the link. For index 1 the message rightly names page 1.
  const auto outside = [&] {
    return fail(fmt::format("NetBox page {} has a `next` link outside the session's base URL ({})", index,
                            http::quotable_url(next)));
  };
  auto link = http::parse_url(next);
  if (!link) return outside();
  // Scheme, host and port of the link are dropped, not compared, so a link that names another host
  // is still requested from the session's own. A query of limit=250&offset=250 is put back behind
  // a question mark.
  std::string relative = link->path;
  if (link->query) relative += "?" + *link->query;
  auto url = api::join_api_path(endpoint.base, relative);
  if (!url) return outside();
  return std::move(*url);
}

awaitable<Result<NetBoxPages>> fetch_netbox_pages(const ApiTrustState& trust, const NetBoxTarget& target,
                                                  bool active_only) {
  const api::ApiClient& client = *trust.api_client;
  NetBoxPages out;
  std::uint64_t total = 0;
  std::uint64_t entries = 0;
  std::optional<std::uint64_t> reported;
  std::string next;
  // A `next` that names a page already read would read the same devices
  // again and again.
  std::unordered_set<std::string> fetched;
  // At 250 devices a page, 40 pages allow for 10,000 devices. Errors inside the loop discard the
  // pages read so far, while a repeated link or the page limit returns them with a warning.
  for (std::size_t i = 0; i < k_netbox_max_pages; ++i) {
    auto url = netbox_page_url(target.endpoint, i, next, active_only);
    if (!url) co_return std::unexpected(std::move(url.error()));
    // Compares the joined URL, not the raw link, so two links that differ just in their host count
    // as the same page. The first page is recorded too, which catches a link back to the start.
    if (!fetched.insert(url->href()).second) {
      out.truncated = true;
      out.warnings.push_back(
          fmt::format("stopped after page {}: its `next` link names a page already read, so the list may be "
                      "incomplete",
                      i));
      co_return out;
    }
    auto headers = api::build_request_headers({});
    if (auto set = api::auth_header_for_scheme(target.auth, *headers); !set) {
      co_return fail(api::format_api_error(set.error()));
    }
    // This test must come before User-Agent and Accept are added: with them the list would never
    // be empty, and requests without credentials would be held to the transport check too.
    if (!headers->empty()) {
      if (auto clear = api::check_credentials_transport(*url); !clear) {
        co_return fail(api::format_api_error(clear.error()));
      }
    }
    headers->push_back({"User-Agent", std::string(api::k_api_user_agent)});
    headers->push_back({"Accept", "application/json"});
    // The request gets a copy of the URL because the call below passes `*url` as well.
    http::Request request{.method = "GET", .url = *url, .headers = std::move(*headers)};
    auto reply = co_await api::api_request_task(client, std::move(request), *url, client.request_deadline());
    if (!reply) co_return fail(api::format_api_error(reply.error()));
    // Anything outside 200 to 299 ends the preview, a redirect status included.
    if (reply->status < 200 || reply->status > 299) {
      co_return fail(fmt::format(
          "NetBox returned HTTP {} on page {} {} check the session's base URL (\xE2\x80\xA6/api) and API token",
          reply->status, i + 1, k_netbox_dash));
    }
    // Tested before parsing, since a cut-off body would otherwise be reported as invalid JSON.
    if (reply->truncated) {
      co_return fail(
          fmt::format("NetBox page {} exceeded the response size cap {} the instance is not honoring the page limit",
                      i + 1, k_netbox_dash));
    }
    // Counts body bytes over all pages, after each has arrived. Exactly 64 MiB still passes; one
    // byte more fails.
    total += reply->body.size();
    if (total > k_netbox_fetch_cap) {
      co_return fail(
          fmt::format("NetBox responses exceeded the total sync fetch cap (64 MiB) {} the instance is not "
                      "honoring fields=/limit trimming",
                      k_netbox_dash));
    }
    // With exceptions switched off, a syntax error yields a discarded value, which has to be
    // tested before the page is used.
    nlohmann::json page = nlohmann::json::parse(reply->body, nullptr, false);
    if (page.is_discarded()) co_return fail(fmt::format("NetBox page {} was not valid JSON", i + 1));
    entries += netbox_entries(page);
    // Taken from the first page alone. If it is missing or not an unsigned number, `reported`
    // stays empty and the comparison at the end is skipped.
    if (i == 0 && page.is_object() && page.contains("count") && page["count"].is_number_unsigned()) {
      reported = page["count"].get<std::uint64_t>();
    }
    // A null or missing `next`, or a page that is a bare array, ends the list.
    const bool more = page.is_object() && page.contains("next") && page["next"].is_string();
    // Copied out before the page is moved into the result on the next line.
    if (more) next = page["next"].get<std::string>();
    out.pages.push_back(std::move(page));
    if (!more) {
      // If the first page says 300 and the pages hold 250 and 49 entries, 299 were read and the
      // list counts as incomplete.
      if (reported && *reported != entries) {
        out.count_differs = true;
        out.warnings.push_back(
            fmt::format("NetBox reports {} devices but {} were read {} the list may have changed "
                        "during the sync; preview again",
                        *reported, entries, k_netbox_dash));
      }
      co_return out;
    }
  }
  // Reached only when the last allowed page still names a next one; a list that ends exactly on
  // page 40 returns from inside the loop.
  out.truncated = true;
  out.warnings.push_back(fmt::format(
      "stopped after {} devices {} NetBox reports more; refine with the active-only filter or sync in stages", entries,
      k_netbox_dash));
  co_return out;
}

awaitable<Result<NetBoxSyncPreview>> preview_netbox_sync(SecretsState& secrets, ApiTrustState& trust,
                                                         InventoryStore& store, std::string session_id,
                                                         std::optional<bool> active_only) {
  auto target = co_await netbox_target(secrets, trust, store, session_id);
  if (!target) co_return std::unexpected(std::move(target.error()));
  // An absent filter means active devices only.
  auto fetched = co_await fetch_netbox_pages(trust, *target, active_only.value_or(true));
  if (!fetched) co_return std::unexpected(std::move(fetched.error()));
  importers::NetBoxDeviceList list = importers::parse_netbox_device_list(fetched->pages);
  // Nothing below reads the raw pages, so their memory is released before the comparison.
  fetched->pages.clear();

  // Read after the slow fetch, so that edits made in the meantime are part of the comparison.
  auto inventory = co_await read_inventory_snapshot(store);
  if (!inventory) co_return std::unexpected(std::move(inventory.error()));
  const auto& devices = (*inventory)->device;
  // A device missing from a cut-short list may still be in NetBox.
  const bool complete = !fetched->truncated && !fetched->count_differs && list.every_page_read;
  NetBoxSyncPreview preview = importers::build_netbox_sync_preview(devices, list.devices, complete);
  std::unordered_set<std::string> ids;
  // Covers every stored device, whether or not NetBox lists it.
  for (const auto& d : devices) ids.insert(d.id);
  importers::build_netbox_diff(preview.new_devices, ids);
  preview.warnings = std::move(fetched->warnings);
  for (std::string& w : list.warnings) preview.warnings.push_back(std::move(w));
  // Counts the parsed devices, not the raw entries that the paging added up.
  preview.fetched = list.devices.size();
  co_return preview;
}

awaitable<Result<NetBoxApplyResult>> apply_netbox_sync(InventoryStore& store, NetBoxApplyPayload payload) {
  // Sizes of the lists sent, so an update that changes no key still counts. They are returned only
  // if the whole edit succeeds.
  const NetBoxApplyResult counts{
      .added = payload.adds.size(), .updated = payload.updates.size(), .deleted = payload.deletes.size()};
  // Capturing by reference works because `payload` lives in this coroutine's frame, which is
  // suspended until the edit is done.
  auto applied = co_await edit_inventory(store, [&payload](inventory::InventoryDocument& doc) {
    return apply_netbox_edit(doc, payload);
  });
  if (!applied) co_return std::unexpected(std::move(applied.error()));
  co_return counts;
}

}  // namespace

std::string netbox_first_page_path(bool active_only) {
  std::string path = fmt::format(
      "dcim/devices/?limit={}&offset=0&fields=id,name,status,primary_ip4,primary_ip6,platform,site,role,tags",
      k_netbox_page_size);
  // Added to the first request only; later pages depend on the `next` link to carry the filter on.
  if (active_only) path += "&status=active";
  return path;
}

void register_netbox_commands(bridge::CommandRegistry& registry) {
  registry.task("preview_netbox_sync", &preview_netbox_sync);
  registry.task("apply_netbox_sync", &apply_netbox_sync);
}

}  // namespace velmora::commands
