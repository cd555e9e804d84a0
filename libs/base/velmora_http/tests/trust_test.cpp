// Which certificates the HTTPS clients trust (the system store folder, the
// built-in roots folder under strict TLS, pins), against HTTPS servers on
// loopback with certificates made for the test.
#include "velmora/http/trust.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "velmora/http/testing/fake_server.hpp"
#include "velmora/http/testing/test_ca.hpp"
#include "velmora/runtime/runtime.hpp"
#include "velmora/testing/testing.hpp"

namespace velmora::http {
namespace {

using testing::Exchange;
using testing::FakeHttpServer;
using testing::TestCa;
using velmora::testing::TempDir;
using velmora::testing::write_file;

// The status of a GET, or the failure.
HttpResult<int> trust_get(const ClientSettings& settings, const std::string& url) {
  const Client client(settings);
  return runtime::block_on([&]() -> boost::asio::awaitable<HttpResult<int>> {
    Request request{.method = "GET", .url = url};
    auto reply = co_await client.send(std::move(request));
    if (!reply) co_return std::unexpected(reply.error());
    co_return reply->status();
  }());
}

void answer_ok(Exchange& e) { e.reply(200, "text/plain", "ok"); }

// A folder in OpenSSL's hashed layout holding `ca_pem`, as the system store
// holds the roots an administrator installs.
void install_system_root(const std::filesystem::path& folder, const std::string& ca_pem) {
  write_file(folder / "velmora-test-ca.pem", ca_pem);
  const auto rehash = velmora::testing::run_program({"openssl", "rehash", folder.string()});
  ASSERT_TRUE(rehash.exited && rehash.exit_code == 0) << rehash.err;
}

TEST(HttpTrust, StrictTlsTrustsTheBuiltInRootsInsteadOfTheSystemStore) {
  const TestCa ca("Velmora Trust Test CA");
  FakeHttpServer server(answer_ok, ca.issue({"127.0.0.1"}));
  TempDir store;
  install_system_root(store.path(), ca.certificate_pem());
  TempDir empty;
  TempDir roots;
  write_file(roots / "velmora-test-ca.crt", ca.certificate_pem());

  const TrustPaths with_store{store.path().string(), "/usr/share/ca-certificates/mozilla"};
  auto platform = tls_settings(false, with_store);
  ASSERT_TRUE(platform) << platform.error().message;
  EXPECT_EQ(trust_get(*platform, server.url() + "/"), 200);

  // The root only the system store holds is refused under strict TLS.
  auto strict = tls_settings(true, with_store);
  ASSERT_TRUE(strict) << strict.error().message;
  auto refused = trust_get(*strict, server.url() + "/");
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().certificate_refused) << refused.error().message;

  // The trust comes from the folders: without the root in the system store
  // platform trust refuses it, and with it among the built-in roots strict
  // TLS takes it.
  const TrustPaths in_roots{empty.path().string(), roots.path().string()};
  auto bare = tls_settings(false, in_roots);
  ASSERT_TRUE(bare) << bare.error().message;
  auto bare_status = trust_get(*bare, server.url() + "/");
  ASSERT_FALSE(bare_status);
  EXPECT_TRUE(bare_status.error().certificate_refused) << bare_status.error().message;
  auto strict_roots = tls_settings(true, in_roots);
  ASSERT_TRUE(strict_roots) << strict_roots.error().message;
  EXPECT_EQ(trust_get(*strict_roots, server.url() + "/"), 200);

  // Platform trust never reads the built-in roots.
  EXPECT_TRUE(tls_settings(false, {store.path().string(), (empty / "none").string()}));
}

TEST(HttpTrust, TheBuiltInRootsAreTheCertificatesOfTheFolderCrtAndPemFiles) {
  const TestCa first("Velmora Root One");
  const TestCa second("Velmora Root Two");
  const std::string one = first.certificate_pem();
  const std::string two = second.certificate_pem();

  struct Case {
    const char* name;
    std::vector<std::pair<std::string, std::string>> files;  // name, content
    std::string roots_under;                                 // the roots folder below the case's folder
    std::vector<std::string> roots;                          // the anchors, when it succeeds
    std::string error;                                       // after "cannot be read from <folder>"
  };
  const std::vector<Case> cases = {
      {"a .crt and a .pem, in name order", {{"b.pem", two}, {"a.crt", one}}, "", {one, two}, ""},
      {"a file of two roots is one text", {{"bundle.pem", one + two}}, "", {one + two}, ""},
      {"other files are ignored",
       {{"a.crt", one}, {"b.txt", two}, {"c.pem.bak", two}, {"d.der", two}, {"README", "roots"}},
       "",
       {one},
       ""},
      {"a .pem without a certificate is skipped", {{"a.pem", "no certificate\n"}, {"b.crt", two}}, "", {two}, ""},
      {"no certificate among the files",
       {{"a.pem", "no certificate\n"}, {"b.txt", one}},
       "",
       {},
       ": no certificate found"},
      {"an empty folder", {}, "", {}, ": no certificate found"},
      {"a missing folder", {}, "missing", {}, ": No such file or directory"},
      {"a file instead of a folder", {{"a.crt", one}}, "a.crt", {}, ": Not a directory"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    for (const auto& [name, content] : c.files) write_file(dir / name, content);
    const std::string folder = c.roots_under.empty() ? dir.path().string() : (dir / c.roots_under).string();
    auto settings = tls_settings(true, {dir.path().string(), folder});
    if (c.error.empty()) {
      ASSERT_TRUE(settings) << settings.error().message;
      ASSERT_TRUE(settings->trust);
      EXPECT_EQ(settings->trust->pem, c.roots);
      EXPECT_EQ(settings->trust->hashed_folder, std::nullopt);
      EXPECT_TRUE(settings->use_os_trust);
    } else {
      ASSERT_FALSE(settings);
      EXPECT_EQ(settings.error().message, "the built-in root certificates cannot be read from " + folder + c.error);
    }
  }
}

TEST(HttpTrust, PinsWidenTrustForTheirHostOnly) {
  const TestCa ca("Velmora Pin Test CA");
  const auto trusted_id = ca.issue({"127.0.0.1"}, {"localhost"});
  const auto self_id = testing::self_signed({"127.0.0.1"}, {"localhost"});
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
    auto status = trust_get(pinned_tls_settings(pins, rejected, TrustAnchors{.pem = {ca.certificate_pem()}}),
                            c.url + "/");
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
}

}  // namespace
}  // namespace velmora::http
