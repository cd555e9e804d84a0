// The API session commands through the bridge against a fake controller on
// loopback over HTTPS with a self-signed certificate.
#include <gtest/gtest.h>

#include "support.hpp"
#include "velmora/auth/backends/op.hpp"
#include "velmora/bridge/testing/harness.hpp"
#include "velmora/commands/api/api_commands.hpp"
#include "velmora/commands/kernel/cert_pins.hpp"
#include "velmora/core/base64.hpp"
#include "velmora/http/testing/fake_server.hpp"
#include "velmora/runtime/blocking_pool.hpp"
#include "velmora/runtime/runtime.hpp"

namespace velmora::commands {
namespace {

using http::testing::Exchange;
using http::testing::FakeHttpServer;
using Json = nlohmann::json;
using Reply = velmora::json::Reply;
namespace support = auth::testing;

constexpr std::string_view k_token = "tok-abcdef-123456";
constexpr std::string_view k_password = "pw-very-secret-42";
constexpr std::string_view k_reply_token = "issued-token-987654";

// Answers every request with its target, except the login path, which hands
// out a token in a cookie and in the body.
void controller(Exchange& e) {
  const auto& target = e.request().target;
  if (target.ends_with("/login")) {
    const std::string body = "{\"data\":{\"token\":\"" + std::string(k_reply_token) + "\"}}";
    e.send("HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nSet-Cookie: TOKEN=" + std::string(k_reply_token) +
           "; Path=/\r\nContent-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body);
    e.close();
    return;
  }
  if (target.find("/fresh/") != std::string::npos) {
    // A new token-like value in every reply.
    e.reply(200, "application/json", "{\"session_token\":\"fresh" + target.substr(target.rfind('/') + 1) + "-abcdef\"}");
    return;
  }
  if (target.ends_with("/missing")) {
    e.reply(404, "text/plain", "no such thing");
    return;
  }
  if (target.ends_with("/whoami")) {
    // Names the caller by the inner part of each credential it got: a
    // token without its scheme word, a cookie's last value without its name.
    std::string parts;
    for (const auto& [name, value] : e.request().headers) {
      if (api::is_credential_header(name)) parts += "caller " + value.substr(value.find_last_of(" =") + 1) + "\n";
    }
    e.reply(200, "text/plain", parts);
    return;
  }
  if (target.ends_with("/echo")) {
    // Repeats what a careless controller would: the credentials it got.
    std::string seen;
    for (const auto& [name, value] : e.request().headers) seen += name + "=" + value + "\n";
    e.reply(200, "text/plain", seen + e.request().body);
    return;
  }
  e.reply(200, "text/plain", "ok " + target);
}

class ApiCommandsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    env_.set("VELMORA_API_TOKEN", std::string(k_token))
        .set("VELMORA_API_PASSWORD", std::string(k_password))
        .set("XDG_CONFIG_HOME", (dir_ / "config").string());
    start(inventory::InventoryDocument{});
  }

  void start(InventoryState inventory) {
    auth::ProbeResults probes{
        auth::BackendAvailability::needs_install("Secret Service unavailable: test"),
        auth::find_op_cli((dir_ / "nothing").string(), {}),
        auth::BackendAvailability::needs_install("SSH agent not running: test"),
    };
    harness_ = std::make_unique<bridge::testing::Harness>();
    secrets_ = std::make_shared<SecretsState>(std::make_shared<auth::SecretRegistry>(std::move(probes),
                                                                                     support::registry_options(pool_)));
    trust_ = std::make_shared<ApiTrustState>();
    inventory_ = std::make_shared<InventoryStore>(dir_ / "velmora.toml", std::move(inventory));
    harness_->states().manage(secrets_);
    harness_->states().manage(trust_);
    harness_->states().manage(api_);
    harness_->states().manage(inventory_);
    register_api_commands(harness_->registry());
  }

  // A fresh start of the program over the same config folder and inventory.
  void restart() { start(reload_inventory(dir_ / "velmora.toml")); }

  Reply call(std::string_view name, Json args) { return harness_->call(name, std::move(args)); }

  // A generic session on `base_url`; `auth` and `secret` as JSON.
  Json session(const std::string& id, const std::string& base_url, Json auth,
               Json secret = {{"backend", "env"}, {"var", "VELMORA_API_TOKEN"}}) {
    Json input = {{"id", id},          {"name", "Controller " + id}, {"vendor", "unifi"},
                  {"kind", "generic"}, {"base_url", base_url},       {"auth", std::move(auth)}};
    if (!secret.is_null()) input["secret"] = std::move(secret);
    return input;
  }

  void add(const Json& input) {
    const Reply r = call("add_api_session", {{"input", input}});
    ASSERT_TRUE(r.ok) << r.text;
  }

  Reply send(const std::string& id, const std::string& path, Json headers = Json::array(), Json body = nullptr,
             const std::string& method = "GET") {
    return call("api_send_request", {{"apiSessionId", id},
                                     {"method", method},
                                     {"path", path},
                                     {"headers", std::move(headers)},
                                     {"body", std::move(body)}});
  }

