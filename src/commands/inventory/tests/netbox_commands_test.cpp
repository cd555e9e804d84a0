#include "velmora/commands/inventory/netbox_commands.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>

#include <nlohmann/json.hpp>

#include "velmora/api/client.hpp"
#include "velmora/auth/registry.hpp"
#include "velmora/bridge/testing/harness.hpp"
#include "velmora/commands/kernel/api_trust_state.hpp"
#include "velmora/commands/kernel/cert_pins.hpp"
#include "velmora/commands/kernel/inventory_store.hpp"
#include "velmora/commands/kernel/secrets_state.hpp"
#include "velmora/http/pins.hpp"
#include "velmora/http/testing/fake_server.hpp"
#include "velmora/http/testing/test_ca.hpp"
#include "velmora/runtime/blocking_pool.hpp"
#include "velmora/testing/testing.hpp"

namespace velmora::commands {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;
using velmora::testing::read_file;
using velmora::testing::write_file;

const fs::path k_netbox_data = fs::path(VELMORA_TEST_DATA_DIR) / "netbox";
constexpr std::string_view k_token = "0123456789abcdef-netbox";

std::string replace_all(std::string text, std::string_view from, std::string_view to) {
  for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
  return text;
}

// The lab's device entries in NetBox's order; entries past them are made up,
// named `made_up_name` when one is given.
Json netbox_entry(std::size_t i, const std::string& made_up_name = "") {
  switch (i) {
    case 0:
      return {{"id", 1},
              {"name", "core1"},
              {"status", {{"value", "active"}}},
              {"site", {{"name", "DC1"}}},
              {"platform", {{"slug", "cisco-nxos"}}},
              {"primary_ip4", {{"address", "10.0.0.1/24"}}},
              {"primary_ip6", nullptr},
              {"tags", Json::array()}};
    case 1:
      return {{"id", 2},
              {"name", "edge1"},
              {"status", {{"value", "active"}}},
              {"site", {{"name", "DC2"}}},
              {"platform", {{"slug", "Cisco-NXOS"}}},
              {"primary_ip4", {{"address", "10.0.0.20/24"}}},
              {"tags", Json::array()}};
    case 2:
      return {{"id", 3},
              {"name", "sw1"},
              {"status", {{"value", "active"}}},
              {"site", {{"name", "DC1"}}},
              {"role", {{"slug", "access"}}},
              {"platform", {{"slug", "arista-eos"}}},
              {"primary_ip4", nullptr},
              {"primary_ip6", {{"address", "2001:db8::30/64"}}},
              {"tags", Json::array({{{"slug", "core"}}})}};
    case 3: return {{"id", 4}, {"name", "core switch 1"}, {"primary_ip4", nullptr}};
    case 4: return {{"name", "no id"}};
    default:
      return {{"id", 1000 + i},
              {"name", made_up_name.empty() ? "gen" + std::to_string(i) : made_up_name},
              {"status", {{"value", "active"}}},
              {"primary_ip4", {{"address", "10.9." + std::to_string(i / 250) + "." + std::to_string(i % 250) + "/24"}}}};
  }
}
constexpr std::size_t k_lab_entries = 5;

// A query's value of `key`, and the query with that value replaced.
std::size_t query_number(std::string_view query, std::string_view key) {
  const std::string marker = std::string(key) + "=";
  for (std::size_t at = 0; at < query.size();) {
    const std::size_t end = std::min(query.find('&', at), query.size());
    if (query.substr(at, end - at).starts_with(marker)) {
      return std::stoul(std::string(query.substr(at + marker.size(), end - at - marker.size())));
    }
    at = end + 1;
  }
  return 0;
}
std::string with_number(std::string_view query, std::string_view key, std::size_t value) {
  std::string out;
  const std::string marker = std::string(key) + "=";
  for (std::size_t at = 0; at < query.size();) {
    const std::size_t end = std::min(query.find('&', at), query.size());
    const std::string_view pair = query.substr(at, end - at);
    if (!out.empty()) out += "&";
    out += pair.starts_with(marker) ? marker + std::to_string(value) : std::string(pair);
    at = end + 1;
  }
  return out;
}

class NetBoxSyncTest : public ::testing::Test {
 protected:
  // Answers as NetBox does: a page holds at most its own page size whatever
  // the limit asks, "count" is the whole list's size and "next" is an
  // absolute link with the next offset, null on the last page.
  void answer_netbox(http::testing::Exchange& ex, int status) {
    const auto& r = ex.request();
    if (r.header("Authorization") != "Token " + std::string(k_token)) {
      ex.reply(403, "application/json", R"({"detail":"Invalid token"})");
      return;
    }
    const std::string_view prefix = "/api/dcim/devices/?";
    if (!r.target.starts_with(prefix)) {
      ex.reply(404, "application/json", "{}");
      return;
    }
    if (silent_ || falls_silent_) {
      if (falls_silent_) ex.send("H");
      ex.wait_for_close(std::chrono::seconds(30));
      return;
    }
    {
      std::lock_guard lock(raw_mutex_);
      if (raw_body_) {
        ex.reply(status, "application/json", *raw_body_);
        return;
      }
    }
    const std::string_view query = std::string_view(r.target).substr(prefix.size());
    const std::size_t limit = std::min(query_number(query, "limit"), max_page_size_.load());
    const std::size_t offset = query_number(query, "offset");
    const bool endless = endless_.load();
    const std::size_t total = k_lab_entries + extra_.load();
    Json results = Json::array();
    for (std::size_t i = offset; i < offset + limit && (endless || i < total); ++i) {
      results.push_back(netbox_entry(i, extras_named_sw_ ? "sw" : ""));
    }
    const bool more = endless || repeats_ || offset + limit < total;
    const std::size_t next_offset = repeats_ ? 0 : offset + limit;
    const std::string next = "https://" + r.header("Host").value_or("") + std::string(prefix) +
                             with_number(with_number(query, "offset", next_offset), "limit", limit);
    const Json page = {{"count", reported_count_.load() ? reported_count_.load() : (endless ? 1000000 : total)},
                       {"next", more ? Json(next) : Json()},
                       {"previous", nullptr},
                       {"results", results}};
    ex.reply(status, "application/json", page.dump());
  }

