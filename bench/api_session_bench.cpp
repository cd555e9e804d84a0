// Requests per second of 1,000 sequential GETs over one API session beside
// a bare keep-alive Beast loop, in turns within one benchmark, each against
// a loopback server of the same kind:
//   BM_ApiSessionGets  the controller API client on a session's endpoint,
//                      through the HTTP client's kept connections, beside
//                      one socket with Beast's own request writer and reply
//                      reader: the connection's speed. It reports
//                      `requests_per_s` of each, its own over Beast's
//                      (`over_beast`) and the connections each server
//                      accepted over the run.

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

#include "bench_turns.hpp"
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

void api_bench_reply(Exchange& ex) { ex.reply_and_keep(200, "application/json", k_reply); }

// 1,000 GETs on one socket with Beast's own writer and reader, connecting
// first; false when a reply was not the one sent.
bool beast_gets(std::uint16_t port) {
  asio::io_context io;
  asio::ip::tcp::socket socket(io);
  asio::ip::tcp::resolver resolver(io);
  asio::connect(socket, resolver.resolve("127.0.0.1", std::to_string(port)));
  beast::flat_buffer buffer;
  bool right = true;
  for (int i = 0; i < k_gets; ++i) {
    beast::http::request<beast::http::empty_body> request(beast::http::verb::get, "/api/sites", 11);
    request.set(beast::http::field::host, "127.0.0.1:" + std::to_string(port));
    request.set(beast::http::field::accept, "*/*");
    beast::http::write(socket, request);
    beast::http::response<beast::http::string_body> reply;
    beast::http::read(socket, buffer, reply);
    right = right && reply.body() == k_reply;
  }
  return right;
}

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

// Each side against a server of its own, so each counts its own connections;
// a round runs 1,000 GETs on each in turn, timed by ours.
void BM_ApiSessionGets(benchmark::State& state) {
  FakeHttpServer server(api_bench_reply);
  FakeHttpServer beast_server(api_bench_reply);
  auto base = velmora::http::parse_url(server.url() + "/api/");
  if (!base) {
    state.SkipWithError("the server's URL does not parse");
    return;
  }
  velmora::runtime::Runtime rt(2);
  auto client = velmora::api::build_api_client();
  std::vector<double> ours, bare;
  std::string problem;
  std::size_t round = 0;
  for (auto _ : state) {
    const bool ok = velmora::bench::round_in_turns(round++, 2, [&](int side) {
      const auto start = Clock::now();
      if (side == 1) {
        if (!beast_gets(beast_server.port())) problem = "a reply to the Beast loop was not the one sent";
        bare.push_back(std::chrono::duration<double>(Clock::now() - start).count());
        return problem.empty();
      }
      auto task = velmora::runtime::spawn(rt.executor(), api_bench_gets(*client, *base));
      if (!task.wait_for(std::chrono::seconds(300))) {
        task.abort();
        problem = "the GETs did not finish";
        return false;
      }
      ours.push_back(std::chrono::duration<double>(Clock::now() - start).count());
      auto right = velmora::runtime::block_on(task.join());
      if (!right || *right != k_gets) problem = "a GET failed or got another reply";
      return problem.empty();
    });
    if (!ok) {
      state.SkipWithError(problem.c_str());
      return;
    }
    state.SetIterationTime(ours.back());
  }
  if (ours.empty() || bare.size() != ours.size()) return;
  const double gets = static_cast<double>(ours.size() * k_gets);
  const double rate = gets / velmora::bench::sum(ours);
  const double beast_rate = gets / velmora::bench::sum(bare);
  state.counters["requests_per_s"] = rate;
  state.counters["beast_requests_per_s"] = beast_rate;
  state.counters["over_beast"] = rate / beast_rate;
  state.counters["connections"] = static_cast<double>(server.connection_count());
  state.counters["beast_connections"] = static_cast<double>(beast_server.connection_count());
}
BENCHMARK(BM_ApiSessionGets)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(4);

}  // namespace

BENCHMARK_MAIN();