  std::string history(const std::string& id) {
    const Reply r = call("api_session_history", {{"id", id}});
    EXPECT_TRUE(r.ok) << r.text;
    return Json::parse(r.text).get<std::string>();
  }

  std::string pending(const std::string& id) {
    const Reply r = call("api_pending_cert", {{"id", id}});
    EXPECT_TRUE(r.ok) << r.text;
    const auto v = Json::parse(r.text);
    return v.is_null() ? "null" : v.get<std::string>();
  }

  void trust(const std::string& id, const std::string& hex) {
    const Reply r = call("api_trust_cert", {{"id", id}, {"sha256Hex", hex}});
    ASSERT_TRUE(r.ok) << r.text;
  }

  static std::string hex(const http::Fingerprint& f) { return format_sha256_hex(f); }

  support::TempDir dir_;
  support::EnvGuard env_;
  runtime::BlockingPool pool_{2};
  std::unique_ptr<bridge::testing::Harness> harness_;
  std::shared_ptr<SecretsState> secrets_;
  std::shared_ptr<ApiTrustState> trust_;
  std::shared_ptr<ApiState> api_ = std::make_shared<ApiState>();
  std::shared_ptr<InventoryStore> inventory_;
};

TEST_F(ApiCommandsTest, StoredSessionsAreListedAddedChangedAndDeleted) {
  EXPECT_EQ(call("list_api_sessions", Json::object()).text, "[]");

  Json no_secret = session("a", "https://ctl.example/api", nullptr, nullptr);
  no_secret.erase("auth");
  Reply r = call("add_api_session", {{"input", no_secret}});
  EXPECT_EQ(r.text, "a secret reference is required for this auth scheme");
  add(session("a", "https://ctl.example/api", {{"scheme", "bearer"}}));
  add(session("n", "https://ctl.example/api", {{"scheme", "none"}}));

  const std::string before = support::read_file(dir_ / "velmora.toml");
  r = call("add_api_session", {{"input", session("a", "https://other.example/", {{"scheme", "bearer"}})}});
  EXPECT_EQ(r.text, "api session id 'a' is already in use");
  EXPECT_EQ(support::read_file(dir_ / "velmora.toml"), before);

  // Without a secret in the input the stored one stays; `none` drops it.
  Json changed = session("a", "https://ctl.example/v2", {{"scheme", "basic"}, {"username", "admin"}}, nullptr);
  ASSERT_TRUE(call("update_api_session", {{"id", "a"}, {"input", changed}}).ok);
  r = call("list_api_sessions", Json::object());
  ASSERT_TRUE(r.ok) << r.text;
  auto rows = Json::parse(r.text);
  ASSERT_EQ(rows.size(), 2U);
  EXPECT_EQ(rows[0]["backend"], "env");
  EXPECT_EQ(rows[0]["base_url"], "https://ctl.example/v2");
  EXPECT_FALSE(rows[0].contains("secret"));
  EXPECT_EQ(rows[1]["backend"], "none");
  r = call("update_api_session", {{"id", "n"}, {"input", session("n", "https://h/", {{"scheme", "bearer"}}, nullptr)}});
  EXPECT_EQ(r.text, "api session 'n' not found or has no stored secret");

  // A delete of an unknown id leaves registrations alone; a real one ends it.
  ASSERT_TRUE(call("register_api_session", {{"id", "a"}, {"endpoints", Json::array()}}).ok);
  EXPECT_EQ(call("delete_api_session", {{"id", "zz"}}).text, "api session 'zz' not found");
  EXPECT_TRUE(api_->sessions->contains("a"));
  ASSERT_TRUE(call("delete_api_session", {{"id", "a"}}).ok);
  EXPECT_FALSE(api_->sessions->contains("a"));
  EXPECT_EQ(Json::parse(call("list_api_sessions", Json::object()).text).size(), 1U);
}

// A password in a base URL would stay in the inventory file in clear: it is
// refused when saved, and no error text quotes it or a URL's query.
TEST_F(ApiCommandsTest, ABaseUrlWithCredentialsIsRefusedWithoutEchoingThem) {
  add(session("ok", "https://ctl.example/api", {{"scheme", "bearer"}}));
  const std::string before = support::read_file(dir_ / "velmora.toml");
  const std::string refused = "invalid API endpoint: base URL must not embed credentials (use the auth scheme)";
  for (const char* url : {"https://admin:hunter2-pw@ctl.example/api", " https://admin:hunter2-pw@ctl.example/ ",
                          "https://admin:hunter2 pw@ctl example:99999/api", "http://hunter2-pw@[::1/",
                          "ctl.example:hunter2-pw@10.0.0.1"}) {
    SCOPED_TRACE(url);
    Reply r = call("add_api_session", {{"input", session("cred", url, {{"scheme", "bearer"}})}});
    EXPECT_EQ(r.text, refused);
    r = call("update_api_session", {{"id", "ok"}, {"input", session("ok", url, {{"scheme", "bearer"}})}});
    EXPECT_EQ(r.text, refused);
  }
  EXPECT_EQ(support::read_file(dir_ / "velmora.toml"), before);

  // A stored base URL that does not parse is quoted without query or fragment.
  add(session("q", "https://ctl.example:99999/api?key=hunter2-key#hunter2-frag", {{"scheme", "bearer"}}));
  const Reply sent = send("q", "sites");
  EXPECT_EQ(sent.text,
            "invalid API endpoint: invalid base URL `https://ctl.example:99999/api`: the port is above 65535");
  EXPECT_EQ(send("ok", "//u:hunter2-pw@[::1/x?key=hunter2-k").text,
            "request path `//[::1/x` is not a valid URL reference: the IPv6 address has no closing bracket");
}

TEST_F(ApiCommandsTest, ACertificateIsTrustedOnlyAfterTheUserConfirmsIt) {
  const auto first = http::testing::self_signed({"127.0.0.1"});
  FakeHttpServer server(controller, first);
  add(session("s", server.url() + "/api", {{"scheme", "bearer"}}));
  ASSERT_TRUE(call("register_api_session", {{"id", "s"}, {"endpoints", Json::array()}}).ok);

  Reply r = send("s", "sites");
  ASSERT_FALSE(r.ok);
  EXPECT_TRUE(r.text.starts_with("HTTP transport error: ")) << r.text;
  EXPECT_EQ(pending("s"), hex(first.fingerprint()));
  EXPECT_EQ(history("s"), "");

  r = call("api_trust_cert", {{"id", "s"}, {"sha256Hex", "ab:cd"}});
  EXPECT_EQ(r.text, "cert fingerprint must be 64 hex characters (SHA-256)");
  std::string upper = hex(first.fingerprint());
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  trust("s", "  " + upper + "  ");
  EXPECT_EQ(pending("s"), "null");
  EXPECT_NE(support::read_file(dir_ / "velmora.toml").find(hex(first.fingerprint())), std::string::npos);

  r = send("s", "sites");
  ASSERT_TRUE(r.ok) << r.text;
  const auto reply = Json::parse(r.text);
  EXPECT_EQ(reply["status"], 200);
  EXPECT_EQ(reply["body"], "ok /api/sites");
  EXPECT_EQ(reply["truncated"], false);
  EXPECT_TRUE(reply["headers"].is_array());
  EXPECT_EQ(history("s"), "> GET sites -> HTTP 200\nok /api/sites\n\n");

  // The controller's certificate changes: refused again, pending again.
  const auto changed = http::testing::self_signed({"127.0.0.1"});
  FakeHttpServer replaced(controller, changed);
  ASSERT_TRUE(call("update_api_session",
                   {{"id", "s"}, {"input", session("s", replaced.url() + "/api", {{"scheme", "bearer"}}, nullptr)}})
                  .ok);
  EXPECT_FALSE(send("s", "sites").ok);
  EXPECT_EQ(pending("s"), hex(changed.fingerprint()));
  EXPECT_EQ(replaced.requests().size(), 0U);
}

TEST_F(ApiCommandsTest, APinWrittenIntoTheFileByHandIsNotHonoured) {
  const auto id = http::testing::self_signed({"127.0.0.1"});
  FakeHttpServer server(controller, id);
  Json input = session("h", server.url() + "/api", {{"scheme", "bearer"}});
  add(input);
  {
    auto& doc = std::get<inventory::InventoryDocument>(inventory_->state);
    ASSERT_TRUE(inventory::set_api_session_pin(doc, "h", hex(id.fingerprint())));
  }
  EXPECT_FALSE(send("h", "sites").ok);
  EXPECT_EQ(server.requests().size(), 0U);
  EXPECT_EQ(pending("h"), hex(id.fingerprint()));
}

TEST_F(ApiCommandsTest, AConfirmedCertificateIsTrustedAfterARestartAndAChangedOneIsNot) {
  const auto first = http::testing::self_signed({"127.0.0.1"});
  FakeHttpServer server(controller, first);
  add(session("s", server.url() + "/api", {{"scheme", "bearer"}}));
  EXPECT_FALSE(send("s", "sites").ok);
  trust("s", hex(first.fingerprint()));
  const auto folder = dir_ / "config" / "Velmora";
  EXPECT_EQ(std::filesystem::status(folder).permissions(), std::filesystem::perms::owner_all);
  EXPECT_EQ(std::filesystem::status(folder / "api_certs.toml").permissions(),
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);

  // The agent's first read after a start needs no request of the user's first.
  restart();
  AppApiCaller agent(secrets_, trust_, api_, inventory_);
  const auto read = runtime::block_on(agent.run_agent_api_call("s", "sites"));
  ASSERT_TRUE(read.has_value()) << read.error().text();
  EXPECT_NE(read->find("ok /api/sites"), std::string::npos) << *read;

  restart();
  const Reply r = send("s", "sites");
  ASSERT_TRUE(r.ok) << r.text;
  EXPECT_EQ(Json::parse(r.text)["body"], "ok /api/sites");
  EXPECT_EQ(pending("s"), "null");

  const auto changed = http::testing::self_signed({"127.0.0.1"});
  FakeHttpServer replaced(controller, changed);
  ASSERT_TRUE(call("update_api_session",
                   {{"id", "s"}, {"input", session("s", replaced.url() + "/api", {{"scheme", "bearer"}}, nullptr)}})
                  .ok);
  restart();
  EXPECT_FALSE(send("s", "sites").ok);
  EXPECT_EQ(pending("s"), hex(changed.fingerprint()));
  EXPECT_EQ(replaced.requests().size(), 0U);
}

TEST_F(ApiCommandsTest, APinEditedIntoTheInventoryFileIsNotHonouredAfterARestart) {
  const auto real = http::testing::self_signed({"127.0.0.1"});
  const auto other = http::testing::self_signed({"127.0.0.1"});
  FakeHttpServer server(controller, real);
  struct Case {
    const char* name;
    bool confirm_other;  // the user confirmed another certificate for the host first
  };
  for (const Case c : {Case{"no confirmation", false}, Case{"another confirmed", true}}) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(dir_ / "config");
    std::filesystem::remove(dir_ / "velmora.toml");
    start(inventory::InventoryDocument{});
    add(session("h", server.url() + "/api", {{"scheme", "bearer"}}));
    if (c.confirm_other) trust("h", hex(other.fingerprint()));

    // The hand edit: the real certificate's pin in the stored session.
    std::string text = support::read_file(dir_ / "velmora.toml");
    if (const auto at = text.find("pinned_cert_sha256"); at != std::string::npos) {
      text.erase(at, text.find('\n', at) + 1 - at);
    }
    const auto table = text.find("[[api_session]]\n");
    ASSERT_NE(table, std::string::npos) << text;
    text.insert(table + 16, "pinned_cert_sha256 = \"" + hex(real.fingerprint()) + "\"\n");
    support::write_file(dir_ / "velmora.toml", text);

    restart();
    const auto rows = Json::parse(call("list_api_sessions", Json::object()).text);
    ASSERT_EQ(rows.size(), 1U);
    ASSERT_EQ(rows[0]["pinned_cert_sha256"], hex(real.fingerprint()));
    EXPECT_FALSE(send("h", "sites").ok);
    EXPECT_EQ(pending("h"), hex(real.fingerprint()));
    EXPECT_EQ(server.requests().size(), 0U);
  }
}

