// Requests to a fake controller on loopback over HTTPS: pins, headers, the
// body cap and the diagnosis of failed connections.
#include <gtest/gtest.h>

#include <cerrno>
#include <clocale>
#include <cstring>
#include <string>

#include "velmora/api/client.hpp"
#include "velmora/http/testing/fake_server.hpp"
#include "velmora/runtime/runtime.hpp"

namespace velmora::api {
namespace {

using http::testing::Exchange;
using http::testing::FakeHttpServer;

// Sends one request without a body and blocks until it is done, which also keeps the default auth
// argument alive long enough. The base goes through check_base_url, so it gains a trailing slash.
// It must be valid, because EXPECT_TRUE does not stop the dereference that follows.
ApiResult<ApiResponse> send(const ApiClient& client, const std::string& base, std::string method, std::string path,
                            std::vector<http::Header> headers = {}, const ResolvedAuth& auth = NoAuth{}) {
  auto endpoint = check_base_url(base);
  EXPECT_TRUE(endpoint);
  return runtime::block_on(send_api_request(client, endpoint->base, std::move(method), std::move(path),
                                            std::move(headers), std::nullopt, auth));
}

void answer_ok(Exchange& e) { e.reply(200, "application/json", "{\"ok\":true}"); }

// Follows a pin through its life: refused and remembered, installed, then refused again when the
// certificate changes. Pins and rejected certificates are looked up by host alone, without the
// port, so both servers share one entry.
TEST(ApiClient, ASelfSignedCertificatePassesOnlyOnceItsPinIsInstalled) {
  const auto first = http::testing::self_signed({"127.0.0.1"});
  FakeHttpServer server(answer_ok, first);
  ApiClient client;

  auto refused = send(client, server.url() + "/api", "GET", "sites");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind, ApiError::Kind::transport);
  // The failed attempt leaves the fingerprint behind, so a caller can show it and offer to install
  // it.
  EXPECT_EQ(rejected_cert_for_host(client, "127.0.0.1"), first.fingerprint());

  install_cert_pin(client, "127.0.0.1", first.fingerprint());
  // Installing the pin also clears the pending rejection for that host.
  EXPECT_EQ(rejected_cert_for_host(client, "127.0.0.1"), std::nullopt);
  auto passed = send(client, server.url() + "/api", "GET", "sites");
  ASSERT_TRUE(passed) << format_api_error(passed.error());
  EXPECT_EQ(passed->status, 200);
  EXPECT_EQ(passed->body, "{\"ok\":true}");
  // Only the second attempt counts: the first ended in the TLS handshake, before any HTTP request
  // was sent.
  ASSERT_EQ(server.requests().size(), 1U);
  EXPECT_EQ(server.requests()[0].target, "/api/sites");

  // Another certificate on the same host is refused again and becomes pending.
  const auto changed = http::testing::self_signed({"127.0.0.1"});
  FakeHttpServer replaced(answer_ok, changed);
  EXPECT_FALSE(send(client, replaced.url() + "/api", "GET", "sites"));
  EXPECT_EQ(rejected_cert_for_host(client, "127.0.0.1"), changed.fingerprint());
  // The changed certificate stops the connection early enough that the new server sees no path and
  // no headers.
  EXPECT_EQ(replaced.requests().size(), 0U);