  void SetUp() override {
    env_.set("VELMORA_NETBOX_TOKEN", std::string(k_token)).set("XDG_CONFIG_HOME", (dir_ / "config").string());
    auth::RegistryOptions options;
    options.blocking = &pool_;
    auto registry = std::make_shared<auth::SecretRegistry>(
        auth::ProbeResults{auth::BackendAvailability::needs_install("Secret Service unavailable: test"),
                           {std::nullopt, auth::BackendAvailability::needs_install("op: test")},
                           auth::BackendAvailability::needs_install("SSH agent not running: test")},
        std::move(options));
    harness_.states().manage(std::make_shared<SecretsState>(std::move(registry)));
    // Made once the config folder is set: it reads the confirmed certificates there.
    trust_ = std::make_shared<ApiTrustState>();
    harness_.states().manage(trust_);
    register_netbox_commands(harness_.registry());
  }

  // The lab inventory pointing at the fake, trusted through its pin, which
  // the user confirmed unless `confirmed` is false.
  void load_inventory(std::string_view base_url, bool confirmed = true) {
    if (confirmed) {
      ASSERT_TRUE(trust_->confirmed_certs->record(http::pin_host_key("127.0.0.1"), identity_.fingerprint()));
    }
    std::string text = read_file(k_netbox_data / "inventory.toml");
    text = replace_all(text, "@BASE_URL@", base_url);
    text = replace_all(text, "@PIN@", format_sha256_hex(identity_.fingerprint()));
    write_file(file_, text);
    harness_.states().manage(std::make_shared<InventoryStore>(file_, reload_inventory(file_)));
  }

