#include "velmora/http/client.hpp"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <future>

#include "velmora/http/testing/fake_server.hpp"
#include "velmora/runtime/runtime.hpp"
#include "velmora/runtime/task.hpp"
#include "velmora/testing/testing.hpp"

namespace velmora::http {
namespace {

using namespace std::chrono_literals;
using testing::Exchange;
using velmora::testing::eventually;
using testing::FakeHttpServer;

struct Got {
  HttpResult<int> status = 0;
  std::vector<Header> headers;
  HttpResult<std::string> body = std::string();
  std::vector<std::string> chunks;
};

// Sends and reads the whole body chunk by chunk.
Got fetch(const Client& client, Request request) {
  return runtime::block_on([&]() -> boost::asio::awaitable<Got> {
    Got got;
    auto reply = co_await client.send(std::move(request));
    if (!reply) {
      got.status = std::unexpected(reply.error());
      co_return got;
    }
    got.status = reply->status();
    got.headers = reply->headers();
    std::string all;
    for (int i = 0; i < 100000; ++i) {
      auto chunk = co_await reply->next_chunk();
      if (!chunk) {
        got.body = std::unexpected(chunk.error());
        co_return got;
      }
      if (!*chunk) break;
      got.chunks.push_back(**chunk);
      all += **chunk;
    }
    got.body = all;
    co_return got;
  }());
}

TEST(HttpClient, SendsTheRequestAndReadsAContentLengthReply) {
  FakeHttpServer server([](Exchange& ex) { ex.reply(200, "application/json", "{\"ok\":true}"); });
  Client client;
  Request request;
  request.method = "POST";
  request.url = server.url() + "/v1/models/?a=1";
  request.headers.push_back({"Content-Type", "application/json"});
  request.bearer = core::SecretString("tok-123");
  request.body = "{\"x\":1}";
  auto got = fetch(client, std::move(request));
  ASSERT_TRUE(got.status) << got.status.error().message;
  EXPECT_EQ(*got.status, 200);
  ASSERT_TRUE(got.body);
  EXPECT_EQ(*got.body, "{\"ok\":true}");
  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "POST");
  EXPECT_EQ(requests[0].target, "/v1/models/?a=1");
  EXPECT_EQ(requests[0].body, "{\"x\":1}");
  EXPECT_EQ(requests[0].header("host"), "127.0.0.1:" + std::to_string(server.port()));
  EXPECT_EQ(requests[0].header_count("authorization"), 1u);
  EXPECT_EQ(requests[0].header("authorization"), "Bearer tok-123");
  EXPECT_EQ(requests[0].header("content-type"), "application/json");
  EXPECT_FALSE(requests[0].header("user-agent"));
}

TEST(HttpClient, WithoutABearerNoAuthorizationIsSent) {
  FakeHttpServer server([](Exchange& ex) { ex.reply(200, "text/plain", ""); });
  Client client;
  auto got = fetch(client, Request{.url = server.url()});
  ASSERT_TRUE(got.status);
  EXPECT_EQ(*got.body, "");
  EXPECT_EQ(server.requests().at(0).target, "/");
  EXPECT_EQ(server.requests().at(0).header_count("authorization"), 0u);
}

TEST(HttpClient, StreamsAChunkedBodyAsItArrives) {
  const std::vector<std::string> pieces = {"data: a\n", "\n", "data: bc\n\n", std::string(40000, 'z')};
  FakeHttpServer server([&](Exchange& ex) {
    ex.begin_chunked(200, "text/event-stream");
    for (const auto& p : pieces) ex.chunk(p);
    ex.end_chunked();
    ex.wait_for_close(2s);
  });
  Client client;
  auto got = fetch(client, Request{.url = server.url() + "/s"});
  ASSERT_TRUE(got.status);
  ASSERT_TRUE(got.body) << got.body.error().message;
  std::string all;
  for (const auto& p : pieces) all += p;
  EXPECT_EQ(*got.body, all);
  EXPECT_GE(got.chunks.size(), 2u);
}

TEST(HttpClient, RedirectsAreHandedBackAndProxiesIgnored) {
  setenv("http_proxy", "http://127.0.0.1:1", 1);
  setenv("HTTP_PROXY", "http://127.0.0.1:1", 1);
  FakeHttpServer server([](Exchange& ex) {
    ex.send("HTTP/1.1 302 Found\r\nLocation: /elsewhere\r\nContent-Length: 0\r\n\r\n");
  });
  Client client;
  auto got = fetch(client, Request{.url = server.url() + "/here"});
  unsetenv("http_proxy");
  unsetenv("HTTP_PROXY");
  ASSERT_TRUE(got.status) << got.status.error().message;
  EXPECT_EQ(*got.status, 302);
  EXPECT_EQ(server.connection_count(), 1u);
  EXPECT_EQ(server.requests().at(0).target, "/here");
}

TEST(HttpClient, FailuresAreToldApart) {
  FakeHttpServer cut([](Exchange& ex) { ex.send("HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nabcde"); });
  FakeHttpServer garbage([](Exchange& ex) { ex.send("SSH-2.0-nope\r\n\r\n"); });
  Client client;

  auto refused = fetch(client,
                       Request{.url = "http://127.0.0.1:" + std::to_string(velmora::testing::free_loopback_port())});
  ASSERT_FALSE(refused.status);
  EXPECT_EQ(refused.status.error().kind, HttpError::Kind::connect);

  auto short_body = fetch(client, Request{.url = cut.url()});
  ASSERT_TRUE(short_body.status);
  ASSERT_FALSE(short_body.body);
  EXPECT_EQ(short_body.body.error().kind, HttpError::Kind::io);

  auto not_http = fetch(client, Request{.url = garbage.url()});
  ASSERT_FALSE(not_http.status);
  EXPECT_EQ(not_http.status.error().kind, HttpError::Kind::protocol);

  auto bad_url = fetch(client, Request{.url = "ftp://127.0.0.1/"});
  ASSERT_FALSE(bad_url.status);
  EXPECT_EQ(bad_url.status.error().kind, HttpError::Kind::invalid_url);
}

TEST(HttpClient, TheConnectTimeoutCoversTheTlsHandshake) {
  // Accepts TCP but never answers the TLS client hello.
  FakeHttpServer silent([](Exchange& ex) { ex.wait_for_close(10s); });
  Client client(ClientSettings{.use_os_trust = true, .connect_timeout = 300ms});
  auto got = fetch(client, Request{.url = "https://127.0.0.1:" + std::to_string(silent.port()) + "/"});
  ASSERT_FALSE(got.status);
  EXPECT_EQ(got.status.error().kind, HttpError::Kind::connect);
  EXPECT_NE(got.status.error().message.find("timed out"), std::string::npos) << got.status.error().message;
}

TEST(HttpClient, TheTotalTimeoutEndsAStalledBodyAndClosesTheSocket) {
  std::promise<bool> closed;
  FakeHttpServer server([&](Exchange& ex) {
    ex.send("HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\nabc");
    closed.set_value(ex.wait_for_close(10s));
  });
  // Long enough that the head always arrives first, however loaded the machine.
  Client client(ClientSettings{.total_timeout = 3s});
  auto got = fetch(client, Request{.url = server.url()});
  ASSERT_TRUE(got.status);
  ASSERT_FALSE(got.body);
  EXPECT_EQ(got.body.error().kind, HttpError::Kind::timeout);
  auto future = closed.get_future();
  ASSERT_EQ(future.wait_for(10s), std::future_status::ready);
  EXPECT_TRUE(future.get());
}

TEST(HttpClient, CancellingTheTaskClosesTheSocketAtOnce) {
  std::promise<bool> closed;
  std::promise<void> request_seen;
  FakeHttpServer server([&](Exchange& ex) {
    request_seen.set_value();
    closed.set_value(ex.wait_for_close(10s));
  });
  Client client;
  runtime::Runtime rt(2);
  std::promise<HttpError::Kind> outcome;
  auto body = [&]() -> boost::asio::awaitable<void> {
    Request request{.url = server.url()};
    auto reply = co_await client.send(std::move(request));
    outcome.set_value(reply ? HttpError::Kind::io : reply.error().kind);
  };
  auto task = runtime::spawn(rt.executor(), body());
  ASSERT_EQ(request_seen.get_future().wait_for(10s), std::future_status::ready);
  task.abort();
  ASSERT_TRUE(task.wait_for(10s));
  auto kind = outcome.get_future();
  ASSERT_EQ(kind.wait_for(1s), std::future_status::ready);
  EXPECT_EQ(kind.get(), HttpError::Kind::cancelled);
  auto was_closed = closed.get_future();
  ASSERT_EQ(was_closed.wait_for(10s), std::future_status::ready);
  EXPECT_TRUE(was_closed.get());
}

// Replies with the request's target and keeps the connection for the next.
void pool_echo(Exchange& ex) { ex.reply_and_keep(200, "text/plain", ex.request().target); }

// Runs `work` as one task on a runtime of its own, so that its requests
// share the runtime's kept connections.
template <class F>
void pool_run(F work) {
  runtime::Runtime rt(2);
  auto task = runtime::spawn(rt.executor(), work());
  ASSERT_TRUE(task.wait_for(120s));
  ASSERT_TRUE(runtime::block_on(task.join()).has_value());
}

TEST(HttpClientPool, SequentialRequestsShareOneConnectionUntilAReplyIsLeftUnread) {
  // "/unread" answers with more than one read of the head takes in.
  FakeHttpServer server([](Exchange& ex) {
    if (ex.request().target == "/unread") {
      ex.reply_and_keep(200, "text/plain", std::string(1 << 20, 'u'));
    } else {
      pool_echo(ex);
    }
  });
  {
    Client client;
    pool_run([&]() -> boost::asio::awaitable<void> {
      for (int i = 0; i < 20; ++i) {
        const std::string target = "/n" + std::to_string(i);
        Request request{.method = i % 2 ? "GET" : "HEAD", .url = server.url() + target};
        auto reply = co_await client.send(std::move(request));
        EXPECT_TRUE(reply.has_value()) << target << ": " << reply.error().message;
        if (!reply) co_return;
        auto body = co_await reply->read_all();
        EXPECT_EQ(body.value_or("failed"), i % 2 ? target : "");
      }
      EXPECT_EQ(server.connection_count(), 1u);

      // A reply dropped before its body's end takes its connection with it.
      {
        Request unread{.url = server.url() + "/unread"};
        auto reply = co_await client.send(std::move(unread));
        EXPECT_TRUE(reply.has_value());
      }
      Request after{.url = server.url() + "/after"};
      auto reply = co_await client.send(std::move(after));
      EXPECT_TRUE(reply.has_value());
      if (!reply) co_return;
      auto body = co_await reply->read_all();
      EXPECT_EQ(body.value_or("failed"), "/after");
      EXPECT_EQ(server.connection_count(), 2u);
    });
  }
  EXPECT_TRUE(eventually([&] { return server.closed_count() == 2; }));
}

// Fetches `count` targets of its own one after another; how many replies
// carried the body meant for them.
boost::asio::awaitable<int> pool_fetch_many(const Client& client, std::string url, int task, int count) {
  int right = 0;
  for (int i = 0; i < count; ++i) {
    const std::string target = "/t" + std::to_string(task) + "/" + std::to_string(i);
    Request request{.url = url + target};
    auto reply = co_await client.send(std::move(request));
    if (!reply) continue;
    auto body = co_await reply->read_all();
    if (body && *body == target) ++right;
  }
  co_return right;
}

TEST(HttpClientPool, ConcurrentRequestsEachHaveAConnectionOfTheirOwn) {
  FakeHttpServer server(pool_echo);
  Client client;
  runtime::Runtime rt(4);
  constexpr int k_tasks = 8;
  constexpr int k_each = 25;
  std::vector<runtime::TaskHandle<int>> tasks;
  for (int t = 0; t < k_tasks; ++t) {
    tasks.push_back(runtime::spawn(rt.executor(), pool_fetch_many(client, server.url(), t, k_each)));
  }
  for (auto& task : tasks) {
    ASSERT_TRUE(task.wait_for(120s));
    auto right = runtime::block_on(task.join());
    ASSERT_TRUE(right.has_value());
    EXPECT_EQ(*right, k_each) << "every reply reached the request it answers";
  }
  EXPECT_LE(server.connection_count(), static_cast<std::size_t>(k_tasks));
  EXPECT_EQ(server.requests().size(), static_cast<std::size_t>(k_tasks * k_each));
}

TEST(HttpClientPool, AKeptConnectionTheServerDroppedIsRetriedOnlyForIdempotentRequests) {
  // Every connection answers its first request and drops the second unanswered.
  FakeHttpServer server([](Exchange& ex) {
    if (ex.index_on_connection() == 0) {
      pool_echo(ex);
    } else {
      ex.close();
    }
  });
  Client client;
  pool_run([&]() -> boost::asio::awaitable<void> {
    const std::vector<std::string> targets = {"/a", "/b"};
    for (const auto& target : targets) {
      Request request{.url = server.url() + target};
      auto reply = co_await client.send(std::move(request));
      EXPECT_TRUE(reply.has_value()) << target;
      if (!reply) co_return;
      auto body = co_await reply->read_all();
      EXPECT_EQ(body.value_or("failed"), target);
    }
    EXPECT_EQ(server.connection_count(), 2u);
    // A POST never goes out on a kept connection, so a drop cannot leave it
    // unknown whether it was done; it is sent exactly once.
    Request post{.method = "POST", .url = server.url() + "/c", .body = "x"};
    auto reply = co_await client.send(std::move(post));
    EXPECT_TRUE(reply.has_value());
    if (!reply) co_return;
    auto body = co_await reply->read_all();
    EXPECT_EQ(body.value_or("failed"), "/c");
    EXPECT_EQ(server.connection_count(), 3u);
  });
  std::vector<std::string> targets;
  for (const auto& r : server.requests()) targets.push_back(r.method + " " + r.target);
  EXPECT_EQ(targets, (std::vector<std::string>{"GET /a", "GET /b", "GET /b", "POST /c"}));
}

}  // namespace
}  // namespace velmora::http