TEST_F(ApiCommandsTest, EveryEndpointKindCanBePinned) {
  const auto id = http::testing::self_signed({"127.0.0.1"});
  FakeHttpServer server(controller, id);
  const Json local = {{"id", "l"},
                      {"name", "Local console"},
                      {"vendor", "unifi"},
                      {"kind", "network_local"},
                      {"host", "127.0.0.1:" + std::to_string(server.port())},
                      {"auth", {{"scheme", "none"}}}};
  add(local);
  EXPECT_FALSE(send("l", "sites").ok);
  EXPECT_EQ(pending("l"), hex(id.fingerprint()));
  trust("l", hex(id.fingerprint()));
  const Reply r = send("l", "sites");
  ASSERT_TRUE(r.ok) << r.text;
  EXPECT_EQ(Json::parse(r.text)["body"], "ok /proxy/network/integration/v1/sites");
}

TEST_F(ApiCommandsTest, EachAuthSchemeSendsItsHeader) {
  const auto id = http::testing::self_signed({"127.0.0.1"});
  FakeHttpServer server(controller, id);
  const std::string base = server.url() + "/api";
  const Json password_ref = {{"backend", "env"}, {"var", "VELMORA_API_PASSWORD"}};
  struct Case {
    const char* id;
    Json auth;
    Json secret;
    Json headers;
    Json body;
    std::string header_name;  // the header the controller must see, "" for none
    std::string header_value;
    std::string body_seen;
  };
  const std::string basic = "Basic " + core::base64_encode("admin:" + std::string(k_token));
  const Case cases[] = {
      {"bearer",
       {{"scheme", "bearer"}},
       {{"backend", "env"}, {"var", "VELMORA_API_TOKEN"}},
       Json::array({Json::array({"Authorization", "mine"})}),
       nullptr,
       "authorization",
       "Bearer " + std::string(k_token),
       ""},
      {"basic",
       {{"scheme", "basic"}, {"username", "admin"}},
       {{"backend", "env"}, {"var", "VELMORA_API_TOKEN"}},
       Json::array(),
       nullptr,
       "authorization",
       basic,
       ""},
      {"key",
       {{"scheme", "api_key"}, {"header", "X-API-KEY"}, {"value_prefix", "Key "}},
       {{"backend", "env"}, {"var", "VELMORA_API_TOKEN"}},
       Json::array({Json::array({"x-api-key", "mine"})}),
       nullptr,
       "x-api-key",
       "Key " + std::string(k_token),
       ""},
      {"login",
       {{"scheme", "login_credentials"}, {"username", "admin"}},
       password_ref,
       Json::array(),
       "{\"u\":\"{{username}}\",\"p\":\"{{password}}\"}",
       "",
       "",
       "{\"u\":\"admin\",\"p\":\"" + std::string(k_password) + "\"}"},
      {"user-only",
       {{"scheme", "login_credentials"}, {"username", "admin"}},
       password_ref,
       Json::array(),
       "{\"u\":\"{{username}}\"}",
       "",
       "",
       "{\"u\":\"admin\"}"},
      {"bearer-templates",
       {{"scheme", "bearer"}},
       {{"backend", "env"}, {"var", "VELMORA_API_TOKEN"}},
       Json::array(),
       "{{password}}",
       "authorization",
       "Bearer " + std::string(k_token),
       "{{password}}"},
  };
  bool trusted = false;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.id);
    add(session(c.id, base, c.auth, c.secret));
    if (!trusted) {
      EXPECT_FALSE(send(c.id, "echo").ok);
      trust(c.id, hex(id.fingerprint()));
      trusted = true;
    }
    const auto count = server.requests().size();
    const Reply r = send(c.id, "echo", c.headers, c.body, "POST");
    ASSERT_TRUE(r.ok) << r.text;
    ASSERT_EQ(server.requests().size(), count + 1);
    const auto seen = server.requests().back();
    if (!c.header_name.empty()) {
      EXPECT_EQ(seen.header_count(c.header_name), 1U);
      EXPECT_EQ(seen.header(c.header_name), c.header_value);
    } else {
      EXPECT_EQ(seen.header_count("authorization"), 0U);
    }
    EXPECT_EQ(seen.body, c.body_seen);
  }

  // A password template is refused in a path.
  Reply r = send("login", "x/{{password}}");
  EXPECT_EQ(r.text,
            "a credential must not be placed in a URL path \u2014 move {{password}} into the request body or a header");
  env_.unset("VELMORA_API_TOKEN");
  secrets_->secret_registry().cache().forget(inventory::SecretRef{inventory::secret_ref::Env{"VELMORA_API_TOKEN"}});
  EXPECT_EQ(send("bearer", "x").text,
            "api auth resolution failed: the environment variable VELMORA_API_TOKEN is not set for Velmora");
  // Without the controller's credential, a request that brings its own header goes with it.
  const std::pair<const char*, const char*> own[] = {{"bearer", "authorization"}, {"key", "x-api-key"}};
  for (const auto& [session_id, header] : own) {
    SCOPED_TRACE(session_id);
    const auto count = server.requests().size();
    const Reply r = send(session_id, "echo", Json::array({Json::array({header, "own-token"})}));
    ASSERT_TRUE(r.ok) << r.text;
    ASSERT_EQ(server.requests().size(), count + 1);
    EXPECT_EQ(server.requests().back().header(header), "own-token");
    EXPECT_EQ(send(session_id, "echo", Json::array({Json::array({header, " "})})).text,
              "api auth resolution failed: the environment variable VELMORA_API_TOKEN is not set for Velmora");
  }
}