  // Keys ignore letter case.
  install_cert_pin(client, "LocalHost", changed.fingerprint());
  EXPECT_EQ(rejected_cert_for_host(client, "localhost"), std::nullopt);
}

TEST(ApiClient, TheSchemesHeaderTravelsAloneBesideTheUsersHeaders) {
  // The client trusts this authority, so the server's certificate passes without a pin.
  http::testing::TestCa ca("Velmora API Test CA");
  FakeHttpServer server(answer_ok, ca.issue({"127.0.0.1"}));
  ApiClient client({.trust = http::TrustAnchors{.pem = {ca.certificate_pem()}}});
  const ResolvedAuth bearer = BearerAuth{core::SecretString("tok")};
  // Covers three rules at once: blanks around the method are trimmed, the user's Authorization
  // gives way to the bearer header, and both Accept headers are sent.
  auto reply = send(client, server.url(), "  GET ", "x", {{"Authorization", "mine"}, {"Accept", "a"}, {"Accept", "b"}},
                    bearer);
  ASSERT_TRUE(reply) << format_api_error(reply.error());
  auto lower = send(client, server.url(), "get", "y");
  ASSERT_TRUE(lower);
  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 2U);
  EXPECT_EQ(requests[0].method, "GET");
  EXPECT_EQ(requests[0].header_count("authorization"), 1U);
  EXPECT_EQ(requests[0].header("authorization"), "Bearer tok");
  EXPECT_EQ(requests[0].header_count("accept"), 2U);
  // The version is written out here, so this line has to follow a change of the client's user
  // agent.
  EXPECT_EQ(requests[0].header("user-agent"), "velmora-app/6.5.5");
  // The method goes out in the case it was given; only the blanks around it are removed.
  EXPECT_EQ(requests[1].method, "get");

  // A blank inside the method is not trimmed, and such a method is refused.
  auto bad = send(client, server.url(), "G ET", "x");
  ASSERT_FALSE(bad);
  EXPECT_EQ(format_api_error(bad.error()), "invalid HTTP method `G ET`");
  // "../etc" against "/api/" resolves to "/etc", outside the base.
  auto outside = send(client, server.url() + "/api/", "GET", "../etc");
  ASSERT_FALSE(outside);
  EXPECT_EQ(format_api_error(outside.error()), "request path escapes the controller's API base `/api/`");
  // Still the two requests from above, so both refusals happened before anything reached the
  // server.
  EXPECT_EQ(server.requests().size(), 2U);
}

// Sends each header once to loopback and once to another host, both over plain HTTP. Loopback must
// accept all of them, while the other host must be refused exactly for those that count as
// credentials.
TEST(ApiClient, EveryCredentialHeaderStaysOffPlainHttpToAnotherHost) {
  FakeHttpServer server(answer_ok);
  ApiClient client;
  struct Case {
    http::Header header;
    // Header names the caller declares to be credentials. X-Tenant appears twice below to show
    // that the mark alone changes the outcome, and that it matches in any letter case.
    std::vector<std::string> marked;
    // Whether the request to the other host must be refused as cleartext_credentials.
    bool credential;
  } const cases[] = {
      {{"X-API-Key", "k-1"}, {}, true},
      {{"Proxy-Authorization", "Basic eDp5"}, {}, true},
      {{"api-key", "k-2"}, {}, true},
      {{"apikey", "k-3"}, {}, true},
      {{"X-Auth-Token", "t-1"}, {}, true},
      {{"Cookie", "s=1"}, {}, true},
      {{"Authorization", "Bearer t"}, {}, true},
      {{"Private-Token", "t-2"}, {}, true},
      {{"X-Vault-Token", "t-3"}, {}, true},
      {{"X-Client-Secret", "s-1"}, {}, true},
      {{"X-Signature", "s-2"}, {}, true},
      {{"Signature", "s-3"}, {}, true},
      {{"X-Hub-Signature-256", "sha256=ab"}, {}, true},
      {{"X-Pass", "p-1"}, {}, true},
      {{"X-PIN", "1234"}, {}, true},
      {{"Pwd", "p-2"}, {}, true},
      {{"Bearer", "t-5"}, {}, true},
      {{"X-Otp", "123456"}, {}, true},
      {{"X-Access-Code", "c-1"}, {}, true},
      {{"X-Credential", "c-2"}, {}, true},
      {{"X-SESSION-ID", "s-4"}, {}, true},
      {{"X-Password", "p-3"}, {}, true},
      {{"X-Credential-Id", "c-3"}, {}, true},
      {{"X-Tenant", "t-4"}, {"x-tenant"}, true},
      {{"X-Tenant", "t-4"}, {}, false},
      {{"Accept", "application/json"}, {}, false},
      {{"Content-Type", "application/json"}, {}, false},
      {{"Accept-Language", "en"}, {}, false},
      {{"X-Request-Id", "r-1"}, {}, false},
      {{"If-None-Match", "\"e1\""}, {}, false},
      {{"Cache-Control", "no-cache"}, {}, false},
      {{"X-Forwarded-For", "10.0.0.1"}, {}, false},
  };
  const std::string loopback = server.url();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.header.name);
    // The server is shared by all cases, so each one measures its own increase.
    const auto before = server.requests().size();
    // Loopback over plain HTTP carries any of them.
    auto near = runtime::block_on(send_api_request(client, check_base_url(loopback)->base, "GET", "x", {c.header},
                                                   std::nullopt, NoAuth{}, c.marked));
    ASSERT_TRUE(near) << format_api_error(near.error());
    EXPECT_EQ(server.requests().size(), before + 1);
    // Names under .invalid never resolve, so this request fails for every header. Only the kind of
    // error tells a refused credential from an ordinary connection failure.
    auto far = runtime::block_on(send_api_request(client, check_base_url("http://ctl.invalid:8080/api")->base, "GET",
                                                  "x", {c.header}, std::nullopt, NoAuth{}, c.marked));
    ASSERT_FALSE(far);
    EXPECT_EQ(far.error().kind == ApiError::Kind::cleartext_credentials, c.credential) << format_api_error(far.error());
  }
}

