#include "velmora/http/url.hpp"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <variant>

#include "velmora/http/client.hpp"
#include "velmora/http/testing/fake_server.hpp"
#include "velmora/runtime/runtime.hpp"

namespace velmora::http {
namespace {

std::uint16_t url_test_unused_port() {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  socklen_t len = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  ::close(fd);
  return ntohs(addr.sin_port);
}

HttpResult<int> status_of(const Client& client, std::variant<std::string, Url> url) {
  return runtime::block_on([&]() -> boost::asio::awaitable<HttpResult<int>> {
    Request request;
    request.url = std::move(url);
    auto reply = co_await client.send(std::move(request));
    if (!reply) co_return std::unexpected(reply.error());
    co_return reply->status();
  }());
}

// The request goes to the host and port the URL rules read, with the path
// they read, whatever else the text holds.
TEST(HttpUrl, RequestsGoWhereTheUrlRulesRead) {
  testing::FakeHttpServer server([](testing::Exchange& ex) { ex.reply(204, "text/plain", ""); });
  const std::string port = std::to_string(server.port());
  const std::string elsewhere = std::to_string(url_test_unused_port());
  struct Case {
    std::string url;
    std::string target;
    std::string host;
  } const cases[] = {
      {"http://127.1:" + port + "/v1/../models", "/models", "127.0.0.1:" + port},
      {"http://0x7f.0.0.1:" + port + "\\v1\\models?a b#x@10.0.0.1", "/v1/models?a%20b", "127.0.0.1:" + port},
      {"http://[::1]:" + elsewhere + "@127.0.0.1:" + port + "/v1", "/v1", "127.0.0.1:" + port},
      {"http://127.0.0.1:" + port, "/", "127.0.0.1:" + port},
  };
  Client client;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    const auto before = server.requests().size();
    auto status = status_of(client, c.url);
    ASSERT_TRUE(status) << status.error().message;
    EXPECT_EQ(*status, 204);
    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), before + 1);
    EXPECT_EQ(requests.back().target, c.target);
    EXPECT_EQ(requests.back().header("host"), c.host);
  }

  // A URL already read is sent as it is, without a second reading.
  auto parsed = parse_url("http://127.1:" + port);
  ASSERT_TRUE(parsed);
  parsed->path = "/a%2Fb";
  auto status = status_of(client, *parsed);
  ASSERT_TRUE(status) << status.error().message;
  EXPECT_EQ(server.requests().back().target, "/a%2Fb");

  auto bad = status_of(client, std::string("http://[::1].evil.example/v1"));
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().kind, HttpError::Kind::invalid_url);
  EXPECT_EQ(bad.error().message, "invalid URL: the IPv6 address has no closing bracket");
}

// Loopback by the host as the URL rules read it, never by how the text
// starts; credentials go over https anywhere and over http to loopback only.
TEST(HttpUrl, LoopbackAndCredentialTransport) {
  struct Case {
    const char* url;
    bool loopback;
    bool credentials;
  } const cases[] = {
      {"http://localhost:8080/v1", true, true},
      {"http://LOCALHOST/", true, true},
      {"http://127.0.0.1/", true, true},
      {"http://127.8.9.1:4000", true, true},
      {"http://127.1/", true, true},
      {"http://0x7f.0.0.1/", true, true},
      {"http://[::1]:4000/", true, true},
      {"http://[0:0:0:0:0:0:0:1]/", true, true},
      {"http://127.evil.example/", false, false},
      {"http://127.0.0.1.evil.example/", false, false},
      {"http://localhost.evil.example/", false, false},
      {"http://evil.localhost.example/", false, false},
      {"http://[::1]@10.0.0.1/", false, false},
      {"http://localhost@10.0.0.1/", false, false},
      {"http://128.0.0.1/", false, false},
      {"http://[::2]/", false, false},
      {"http://[::ffff:10.0.0.1]/", false, false},
      {"http://10.0.0.1/", false, false},
      {"https://10.0.0.1/", false, true},
      {"https://api.example.com/", false, true},
      {"https://localhost/", true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    const auto url = parse_url(c.url);
    ASSERT_TRUE(url) << url.error();
    EXPECT_EQ(url->is_loopback(), c.loopback);
    EXPECT_EQ(url->may_carry_credentials(), c.credentials);
  }
}

TEST(HttpUrl, UserinfoLeftOutOfQuotedText) {
  struct Case {
    const char* text;
    const char* shown;
  } const cases[] = {
      {"http://user:TOKEN@host/v1", "http://host/v1"},
      {"https://TOKEN@host", "https://host"},
      {"http://a@b@host:1/v1?x=@y", "http://host:1/v1?x=@y"},
      {"http:\\\\u:TOKEN@host\\v1", "http:\\\\host\\v1"},
      {"u:TOKEN@host/v1", "u:host/v1"},
      {"TOKEN@host/v1", "host/v1"},
      {"http://host/v1#@x", "http://host/v1#@x"},
      {"http://host/v1", "http://host/v1"},
      {"", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(without_userinfo(c.text), c.shown);
  }
  const Case quotable[] = {
      {"https://u:PW@h/v1?key=K#t", "https://h/v1"},    {"http://h/v1#@x", "http://h/v1"}, {"h/v1?token=K", "h/v1"},
      {"https://u:p w@h:99999/x", "https://h:99999/x"}, {"https://h/v1", "https://h/v1"},
  };
  for (const auto& c : quotable) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(quotable_url(c.text), c.shown);
  }
}

}  // namespace
}  // namespace velmora::http