TEST_F(ApiCommandsTest, PathsStayUnderTheEndpointAndCredentialsOffPlainHttp) {
  FakeHttpServer server(controller);  // plain HTTP on loopback
  add(session("p", server.url() + "/api", {{"scheme", "bearer"}}));
  ASSERT_TRUE(send("p", "sites").ok);
  const std::string escapes = "request path escapes the controller's API base `/api/`";
  EXPECT_EQ(send("p", "../etc").text, escapes);
  EXPECT_EQ(send("p", "%2e%2e/etc").text, escapes);
  EXPECT_EQ(send("p", "sites%2F..%2Fx").text, escapes);
  EXPECT_EQ(send("p", "https://evil.example/x").text,
            "request escapes the controller host (endpoint http://127.0.0.1:" + std::to_string(server.port()) +
                ", resolved https://evil.example:443)");
  EXPECT_EQ(server.requests().size(), 1U);

  // Whatever carries the credential, the scheme or a header the user adds,
  // it is refused before any connection to another host over plain HTTP;
  // names that merely begin like a loopback address are other hosts.
  struct Carrier {
    const char* what;
    Json auth;
    Json secret;
    Json headers;
    Json body;
  };
  const Json token_ref = {{"backend", "env"}, {"var", "VELMORA_API_TOKEN"}};
  const Carrier carriers[] = {
      {"bearer", {{"scheme", "bearer"}}, token_ref, Json::array(), nullptr},
      {"login",
       {{"scheme", "login_credentials"}, {"username", "admin"}},
       {{"backend", "env"}, {"var", "VELMORA_API_PASSWORD"}},
       Json::array(),
       "{{password}}"},
      {"api key scheme", {{"scheme", "api_key"}, {"header", "X-API-Key"}}, token_ref, Json::array(), nullptr},
      {"X-API-Key header", {{"scheme", "none"}}, token_ref, Json::array({Json::array({"X-API-Key", "k-1234"})}), nullptr},
      {"Proxy-Authorization header",
       {{"scheme", "none"}},
       token_ref,
       Json::array({Json::array({"Proxy-Authorization", "Basic eDp5"})}),
       nullptr},
  };
  for (const std::string origin : {"http://ctl.example:8080", "http://127.evil.example",
                                   "http://127.0.0.1.evil.example", "http://localhost.evil.example:8080"}) {
    const std::string refusal = "credentials are sent only over HTTPS or to a loopback address; " + origin +
                                " is plain HTTP to another host";
    for (const auto& c : carriers) {
      SCOPED_TRACE(origin + " " + c.what);
      add(session("far", origin + "/api", c.auth, c.secret));
      EXPECT_EQ(send("far", "login", c.headers, c.body, "POST").text, refusal);
      ASSERT_TRUE(call("delete_api_session", {{"id", "far"}}).ok);
    }
  }
  // The same headers go to a loopback controller over plain HTTP.
  for (const auto& c : carriers) {
    SCOPED_TRACE(c.what);
    add(session("near", server.url() + "/api", c.auth, c.secret));
    EXPECT_TRUE(send("near", "echo", c.headers, c.body, "POST").ok);
    ASSERT_TRUE(call("delete_api_session", {{"id", "near"}}).ok);
  }
  EXPECT_EQ(server.requests().size(), 1U + std::size(carriers));
}