// A body of exactly the cap must not be marked as cut, so the client has to notice that more data
// arrived, not merely that the cap was reached.
TEST(ApiClient, TheBodyIsCutOnlyWhenMoreThanTheCapArrives) {
  http::testing::TestCa ca("Velmora API Test CA");
  struct Case {
    const char* name;
    std::size_t size;
    bool truncated;
  };
  // Sizes on either side of the limit: the cap itself stays whole, and one byte more loses that
  // byte and sets the flag.
  const Case cases[] = {{"at the cap", k_max_response_body, false},
                        {"one byte more", k_max_response_body + 1, true},
                        {"under the cap", 10, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::size_t size = c.size;
    FakeHttpServer server(
        [size](Exchange& e) {
          // Sent as two chunks so that the cap falls inside the last one.
          e.begin_chunked(200, "text/plain");
          const std::size_t half = size / 2;
          e.chunk(std::string(half, 'a'));
          e.chunk(std::string(size - half, 'b'));
          e.end_chunked();
        },
        ca.issue({"127.0.0.1"}));
    ApiClient client({.trust = http::TrustAnchors{.pem = {ca.certificate_pem()}}});
    auto reply = send(client, server.url(), "GET", "");
    ASSERT_TRUE(reply) << format_api_error(reply.error());
    EXPECT_EQ(reply->truncated, c.truncated);
    // A cut body keeps exactly the cap's number of bytes; a shorter one arrives whole.
    EXPECT_EQ(reply->body.size(), std::min(c.size, k_max_response_body));
  }

  // A cut inside a multi-byte character leaves U+FFFD at the end.
  FakeHttpServer utf8(
      [](Exchange& e) {
        e.begin_chunked(200, "text/plain");
        // The filler and the two-byte "\xC3\xA9" come to one byte more than the cap, so the cut
        // falls between the two bytes and leaves a lone \xC3.
        e.chunk(std::string(k_max_response_body - 1, 'a') + "\xC3\xA9");
        e.end_chunked();
      },
      ca.issue({"127.0.0.1"}));
  ApiClient client({.trust = http::TrustAnchors{.pem = {ca.certificate_pem()}}});
  auto reply = send(client, utf8.url(), "GET", "");
  ASSERT_TRUE(reply);
  EXPECT_TRUE(reply->truncated);
  // \xEF\xBF\xBD is U+FFFD in UTF-8. It takes three bytes in place of one, so the decoded body
  // ends up two bytes longer than the cap.
  EXPECT_TRUE(reply->body.ends_with("a\xEF\xBF\xBD"));
}

// Checks credentials from both sources, the auth scheme and the user's own headers, against
// loopback and against a remote host.
TEST(ApiClient, CredentialsTravelInTheClearOnlyToLoopback) {
  FakeHttpServer server(answer_ok);
  ApiClient client;
  const ResolvedAuth bearer = BearerAuth{core::SecretString("tok")};
  EXPECT_TRUE(send(client, server.url(), "GET", "x", {}, bearer));
  // Loopback is recognised by the name localhost as well as by the address that the server's own
  // URL uses.
  const std::string localhost = "http://localhost:" + std::to_string(server.port());
  EXPECT_TRUE(send(client, localhost, "GET", "x", {{"Cookie", "s=1"}}));
  // Another host over plain HTTP: refused before any connection.
  const ResolvedAuth none = NoAuth{};
  for (const auto& headers : {std::vector<http::Header>{}, std::vector<http::Header>{{"Cookie", "s=1"}}}) {
    // Each round has a single credential: the bearer scheme when there are no headers, otherwise
    // the Cookie with no scheme. A refusal therefore proves that its source is checked by itself.
    auto refused = send(client, "http://ctl.example:8080/api", "GET", "x", headers, headers.empty() ? bearer : none);
    ASSERT_FALSE(refused);
    EXPECT_EQ(format_api_error(refused.error()),
              "credentials are sent only over HTTPS or to a loopback address; http://ctl.example:8080 is plain HTTP "
              "to another host");
  }
  // Only the two loopback requests arrived.
  EXPECT_EQ(server.requests().size(), 2U);
}

TEST(ApiClient, ResponseHeadersAreCappedAndNamedInLowerCase) {
  http::testing::TestCa ca("Velmora API Test CA");
  FakeHttpServer server(
      [](Exchange& e) {
        // The reply is written by hand to control the exact header lines. Two fixed headers and
        // 150 numbered ones make 152, well above the limit.
        std::string head = "HTTP/1.1 500 Internal Server Error\r\nContent-Length: 2\r\nConnection: close\r\n";
        for (int i = 0; i < 150; ++i) head += "X-Many-" + std::to_string(i) + ": v\r\n";
        // The extra line break closes the head, and "no" is the two-byte body that Content-Length
        // announces.
        e.send(head + "\r\nno");
        e.close();
      },
      ca.issue({"127.0.0.1"}));
  ApiClient client({.trust = http::TrustAnchors{.pem = {ca.certificate_pem()}}});
  auto reply = send(client, server.url(), "GET", "");
  ASSERT_TRUE(reply);
  // An HTTP error status is still a successful exchange, so it comes back as a response and not as
  // an ApiError.
  EXPECT_EQ(reply->status, 500);
  EXPECT_EQ(reply->body, "no");
  // The first 100 in order of arrival are kept: the two fixed ones and X-Many-0 to X-Many-97.
  ASSERT_EQ(reply->headers.size(), 100U);
  EXPECT_EQ(reply->headers[0].first, "content-length");
  // Index 2 follows Content-Length and Connection, and the name has been lower-cased.
  EXPECT_EQ(reply->headers[2].first, "x-many-0");
}

// The hint about port 8443 is only for https URLs on the default port. A refused connection on a
// port the user wrote, or over plain http, stays a transport error.
TEST(ApiClient, FailedConnectionsNameTheirCause) {
  std::uint16_t closed_port = 0;
  {
    // Started only to obtain a port number; the server is destroyed at the end of this block, so
    // connections to that port are refused afterwards.
    FakeHttpServer gone(answer_ok);
    closed_port = gone.port();
  }
  ApiClient client;
  const std::string with_port = "https://127.0.0.1:" + std::to_string(closed_port);
  auto explicit_port = send(client, with_port, "GET", "");
  ASSERT_FALSE(explicit_port);
  EXPECT_EQ(explicit_port.error().kind, ApiError::Kind::transport);
  EXPECT_TRUE(format_api_error(explicit_port.error()).starts_with("HTTP transport error: "));
  auto plain = send(client, "http://127.0.0.1:" + std::to_string(closed_port), "GET", "");
  ASSERT_FALSE(plain);
  EXPECT_EQ(plain.error().kind, ApiError::Kind::transport);

  // Nothing listens on loopback's 443 here.
  auto default_port = send(client, "https://127.0.0.1", "GET", "");
  ASSERT_FALSE(default_port);
  EXPECT_EQ(default_port.error().kind, ApiError::Kind::nothing_listening);
  EXPECT_TRUE(format_api_error(default_port.error()).starts_with("nothing is listening on 127.0.0.1:443 \u2014"));
}

// The hint follows the failure's code: in a German desktop the system's
// text is "Verbindungsaufbau abgelehnt", and the hint is the same.
TEST(ApiClient, ThePortHintHoldsInATranslatedLocale) {
  // Copied into a string because a later setlocale call may overwrite the text its pointer refers
  // to.
  const std::string before = std::setlocale(LC_ALL, nullptr);
  ASSERT_NE(std::setlocale(LC_ALL, "de_DE.UTF-8"), nullptr) << "scripts/install-deps makes de_DE.UTF-8";
  // Makes sure the system's message really is translated; otherwise the test would pass without
  // proving anything.
  EXPECT_STRNE(std::strerror(ECONNREFUSED), "Connection refused");
  ApiClient client;
  auto default_port = send(client, "https://127.0.0.1", "GET", "");
  // Restored before the assertions, so a failure here cannot leave the later tests running in
  // German.
  std::setlocale(LC_ALL, before.c_str());
  ASSERT_FALSE(default_port);
  EXPECT_EQ(default_port.error().kind, ApiError::Kind::nothing_listening) << format_api_error(default_port.error());
}

TEST(ApiClient, ASilentServerEndsInTheDeadline) {
  // Accepts the request and never answers. The wait is bounded, so a client that hangs cannot
  // block the server for more than 20 seconds.
  FakeHttpServer server([](Exchange& e) { e.wait_for_close(std::chrono::seconds(20)); });
  ApiClient client;
  const auto url = *http::parse_url(server.url() + "/");
  // The request holds its own copy of the URL, so url can still be passed beside it after the
  // move.
  http::Request request{.method = "GET", .url = url};
  // Calls the task directly instead of through send, because this is where a deadline can be
  // given; 200 milliseconds keep the test short.
  auto reply = runtime::block_on(api_request_task(client, std::move(request), url, std::chrono::milliseconds(200)));
  ASSERT_FALSE(reply);
  EXPECT_EQ(format_api_error(reply.error()), "API request timed out");
}

// A server that starts its reply and then goes silent ends in the idle
// time-out, long before the request's deadline; the server's own wait is
// shorter than that deadline, so without the time-out the reply ends as the
// server hangs up instead.
TEST(ApiClient, AServerThatFallsSilentEndsInTheIdleTimeout) {
  struct Case {
    const char* what;
    std::string sent;
  } const cases[] = {
      {"one byte of the head", "H"},
      {"the head and part of the body", "HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nabc"},
  };
  // The three waits must keep their order: 300 milliseconds idle, then the server's 20 seconds,
  // then the 60-second deadline. If the deadline were below the server's wait, it would give the
  // same message and hide a missing idle time-out.
  ApiClient client({.request_deadline = std::chrono::seconds(60), .idle_timeout = std::chrono::milliseconds(300)});
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Capturing c by reference works because the server is destroyed at the end of each round,
    // while the cases array lives on.
    FakeHttpServer server([&c](Exchange& e) {
      e.send(c.sent);
      e.wait_for_close(std::chrono::seconds(20));
    });
    auto reply = send(client, server.url(), "GET", "");
    ASSERT_FALSE(reply);
    EXPECT_EQ(format_api_error(reply.error()), "API request timed out");
  }
}

}  // namespace
}  // namespace velmora::api