  void serve(int status = 200, bool confirmed = true) {
    server_ = std::make_unique<http::testing::FakeHttpServer>(
        [this, status](http::testing::Exchange& ex) { answer_netbox(ex, status); }, identity_);
    load_inventory(server_->url() + "/api", confirmed);
  }

  Json ok(std::string_view name, Json args) {
    const json::Reply r = harness_.call(name, std::move(args), std::chrono::seconds(60));
    EXPECT_TRUE(r.ok) << name << ": " << r.text;
    return r.ok ? Json::parse(r.text) : Json();
  }
  std::string refused(std::string_view name, Json args) {
    const json::Reply r = harness_.call(name, std::move(args), std::chrono::seconds(60));
    EXPECT_FALSE(r.ok) << name << ": " << r.text;
    return r.text;
  }

  velmora::testing::TempDir dir_;
  velmora::testing::EnvGuard env_;
  std::shared_ptr<ApiTrustState> trust_;
  runtime::BlockingPool pool_{1};
  bridge::testing::Harness harness_;
  http::testing::ServerIdentity identity_ = http::testing::self_signed({"127.0.0.1"});
  std::atomic<bool> endless_{false};
  std::atomic<bool> repeats_{false};  // every `next` names the first page again
  std::atomic<bool> silent_{false};
  std::atomic<bool> falls_silent_{false};  // sends one byte, then nothing
  std::atomic<std::size_t> max_page_size_{3};  // the lab's two pages
  std::atomic<std::size_t> extra_{0};
  std::atomic<bool> extras_named_sw_{false};
  std::atomic<std::size_t> reported_count_{0};  // the true count when 0
  std::mutex raw_mutex_;
  std::optional<std::string> raw_body_;  // replaces every page when set
  std::unique_ptr<http::testing::FakeHttpServer> server_;
  fs::path file_ = dir_ / "velmora.toml";
};

TEST_F(NetBoxSyncTest, PreviewsEveryRowKindAndAppliesTheChosenOnesLosslessly) {
  serve();
  const Json preview = ok("preview_netbox_sync", {{"apiSessionId", "nb"}, {"activeOnly", nullptr}});
  const Json expected = Json::parse(R"({
    "new": [{"netbox_id": "3", "proposed_device_id": "sw1-2", "host": "2001:db8::30", "name": "sw1",
             "status": "active", "vendor_tag": "arista_eos", "group": "DC1", "tags": ["core", "role:access"],
             "collides": false}],
    "changed": [{"device_id": "edge1", "netbox_id": "2", "changes": [
      {"field": "host", "current": "10.0.0.2", "incoming": "10.0.0.20"},
      {"field": "vendor", "current": "cisco_ios", "incoming": "nxos"},
      {"field": "group", "current": "", "incoming": "DC2"}]}],
    "stale": [{"device_id": "old", "netbox_id": "9", "host": "10.0.0.9"}],
    "unchanged": 1,
    "skipped": ["NetBox device 4 (core switch 1) has no primary IP and no usable name \u2014 nothing to connect to"],
    "warnings": ["page 2: skipped a device entry with no usable id"],
    "fetched": 4
  })");
  EXPECT_EQ(preview, expected) << preview.dump(2);
  const json::Reply raw = harness_.call("preview_netbox_sync", {{"apiSessionId", "nb"}}, std::chrono::seconds(60));
  EXPECT_TRUE(raw.text.starts_with(R"({"new":[{"netbox_id":"3","proposed_device_id")")) << raw.text;

  const auto requests = server_->requests();
  ASSERT_EQ(requests.size(), 4u);
  EXPECT_EQ(requests[0].header("Authorization"), "Token " + std::string(k_token));
  EXPECT_EQ(requests[0].target,
            "/api/dcim/devices/?limit=250&offset=0&fields=id,name,status,primary_ip4,primary_ip6,platform,site,role,"
            "tags&status=active");
  // The second page is the one the first page's `next` names.
  EXPECT_EQ(requests[1].target,
            "/api/dcim/devices/?limit=3&offset=3&fields=id,name,status,primary_ip4,primary_ip6,platform,site,role,"
            "tags&status=active");