// The agent's read goes out as the user's request for the same session does,
// with the same credential headers, and no credential, whole or in part,
// comes back in what the model reads or in the history; the model's text is
// redacted for a session that is not registered too.
TEST_F(ApiCommandsTest, TheAgentsReadCarriesTheUsersCredentialsAndShowsNoneOfThem) {
  FakeHttpServer server(controller);  // plain HTTP on loopback
  const Json key = {{"scheme", "api_key"}, {"header", "X-API-Key"}, {"value_prefix", "Key "}};
  const Json none = {{"scheme", "none"}};
  const std::string token(k_token);
  struct Case {
    const char* id;
    Json auth;
    std::string captured_header;  // the session's captured credential, "" for none
    std::string captured_value;
    bool registered;
    std::vector<std::string> secrets;  // sent to the controller, never shown
  };
  const Case cases[] = {
      {"bearer", {{"scheme", "bearer"}}, "", "", true, {token}},
      {"api key", key, "", "", true, {token}},
      {"cookie",
       none,
       "Cookie",
       "sid=cookie-value-1234; theme=dark-mode-5678",
       true,
       {"cookie-value-1234", "dark-mode-5678"}},
      {"token", none, "X-Auth-Token", "captured-token-4321", true, {"captured-token-4321"}},
      {"api key and cookie", key, "Cookie", "sid=both-value-8765", true, {token, "both-value-8765"}},
      {"not registered", key, "", "", false, {token}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.id);
    add(session(c.id, server.url() + "/api", c.auth));
    if (c.registered) {
      ASSERT_TRUE(call("register_api_session", {{"id", c.id}, {"endpoints", Json::array()}}).ok);
    }
    Json user_headers = Json::array();
    if (!c.captured_header.empty()) {
      ASSERT_TRUE(call("api_set_session_auth",
                       {{"apiSessionId", c.id}, {"header", c.captured_header}, {"value", c.captured_value}})
                      .ok);
      user_headers.push_back(Json::array({c.captured_header, c.captured_value}));
    }
    AppApiCaller agent(secrets_, trust_, api_, inventory_);
    const auto who = runtime::block_on(agent.run_agent_api_call(c.id, "whoami"));
    ASSERT_TRUE(who.has_value()) << who.error().text();
    const auto echo = runtime::block_on(agent.run_agent_api_call(c.id, "echo"));
    ASSERT_TRUE(echo.has_value()) << echo.error().text();
    const auto agents = server.requests().back();
    ASSERT_TRUE(send(c.id, "echo", user_headers).ok);
    const auto users = server.requests().back();

    EXPECT_EQ(agents.method, "GET");
    EXPECT_EQ(agents.target, users.target);
    EXPECT_EQ(agents.headers, users.headers);
    std::string sent;
    for (const auto& [name, value] : agents.headers) sent += name + ": " + value + "\n";
    EXPECT_NE(who->find(k_api_redaction_mark), std::string::npos) << *who;
    const std::string kept = history(c.id);
    EXPECT_EQ(kept.empty(), !c.registered) << kept;
    for (const auto& secret : c.secrets) {
      EXPECT_NE(sent.find(secret), std::string::npos) << secret << " not sent in\n" << sent;
      for (const std::string* text : {&*who, &*echo, &kept}) {
        EXPECT_EQ(text->find(secret), std::string::npos) << secret << " in\n" << *text;
      }
    }
  }
}

