// Requests per second of 1,000 sequential GETs over one API session beside
// a bare keep-alive Beast loop, both against the same loopback server in the
// same run:
//   BM_BeastKeepAliveGets   one socket, Beast's own request writer and
//                           reply reader: the connection's speed
//   BM_ApiSessionGets       the controller API client on a session's
//                           endpoint, through the HTTP client's kept
//                           connections; reports `over_beast`
// Both report `requests_per_s` and `connections` (what the server accepted
// for the run).

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>

#include "velmora/api/client.hpp"
#include "velmora/http/testing/fake_server.hpp"
#include "velmora/http/url.hpp"
#include "velmora/runtime/runtime.hpp"
#include "velmora/runtime/task.hpp"

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
using Clock = std::chrono::steady_clock;
using velmora::http::testing::Exchange;
using velmora::http::testing::FakeHttpServer;

constexpr int k_gets = 1000;
const std::string k_reply = R"({"data":[{"name":"default","site_id":"s1"}]})";

double g_beast_rate = 0;

void api_bench_reply(Exchange& ex) { ex.reply_and_keep(200, "application/json", k_reply); }

void BM_BeastKeepAliveGets(benchmark::State& state) {
  FakeHttpServer server(api_bench_reply);
  double timed = 0;
  for (auto _ : state) {
    asio::io_context io;
    asio::ip::tcp::socket socket(io);
    asio::ip::tcp::resolver resolver(io);
    const auto start = Clock::now();
    asio::connect(socket, resolver.resolve("127.0.0.1", std::to_string(server.port())));
    beast::flat_buffer buffer;
    for (int i = 0; i < k_gets; ++i) {
      beast::http::request<beast::http::empty_body> request(beast::http::verb::get, "/api/sites", 11);
      request.set(beast::http::field::host, "127.0.0.1:" + std::to_string(server.port()));
      request.set(beast::http::field::accept, "*/*");
      beast::http::write(socket, request);
      beast::http::response<beast::http::string_body> reply;
      beast::http::read(socket, buffer, reply);
      if (reply.body() != k_reply) state.SkipWithError("a reply was not the one sent");
    }
    const double took = std::chrono::duration<double>(Clock::now() - start).count();
    state.SetIterationTime(took);
    timed += took;
  }
  g_beast_rate = timed > 0 ? static_cast<double>(state.iterations() * k_gets) / timed : 0;
  state.counters["requests_per_s"] = g_beast_rate;
  state.counters["connections"] = static_cast<double>(server.connection_count());
}
BENCHMARK(BM_BeastKeepAliveGets)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);

asio::awaitable<int> api_bench_gets(const velmora::api::ApiClient& client, velmora::http::Url base) {
  int right = 0;
  for (int i = 0; i < k_gets; ++i) {
    const velmora::api::ResolvedAuth auth{velmora::api::NoAuth{}};
    std::vector<velmora::http::Header> headers;
    std::optional<std::string> body;
    auto reply = co_await velmora::api::send_api_request(client, base, "GET", "sites", std::move(headers),
                                                         std::move(body), auth);
    if (reply && reply->body == k_reply) ++right;
  }
  co_return right;
}

void BM_ApiSessionGets(benchmark::State& state) {
  FakeHttpServer server(api_bench_reply);
  auto base = velmora::http::parse_url(server.url() + "/api/");
  if (!base) {
    state.SkipWithError("the server's URL does not parse");
    return;
  }
  velmora::runtime::Runtime rt(2);
  auto client = velmora::api::build_api_client();
  double timed = 0;
  for (auto _ : state) {
    const auto start = Clock::now();
    auto task = velmora::runtime::spawn(rt.executor(), api_bench_gets(*client, *base));
    if (!task.wait_for(std::chrono::seconds(300))) {
      state.SkipWithError("the GETs did not finish");
      return;
    }
    const double took = std::chrono::duration<double>(Clock::now() - start).count();
    auto right = velmora::runtime::block_on(task.join());
    if (!right || *right != k_gets) state.SkipWithError("a GET failed or got another reply");
    state.SetIterationTime(took);
    timed += took;
  }
  const double rate = timed > 0 ? static_cast<double>(state.iterations() * k_gets) / timed : 0;
  state.counters["requests_per_s"] = rate;
  state.counters["connections"] = static_cast<double>(server.connection_count());
  if (rate > 0 && g_beast_rate > 0) state.counters["over_beast"] = rate / g_beast_rate;
}
BENCHMARK(BM_ApiSessionGets)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