  // What the page sends for the user's choice: the new device, the changed
  // one rewritten, the stale one removed.
  const Json payload = {{"adds",
                         {{{"id", "sw1-2"},
                           {"host", "2001:db8::30"},
                           {"vendor", "arista_eos"},
                           {"group", "DC1"},
                           {"tags", {"core", "role:access"}},
                           {"auth", "lab"},
                           {"netbox_id", "3"}}}},
                        {"updates",
                         {{{"id", "edge1"},
                           {"input",
                            {{"id", "edge1"},
                             {"host", "10.0.0.20"},
                             {"vendor", "nxos"},
                             {"group", "DC2"},
                             {"auth", "lab"},
                             {"netbox_id", "2"}}}}}},
                        {"deletes", {"old"}}};
  EXPECT_EQ(ok("apply_netbox_sync", {{"payload", payload}}), Json::parse(R"({"added":1,"updated":1,"deleted":1})"));
  std::string expected_file = read_file(k_netbox_data / "synced.toml");
  expected_file = replace_all(expected_file, "@BASE_URL@", server_->url() + "/api");
  expected_file = replace_all(expected_file, "@PIN@", format_sha256_hex(identity_.fingerprint()));
  EXPECT_EQ(read_file(file_), expected_file);

  // In step now: nothing new, changed or stale but the device NetBox cannot reach.
  const Json again = ok("preview_netbox_sync", {{"apiSessionId", "nb"}, {"activeOnly", false}});
  EXPECT_EQ(again["unchanged"], 3);
  EXPECT_TRUE(again["new"].empty() && again["changed"].empty() && again["stale"].empty()) << again.dump(2);
  EXPECT_FALSE(server_->requests().back().target.ends_with("&status=active"));
}

TEST_F(NetBoxSyncTest, CutShortFetchNamesNoDeviceStale) {
  endless_ = true;
  max_page_size_ = 1000;
  serve();
  const Json preview = ok("preview_netbox_sync", {{"apiSessionId", "nb"}});
  EXPECT_EQ(server_->requests().size(), 40u);
  EXPECT_EQ(server_->requests().back().target.find("offset=9750&"), std::string("/api/dcim/devices/?limit=250&").size());
  ASSERT_FALSE(preview["warnings"].empty());
  EXPECT_EQ(preview["warnings"][0],
            "stopped after 10000 devices \u2014 NetBox reports more; refine with the active-only filter or sync in "
            "stages");
  // "old" is missing from what was read, but NetBox may still list it.
  EXPECT_TRUE(preview["stale"].empty()) << preview.dump(2);
  EXPECT_EQ(preview["changed"].size(), 1u);
}

// A `next` link that names a page already read is not followed, and the
// devices of the page read twice are proposed once each; what was read is
// not the whole list, so nothing is named stale.
TEST_F(NetBoxSyncTest, ANextLinkBackToAPageReadIsNotFollowed) {
  repeats_ = true;
  serve();
  const Json preview = ok("preview_netbox_sync", {{"apiSessionId", "nb"}});
  // The first page by its own path, then as its `next` names it, once.
  const auto requests = server_->requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_NE(requests[1].target.find("?limit=3&offset=0&"), std::string::npos) << requests[1].target;
  EXPECT_EQ(preview["warnings"],
            Json::array({"stopped after page 2: its `next` link names a page already read, so the list may be "
                         "incomplete",
                         "page 2: skipped 3 device entries already read"}));
  std::multiset<std::string> proposed;
  for (const auto& row : preview["new"]) proposed.insert(row["netbox_id"].get<std::string>());
  for (const auto& row : preview["changed"]) proposed.insert(row["netbox_id"].get<std::string>());
  EXPECT_EQ(proposed, (std::multiset<std::string>{"2", "3"})) << preview.dump(2);
  EXPECT_EQ(preview["fetched"], 3);
  EXPECT_TRUE(preview["stale"].empty()) << preview.dump(2);
}