// Whatever carries the agent's credential, the scheme or the session's
// captured one, it is refused before any connection to another host over
// plain HTTP, in the words the user's request is refused in.
TEST_F(ApiCommandsTest, TheAgentSendsNoCredentialOverPlainHttpToAnotherHost) {
  struct Carrier {
    const char* what;
    Json auth;
    std::string captured_header;  // "" for none
  };
  const Carrier carriers[] = {
      {"bearer", {{"scheme", "bearer"}}, ""},
      {"api key", {{"scheme", "api_key"}, {"header", "X-API-Key"}}, ""},
      {"captured cookie", {{"scheme", "none"}}, "Cookie"},
      {"captured token", {{"scheme", "none"}}, "X-Auth-Token"},
  };
  for (const std::string origin : {"http://ctl.example:8080", "http://127.0.0.1.evil.example"}) {
    const std::string refusal = "credentials are sent only over HTTPS or to a loopback address; " + origin +
                                " is plain HTTP to another host";
    for (const auto& c : carriers) {
      SCOPED_TRACE(origin + " " + c.what);
      add(session("far", origin + "/api", c.auth));
      ASSERT_TRUE(call("register_api_session", {{"id", "far"}, {"endpoints", Json::array()}}).ok);
      if (!c.captured_header.empty()) {
        ASSERT_TRUE(call("api_set_session_auth",
                         {{"apiSessionId", "far"}, {"header", c.captured_header}, {"value", "sid=far-value-1234"}})
                        .ok);
      }
      AppApiCaller agent(secrets_, trust_, api_, inventory_);
      const auto read = runtime::block_on(agent.run_agent_api_call("far", "sites"));
      ASSERT_FALSE(read.has_value());
      EXPECT_EQ(read.error(), (agent::ToolError{agent::ToolError::Kind::dispatcher, refusal}));
      EXPECT_EQ(history("far"), "");
      ASSERT_TRUE(call("delete_api_session", {{"id", "far"}}).ok);
    }
  }
}

