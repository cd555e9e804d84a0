// Certificate trust of the cloud client and the pin-aware check, against
// HTTPS servers on loopback with certificates made for the test.
#include <gtest/gtest.h>

#include <map>

#include "support.hpp"
#include "velmora/cloud_client/tls.hpp"
#include "velmora/runtime/runtime.hpp"

namespace velmora::cloud_client {
namespace {

using http::testing::Exchange;
using http::testing::FakeHttpServer;
using testing::CloudFixture;

// The status of a GET, or the failure.
http::HttpResult<int> get(const http::ClientSettings& settings, const std::string& url) {
  const http::Client client(settings);
  return runtime::block_on([&]() -> boost::asio::awaitable<http::HttpResult<int>> {
    http::Request request{.method = "GET", .url = url};
    auto reply = co_await client.send(std::move(request));
    if (!reply) co_return std::unexpected(reply.error());
    co_return reply->status();
  }());
}

void answer_ok(Exchange& e) { e.reply(200, "text/plain", "ok"); }

TEST(CloudTrust, StrictTlsRefusesARootThatOnlyTheSystemStoreHolds) {
  CloudFixture f;
  const auto paths = f.trust();
  auto normal = cloud_http_settings(false, paths);
  ASSERT_TRUE(normal) << normal.error().message;
  EXPECT_EQ(get(*normal, f.cloud.url() + "/me"), 401);  // the fake's answer without a token

  auto strict = cloud_http_settings(true, paths);
  ASSERT_TRUE(strict) << strict.error().message;
  auto refused = get(*strict, f.cloud.url() + "/me");
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().certificate_refused) << refused.error().message;
  EXPECT_EQ(format_cloud_error(CloudError::transport(refused.error(), f.cloud.url())),
            "TLS certificate not trusted (tls_trust)");

  // End to end: the signed-in client under strict TLS.
  f.sign_in();
  auto strict_web = build_cloud_http_client(true, paths);
  ASSERT_TRUE(strict_web);
  CloudClient strict_client(f.cloud.url(), *strict_web, f.tokens);
  auto me = runtime::block_on(strict_client.me());
  ASSERT_FALSE(me);
  EXPECT_EQ(format_cloud_error(me.error()), "TLS certificate not trusted (tls_trust)");
  EXPECT_TRUE(f.cloud.requests_to("/me").size() == 1);  // only the unauthenticated probe above

  // The trust comes from the folder: without the root the platform refuses too.
  velmora::testing::TempDir empty;
  EXPECT_FALSE(get(platform_tls_settings({empty.path().string(), paths.builtin_roots}), f.cloud.url() + "/me"));
  // Built-in roots that cannot be read stop the building.
  EXPECT_FALSE(cloud_http_settings(true, {paths.system_store, (empty / "none").string()}));
}

TEST(CloudTrust, PinsWidenTrustForTheirHostOnly) {
  CloudFixture f;  // its system store trusts the test CA
  const auto trusted_id = f.cloud.ca().issue({"127.0.0.1"}, {"localhost"});
  const auto self_id = http::testing::self_signed({"127.0.0.1"}, {"localhost"});
  FakeHttpServer trusted(answer_ok, trusted_id);
  FakeHttpServer self(answer_ok, self_id);
  const Fingerprint self_fp = self_id.fingerprint();
  Fingerprint other{};
  other.fill(0xAB);

  struct Case {
    const char* name;
    std::string url;
    std::vector<std::pair<std::string, Fingerprint>> pins;
    std::vector<std::pair<std::string, Fingerprint>> rejected_before;
    bool accepted;
    std::vector<std::pair<std::string, Fingerprint>> rejected_after;
  };
  const std::string self_port = std::to_string(self.port());
  const std::vector<Case> cases = {
      {"no pin: refused and recorded", self.url(), {}, {}, false, {{"127.0.0.1", self_fp}}},
      {"matching pin", self.url(), {{"127.0.0.1", self_fp}}, {}, true, {}},
      {"other pin: the refusal replaces the earlier one",
       self.url(),
       {{"127.0.0.1", other}},
       {{"127.0.0.1", other}},
       false,
       {{"127.0.0.1", self_fp}}},
      {"platform-trusted with another pin", trusted.url(), {{"127.0.0.1", other}}, {}, true, {}},
      {"name pinned lower-cased", "https://LOCALHOST:" + self_port, {{"localhost", self_fp}}, {}, true, {}},
      {"a pin key with capitals never matches",
       "https://LOCALHOST:" + self_port,
       {{"LOCALHOST", self_fp}},
       {},
       false,
       {{"localhost", self_fp}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto pins = std::make_shared<PinStore>();
    auto rejected = std::make_shared<PinStore>();
    pins->entries.insert(c.pins.begin(), c.pins.end());
    rejected->entries.insert(c.rejected_before.begin(), c.rejected_before.end());
    auto status = get(pinned_tls_settings(pins, rejected, f.trust()), c.url + "/");
    EXPECT_EQ(status.has_value(), c.accepted) << (status ? "" : status.error().message);
    if (!status) {
      EXPECT_TRUE(status.error().certificate_refused);
    }
    const std::map<std::string, Fingerprint> expected(c.rejected_after.begin(), c.rejected_after.end());
    const std::map<std::string, Fingerprint> got(rejected->entries.begin(), rejected->entries.end());
    EXPECT_EQ(got, expected);
    std::map<std::string, Fingerprint> pins_after(pins->entries.begin(), pins->entries.end());
    EXPECT_EQ(pins_after, (std::map<std::string, Fingerprint>(c.pins.begin(), c.pins.end())));
  }

  // The cloud client never takes the controller pins: the same pin store
  // has no effect on it.
  auto pins = std::make_shared<PinStore>();
  pins->entries["127.0.0.1"] = self_fp;
  f.sign_in();
  auto web = build_cloud_http_client(false, f.trust());
  ASSERT_TRUE(web);
  CloudClient to_self(self.url(), *web, f.tokens);
  auto me = runtime::block_on(to_self.me());
  ASSERT_FALSE(me);
  EXPECT_EQ(format_cloud_error(me.error()), "TLS certificate not trusted (tls_trust)");
}

}  // namespace
}  // namespace velmora::cloud_client