// NetBox's own page size below the limit asked for: every page its `next`
// names is read, and a count that differs from what was read is named.
TEST_F(NetBoxSyncTest, PagesFollowTheNextLinkWhateverNetBoxsPageSize) {
  max_page_size_ = 50;
  extra_ = 72;
  serve();
  Json preview = ok("preview_netbox_sync", {{"apiSessionId", "nb"}});
  EXPECT_EQ(preview["fetched"], 76);  // 77 entries, one without an id
  EXPECT_EQ(preview["warnings"], Json::array({"page 1: skipped a device entry with no usable id"}));
  const auto requests = server_->requests();
  ASSERT_EQ(requests.size(), 2U);
  EXPECT_NE(requests[1].target.find("?limit=50&offset=50&"), std::string::npos) << requests[1].target;
  EXPECT_EQ(preview["stale"].size(), 1u) << preview.dump(2);

  // A device that moved between pages is missing from what was read, so none is named stale.
  reported_count_ = 80;
  preview = ok("preview_netbox_sync", {{"apiSessionId", "nb"}});
  EXPECT_EQ(preview["fetched"], 76);
  ASSERT_FALSE(preview["warnings"].empty());
  EXPECT_EQ(preview["warnings"][0],
            "NetBox reports 80 devices but 77 were read \u2014 the list may have changed during the sync; preview "
            "again");
  EXPECT_TRUE(preview["stale"].empty()) << preview.dump(2);
}

// However many new devices share a name, each is proposed an id of its own
// that no device has, past "-99" too, none is said to collide, and the
// page's batch of them all is applied.
TEST_F(NetBoxSyncTest, ManyDevicesOfOneNameGetIdsOfTheirOwnAndApply) {
  max_page_size_ = 250;
  extra_ = 150;
  extras_named_sw_ = true;
  serve();
  const Json preview = ok("preview_netbox_sync", {{"apiSessionId", "nb"}});
  // The lab's sw1 and the 150 of one name: sw, sw-2 ... sw-150.
  ASSERT_EQ(preview["new"].size(), 151u) << preview.dump(2);
  std::set<std::string> proposed;
  std::set<std::string> suffixes_past_99;
  Json adds = Json::array();
  for (const auto& row : preview["new"]) {
    const auto id = row["proposed_device_id"].get<std::string>();
    SCOPED_TRACE(id);
    EXPECT_EQ(row["collides"], false);
    EXPECT_TRUE(proposed.insert(id).second);
    if (row["name"] == "sw" && id.starts_with("sw-") && id.size() > 5) suffixes_past_99.insert(id);
    Json add = {{"id", id},
                {"host", row["host"]},
                {"vendor", row["vendor_tag"]},
                {"auth", "lab"},
                {"netbox_id", row["netbox_id"]}};
    if (row.contains("group") && !row["group"].is_null()) add["group"] = row["group"];
    adds.push_back(std::move(add));
  }
  EXPECT_TRUE(proposed.contains("sw"));
  EXPECT_TRUE(proposed.contains("sw-99"));
  EXPECT_EQ(suffixes_past_99.size(), 51u);
  EXPECT_TRUE(proposed.contains("sw-150"));

  const Json applied = ok("apply_netbox_sync", {{"payload", {{"adds", adds}}}});
  EXPECT_EQ(applied, (Json{{"added", 151}, {"updated", 0}, {"deleted", 0}}));
  const Json again = ok("preview_netbox_sync", {{"apiSessionId", "nb"}});
  EXPECT_TRUE(again["new"].empty()) << again.dump(2);
  EXPECT_EQ(again["unchanged"], 152);
}