TEST_F(ApiCommandsTest, HistoryIsKeptCappedAndShowsNoKnownSecret) {
  FakeHttpServer server(controller);
  add(session("login", server.url() + "/api", {{"scheme", "login_credentials"}, {"username", "admin"}},
              {{"backend", "env"}, {"var", "VELMORA_API_PASSWORD"}}));
  add(session("bearer", server.url() + "/api", {{"scheme", "bearer"}}));
  for (const char* id : {"login", "bearer"}) {
    ASSERT_TRUE(
        call("register_api_session", {{"id", id}, {"endpoints", Json::array({Json::array({"Sites", "sites"})})}}).ok);
  }
  // Not in the inventory: nothing registered.
  ASSERT_TRUE(call("register_api_session", {{"id", "ghost"}, {"endpoints", Json::array()}}).ok);
  EXPECT_FALSE(api_->sessions->contains("ghost"));

  ASSERT_TRUE(send("login", "login", Json::array(), "{\"password\":\"{{password}}\"}", "POST").ok);
  ASSERT_TRUE(send("login", "echo", Json::array({Json::array({"X-Auth-Token", std::string(k_reply_token)})}),
                   "again {{password}}", "POST")
                  .ok);
  ASSERT_TRUE(send("bearer", "echo").ok);
  ASSERT_TRUE(send("bearer", "missing").ok);

  for (const char* id : {"login", "bearer"}) {
    SCOPED_TRACE(id);
    const std::string text = history(id);
    const auto read = api_->sessions->read(id);
    ASSERT_TRUE(read);
    EXPECT_EQ(read->text, text);
    EXPECT_NE(text.find(k_api_redaction_mark), std::string::npos) << text;
    for (auto secret : {k_token, k_password, k_reply_token}) {
      EXPECT_EQ(text.find(secret), std::string::npos) << secret << " in " << text;
    }
  }
  EXPECT_NE(history("bearer").find("> GET missing -> HTTP 404\nno such thing\n\n"), std::string::npos);

  // Many newer token-like values never bring the session's own credentials
  // and login token back into view, in old entries or new ones.
  for (int i = 0; i < 70; ++i) ASSERT_TRUE(send("login", "fresh/" + std::to_string(i)).ok);
  ASSERT_TRUE(send("login", "echo", Json::array({Json::array({"X-Auth-Token", std::string(k_reply_token)})}),
                   "once more {{password}}", "POST")
                  .ok);
  const std::string later = history("login");
  for (std::string_view secret :
       {k_password, k_reply_token, std::string_view("fresh0-abcdef"), std::string_view("fresh69-abcdef")}) {
    EXPECT_EQ(later.find(secret), std::string::npos) << secret;
  }
  // The token the user sent was captured as the session's credential.
  const auto captured = api_->sessions->session_auth_for_origin("login", server.url());
  ASSERT_TRUE(captured);
  EXPECT_EQ(captured->first, "X-Auth-Token");

  // The ring keeps the newest 4 MiB.
  api_->sessions->append_history("bearer", "B", inventory::DeviceVendor(inventory::DeviceVendor::Kind::unifi), "GET",
                                 "big", 200, std::string(5 * 1024 * 1024, 'x'));
  const std::string capped = history("bearer");
  EXPECT_EQ(capped.size(), 4'194'304U);
  EXPECT_TRUE(capped.ends_with("x\n\n"));

  ASSERT_TRUE(call("close_api_session", {{"id", "bearer"}}).ok);
  EXPECT_EQ(history("bearer"), "");
  ASSERT_TRUE(call("close_api_session", {{"id", "bearer"}}).ok);
}

