// The cloud client's certificate trust, against the fake cloud and HTTPS
// servers on loopback with certificates made for the test.
#include <gtest/gtest.h>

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
  EXPECT_EQ(normal->connect_timeout, k_cloud_connect_timeout);
  EXPECT_EQ(get(*normal, f.cloud.url() + "/me"), 401);  // the fake's answer without a token

  auto strict = cloud_http_settings(true, paths);
  ASSERT_TRUE(strict) << strict.error().message;
  EXPECT_EQ(strict->connect_timeout, k_cloud_connect_timeout);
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

  // Built-in roots that cannot be read stop the building.
  velmora::testing::TempDir empty;
  EXPECT_FALSE(cloud_http_settings(true, {paths.system_store, (empty / "none").string()}));
  EXPECT_FALSE(build_cloud_http_client(true, {paths.system_store, (empty / "none").string()}));
}

TEST(CloudTrust, TheCloudClientNeverTakesTheControllerPins) {
  CloudFixture f;  // its system store trusts the test CA
  const auto self_id = http::testing::self_signed({"127.0.0.1"}, {"localhost"});
  FakeHttpServer self(answer_ok, self_id);

  // A pin store holding the host's certificate has no effect on it.
  auto pins = std::make_shared<http::PinStore>();
  pins->entries["127.0.0.1"] = self_id.fingerprint();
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