// A NetBox that never answers ends in the API layer's deadline with its
// text; the transport's failures read as the API layer's too.
TEST_F(NetBoxSyncTest, ASilentNetBoxEndsInTheApiDeadline) {
  trust_->api_client = api::build_api_client({.request_deadline = std::chrono::milliseconds(1500)});
  silent_ = true;
  serve();
  EXPECT_EQ(refused("preview_netbox_sync", {{"apiSessionId", "nb"}}), "API request timed out");
  server_.reset();
  EXPECT_TRUE(refused("preview_netbox_sync", {{"apiSessionId", "nb"}}).starts_with("HTTP transport error: "));
}

// A NetBox that starts to answer and then sends nothing more ends in the API
// layer's idle time-out, well within the deadline; the fake's own wait is
// shorter than that deadline, so without the time-out the preview would end
// with the fake hanging up instead.
TEST_F(NetBoxSyncTest, ANetBoxThatFallsSilentEndsInTheIdleTimeout) {
  trust_->api_client = api::build_api_client({.request_deadline = std::chrono::seconds(50),
                                              .idle_timeout = std::chrono::milliseconds(500)});
  falls_silent_ = true;
  serve();
  EXPECT_EQ(refused("preview_netbox_sync", {{"apiSessionId", "nb"}}), "API request timed out");
}

TEST_F(NetBoxSyncTest, UnreadablePagesEndThePreview) {
  serve();
  const std::pair<std::string, std::string> cases[] = {
      {"<html>login</html>", "NetBox page 1 was not valid JSON"},
      {std::string(k_netbox_page_cap + 1, ' '),
       "NetBox page 1 exceeded the response size cap \u2014 the instance is not honoring the page limit"},
  };
  for (const auto& [body, text] : cases) {
    SCOPED_TRACE(text);
    {
      std::lock_guard lock(raw_mutex_);
      raw_body_ = body;
    }
    EXPECT_EQ(refused("preview_netbox_sync", {{"apiSessionId", "nb"}}), text);
  }
}

TEST_F(NetBoxSyncTest, RefusalsNameTheCauseAndChangeNothing) {
  serve(404);
  EXPECT_EQ(refused("preview_netbox_sync", {{"apiSessionId", "nb"}}),
            "NetBox returned HTTP 404 on page 1 \u2014 check the session's base URL (\u2026/api) and API token");
  EXPECT_EQ(refused("preview_netbox_sync", {{"apiSessionId", "nope"}}), "api session 'nope' not found");

  // The token never travels in the clear to another machine.
  const std::size_t connections = server_->connection_count();
  EXPECT_EQ(refused("preview_netbox_sync", {{"apiSessionId", "nb-plain"}}),
            "credentials are sent only over HTTPS or to a loopback address; http://192.0.2.1 is plain HTTP to another "
            "host");
  EXPECT_EQ(server_->connection_count(), connections);

  const std::string before = read_file(file_);
  const Json payload = {
      {"deletes", {"old"}},
      {"updates",
       {{{"id", "missing"}, {"input", {{"id", "missing"}, {"host", "h"}, {"vendor", "linux"}, {"auth", "lab"}}}}}}};
  EXPECT_EQ(refused("apply_netbox_sync", {{"payload", payload}}), "device 'missing' not found");
  EXPECT_EQ(read_file(file_), before);
}

// A pin that only a hand edit put into the inventory is not trusted: the
// preview fails at the certificate and nothing reaches the server.
TEST_F(NetBoxSyncTest, APinTheUserNeverConfirmedIsNotTrusted) {
  serve(200, false);
  EXPECT_TRUE(refused("preview_netbox_sync", {{"apiSessionId", "nb"}}).starts_with("HTTP transport error: "));
  EXPECT_EQ(server_->requests().size(), 0U);
}

}  // namespace
}  // namespace velmora::commands