// Rotating cookies give a session more secrets of its own than the 64
// newest reply values kept beside them: none of its own drops out of the
// redaction, its password and login token first of all.
TEST_F(ApiCommandsTest, EverySecretOfASessionsOwnStaysRedactedHoweverMany) {
  FakeHttpServer server(controller);
  add(session("login", server.url() + "/api", {{"scheme", "login_credentials"}, {"username", "admin"}},
              {{"backend", "env"}, {"var", "VELMORA_API_PASSWORD"}}));
  ASSERT_TRUE(call("register_api_session", {{"id", "login"}, {"endpoints", Json::array()}}).ok);
  ASSERT_TRUE(send("login", "login", Json::array(), "{\"password\":\"{{password}}\"}", "POST").ok);
  const auto cookie = [](int i) { return "rotated-" + std::to_string(i) + "-cookie"; };
  // Each cookie is two values: the header's and the cookie's own.
  for (int i = 0; i < 40; ++i) {
    ASSERT_TRUE(send("login", "sites", Json::array({Json::array({"Cookie", "sid=" + cookie(i)})})).ok);
  }
  // A controller that repeats them unasked.
  const std::string secrets[] = {std::string(k_password), std::string(k_reply_token), cookie(0), cookie(39)};
  std::string said;
  for (const auto& secret : secrets) said += secret + "\n";
  ASSERT_TRUE(send("login", "echo", Json::array(), said, "POST").ok);
  const std::string text = history("login");
  const auto at = text.rfind("> POST echo -> HTTP 200\n");
  ASSERT_NE(at, std::string::npos) << text;
  const std::string entry = text.substr(at);
  for (const auto& secret : secrets) EXPECT_EQ(entry.find(secret), std::string::npos) << secret << " in " << entry;
  EXPECT_NE(entry.find(k_api_redaction_mark), std::string::npos) << entry;
}

TEST_F(ApiCommandsTest, SessionCredentialsAndSecretsFollowTheirRules) {
  add(session("g", "https://ctl.example/api", {{"scheme", "none"}}));
  ASSERT_TRUE(call("register_api_session", {{"id", "g"}, {"endpoints", Json::array()}}).ok);
  struct Case {
    const char* header;
    const char* value;
    bool stored;
  };
  const Case cases[] = {{"X-API-KEY", "v1-long", false},
                        {"Cookie", "   ", false},
                        {"cookie ", "v2-long", false},
                        {"Cookie", "sid=abc123", true},
                        {"AUTHORIZATION", "t-9", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.header);
    ASSERT_TRUE(call("api_set_session_auth", {{"apiSessionId", "g"}, {"header", c.header}, {"value", c.value}}).ok);
    const auto got = api_->sessions->session_auth_for_origin("g", "HTTPS://CTL.example");
    EXPECT_EQ(got.has_value() && got->first == c.header, c.stored);
  }
  // Another origin drops it.
  EXPECT_FALSE(api_->sessions->session_auth_for_origin("g", "https://ctl.example:8443"));
  EXPECT_FALSE(api_->sessions->session_auth_for_origin("g", "https://ctl.example"));
  EXPECT_EQ(call("api_set_session_auth", {{"apiSessionId", "zz"}, {"header", "Cookie"}, {"value", "x"}}).text,
            "api session 'zz' not found");

  EXPECT_EQ(call("enroll_api_session_secret", {{"apiSessionId", "g"}, {"value", "x"}}).text,
            "api session 'g' not found or has no stored secret");

  // The error state: edits get the prefix, reads the stored text alone.
  inventory_->state = std::string("line 3: bad table");
  EXPECT_EQ(call("add_api_session", {{"input", session("x", "https://h/", {{"scheme", "none"}})}}).text,
            std::string(k_error_state_prefix) + "line 3: bad table");
  EXPECT_EQ(call("list_api_sessions", Json::object()).text, "line 3: bad table");
  EXPECT_EQ(call("api_pending_cert", {{"id", "g"}}).text, "line 3: bad table");
  EXPECT_TRUE(call("register_api_session", {{"id", "g"}, {"endpoints", Json::array()}}).ok);
}

}  // namespace
}  // namespace velmora::commands
