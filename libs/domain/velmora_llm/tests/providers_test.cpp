#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <future>

#include "support.hpp"
#include "velmora/http/testing/fake_server.hpp"
#include "velmora/llm/providers.hpp"
#include "velmora/llm/request_bodies.hpp"
#include "velmora/llm/resolver.hpp"
#include "velmora/llm/transport.hpp"
#include "velmora/runtime/runtime.hpp"
#include "velmora/runtime/task.hpp"
#include "velmora/testing/testing.hpp"

namespace velmora::llm {
namespace {

using namespace std::chrono_literals;
using http::testing::Exchange;
using http::testing::FakeHttpServer;

const std::vector<std::string> k_expected_providers = {
    "text:Hel",
    "text:lo",
    "call:call_1:read_scrollback:{\"max_bytes\":100,\"session_id\":\"s1\"}",
    "usage:100,0,0,7",
};

// Serves `stream` in 7-byte chunks with the given content type.
FakeHttpServer::Handler serve_stream(std::string stream, std::string content_type) {
  return [stream = std::move(stream), content_type = std::move(content_type)](Exchange& ex) {
    ex.begin_chunked(200, content_type);
    for (std::size_t i = 0; i < stream.size(); i += 7) ex.chunk(std::string_view(stream).substr(i, 7));
    ex.end_chunked();
    ex.wait_for_close(5s);
  };
}

TurnRequest request_for(std::string model) {
  TurnRequest r;
  r.model = std::move(model);
  r.system = SystemPrompt{std::vector<SystemPart>{{"You help.", true}}};
  r.messages.push_back(UserMessage{"show me"});
  r.tools = std::vector<ToolDefinition>{{"read_scrollback", "Read.", nlohmann::json{{"type", "object"}}}};
  return r;
}

TEST(Providers, EachBackEndStreamsItsWireFormatIntoTheSameEvents) {
  FakeHttpServer proxy([&](Exchange& ex) {
    const bool messages = ex.request().target == "/v1/messages";
    serve_stream(test::read_data(messages ? "messages.sse" : "responses.sse"), "text/event-stream")(ex);
  });
  auto cloud = std::make_shared<test::LoopbackCloudClient>(proxy.url());
  EXPECT_EQ(test::run_provider(*make_cloud_messages_provider(cloud, core::SecretString("sk-ant")),
                               request_for("claude-sonnet")),
            k_expected_providers);
  EXPECT_EQ(test::run_provider(*make_cloud_responses_provider(cloud, std::nullopt), request_for("gpt-5")),
            k_expected_providers);
  auto sent = proxy.requests();
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0].target, "/v1/messages");
  EXPECT_EQ(sent[0].body, compact_json(build_messages_request(request_for("claude-sonnet"), "sk-ant")));
  EXPECT_EQ(sent[1].target, "/v1/responses");
  EXPECT_EQ(sent[1].body, compact_json(build_responses_request(request_for("gpt-5"), std::nullopt)));

  FakeHttpServer compat(serve_stream(test::read_data("compat.sse"), "text/event-stream"));
  CompatProviderConfig with_token{compat.url() + "/v1//", core::SecretString("tok"), 32768,
                                  endpoint_http_client(compat.url(), std::nullopt)};
  EXPECT_EQ(test::run_provider(*make_openai_compat_provider(std::move(with_token)), request_for("endpoint:lab/m")),
            k_expected_providers);
  CompatProviderConfig without_token{compat.url() + "/v1", std::nullopt, 32768,
                                     endpoint_http_client(compat.url(), std::nullopt)};
  EXPECT_EQ(test::run_provider(*make_openai_compat_provider(std::move(without_token)), request_for("endpoint:lab/m")),
            k_expected_providers);
  sent = compat.requests();
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0].method, "POST");
  EXPECT_EQ(sent[0].target, "/v1/chat/completions");
  EXPECT_EQ(sent[0].header("content-type"), "application/json");
  EXPECT_EQ(sent[0].header_count("authorization"), 1u);
  EXPECT_EQ(sent[0].header("authorization"), "Bearer tok");
  EXPECT_EQ(sent[0].body, compact_json(build_compat_request(request_for("endpoint:lab/m"), 32768)));
  EXPECT_EQ(sent[1].header_count("authorization"), 0u);

  FakeHttpServer ollama(serve_stream(test::read_data("ollama.ndjson"), "application/x-ndjson"));
  OllamaProviderConfig built_in{ollama.url() + "/", "15m", 16384, build_provider_client(false, std::nullopt), false};
  EXPECT_EQ(test::run_provider(*make_ollama_provider(std::move(built_in)), request_for("ollama:qwen3")),
            k_expected_providers);
  sent = ollama.requests();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].target, "/api/chat");
  EXPECT_EQ(sent[0].header_count("authorization"), 0u);
  EXPECT_EQ(sent[0].body, compact_json(build_ollama_request(request_for("ollama:qwen3"), "15m", 16384)));
}

TEST(Providers, OpeningFailuresCarryTheirTexts) {
  FakeHttpServer not_found([](Exchange& ex) { ex.reply(404, "text/plain", "no such model \xff"); });
  FakeHttpServer cloud_refuses([](Exchange& ex) { ex.reply(401, "application/json", "{}"); });
  const std::string dead = "http://127.0.0.1:" + std::to_string(velmora::testing::free_loopback_port()) + "/v1/";
  auto client = build_provider_client(false, std::nullopt);

  struct Case {
    const char* name;
    std::unique_ptr<ModelProvider> provider;
    std::string model;
    std::string text;
  };
  std::vector<Case> cases;
  cases.push_back({"compat status", make_openai_compat_provider({not_found.url(), std::nullopt, 32768, client}),
                   "endpoint:a/m", "local model error: endpoint returned HTTP 404: no such model \uFFFD"});
  cases.push_back({"compat unreachable", make_openai_compat_provider({dead, std::nullopt, 32768, client}),
                   "endpoint:a/m",
                   "local model error: cannot reach the endpoint at " + dead + " \u2014 is the server running?"});
  cases.push_back({"ollama status", make_ollama_provider({not_found.url(), "15m", 16384, client, false}), "ollama:m",
                   "local model error: Ollama returned HTTP 404: no such model \uFFFD"});
  cases.push_back({"ollama unreachable", make_ollama_provider({dead, "15m", 16384, client, true}), "endpoint:a/m",
                   "local model error: cannot reach Ollama at " + dead + " \u2014 is `ollama serve` running?"});
  cases.push_back(
      {"plain http off loopback",
       make_openai_compat_provider({"http://192.0.2.7:8000", core::SecretString("tok"), 32768, client}), "endpoint:a/m",
       "local model error: refusing plain-HTTP endpoint `http://192.0.2.7:8000` on a non-loopback host \u2014 "
       "device output would cross the network unencrypted; use https (the OS trust store, including "
       "enterprise CAs, is honored)"});
  cases.push_back({"built-in Ollama off loopback",
                   make_ollama_provider({"https://192.0.2.7", "15m", 16384, client, false}), "ollama:m",
                   "local model error: refusing non-loopback Ollama base URL `https://192.0.2.7` \u2014 the built-in "
                   "Ollama integration is loopback-only (add a custom endpoint for a remote server)"});
  cases.push_back({"cloud error",
                   make_cloud_messages_provider(std::make_shared<test::LoopbackCloudClient>(cloud_refuses.url()),
                                                std::nullopt),
                   "claude-x", "cloud API returned 401"});
  cases.push_back({"unavailable", std::make_unique<UnavailableProvider>("gone"), "x", "local model error: gone"});
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(test::run_provider(*c.provider, request_for(c.model)), (std::vector<std::string>{"open-error:" + c.text}));
  }
}

TEST(Providers, TheBudgetRefusesBeforeAnythingIsSent) {
  FakeHttpServer server([](Exchange& ex) { ex.reply(200, "text/plain", ""); });
  TurnRequest big = request_for("endpoint:a/m");
  big.messages.push_back(UserMessage{std::string(40000, 'x')});
  auto client = build_provider_client(false, std::nullopt);
  auto compat = test::run_provider(*make_openai_compat_provider({server.url(), std::nullopt, 8192, client}), big);
  auto ollama = test::run_provider(*make_ollama_provider({server.url(), "15m", 8192, client, false}), big);
  ASSERT_EQ(compat.size(), 1u);
  EXPECT_TRUE(compat[0].starts_with("open-error:context window exceeded: conversation \u224810"));
  EXPECT_EQ(ollama, compat);
  EXPECT_EQ(server.connection_count(), 0u);
}

TEST(Providers, BearerTokensTravelOnlyOverHttpsOrToLoopback) {
  EXPECT_TRUE(bearer_allowed("https://models.example.com/v1"));
  EXPECT_TRUE(bearer_allowed("http://127.0.0.1:8000"));
  EXPECT_TRUE(bearer_allowed("http://[::1]:8000"));
  EXPECT_FALSE(bearer_allowed("http://192.0.2.7:8000"));
  EXPECT_FALSE(bearer_allowed("http://models.example.com"));
  EXPECT_FALSE(bearer_allowed("not a url"));
}

TEST(Providers, CancellingAnOpeningStreamClosesTheConnection) {
  std::promise<bool> closed;
  std::promise<void> seen;
  FakeHttpServer silent([&](Exchange& ex) {
    seen.set_value();
    closed.set_value(ex.wait_for_close(10s));
  });
  auto provider = make_openai_compat_provider({silent.url(), std::nullopt, 32768,
                                               build_provider_client(false, std::nullopt)});
  runtime::Runtime rt(2);
  auto body = [&]() -> boost::asio::awaitable<void> {
    TurnRequest r = request_for("endpoint:a/m");
    auto opened = co_await provider->stream(std::move(r));
    (void)opened;
  };
  auto task = runtime::spawn(rt.executor(), body());
  ASSERT_EQ(seen.get_future().wait_for(10s), std::future_status::ready);
  task.abort();
  ASSERT_TRUE(task.wait_for(10s));
  auto was_closed = closed.get_future();
  ASSERT_EQ(was_closed.wait_for(10s), std::future_status::ready);
  EXPECT_TRUE(was_closed.get());
}

TEST(Resolver, EachModelIdFormReachesItsBackEnd) {
  FakeHttpServer ollama(serve_stream(test::read_data("ollama.ndjson"), "application/x-ndjson"));
  FakeHttpServer compat(serve_stream(test::read_data("compat.sse"), "text/event-stream"));
  FakeHttpServer proxy([&](Exchange& ex) {
    const bool messages = ex.request().target == "/v1/messages";
    serve_stream(test::read_data(messages ? "messages.sse" : "responses.sse"), "text/event-stream")(ex);
  });
  std::vector<EndpointTarget> endpoints = {
      {"lab", "Lab", EndpointKind::openai_compat, compat.url() + "/v1", 32768},
      {"box", "Box", EndpointKind::ollama, ollama.url(), 8192},
  };
  std::vector<std::string> key_reads;
  bool use_byok = true;
  ResolverSources sources;
  sources.local_models_settings = [&] { return OllamaSettings{ollama.url(), "30s", 16384}; };
  sources.list_endpoints = [&] { return endpoints; };
  sources.read_use_byok = [&] { return use_byok; };
  sources.read_byok_key = [&](ByokFamily f) -> std::optional<core::SecretString> {
    key_reads.push_back(f == ByokFamily::anthropic ? "anthropic" : "openai");
    if (f == ByokFamily::openai) return core::SecretString("sk-openai");
    return std::nullopt;
  };
  sources.read_endpoint_token = [&](std::string_view id) -> std::optional<core::SecretString> {
    if (id == "lab") return core::SecretString("tok-lab");
    return std::nullopt;
  };
  ProviderResolver resolver(std::make_shared<test::LoopbackCloudClient>(proxy.url()), sources);

  for (const char* id : {"ollama:qwen3:8b", "ollama:", "endpoint:nolash", "endpoint:/m", "endpoint:lab/"}) {
    SCOPED_TRACE(id);
    EXPECT_EQ(test::run_provider(*resolver.resolve(id), request_for(id)), k_expected_providers);
  }
  EXPECT_EQ(test::run_provider(*resolver.resolve("endpoint:lab/org/model"), request_for("endpoint:lab/org/model")),
            k_expected_providers);
  EXPECT_EQ(test::run_provider(*resolver.resolve("endpoint:box/llama3"), request_for("endpoint:box/llama3")),
            k_expected_providers);
  EXPECT_EQ(test::run_provider(*resolver.resolve("my-claude-model"), request_for("my-claude-model")),
            k_expected_providers);
  EXPECT_EQ(test::run_provider(*resolver.resolve("Claude-3"), request_for("Claude-3")), k_expected_providers);

  const auto to_ollama = ollama.requests();
  ASSERT_EQ(to_ollama.size(), 6u);
  EXPECT_NE(to_ollama[0].body.find("\"keep_alive\":\"30s\""), std::string::npos);
  EXPECT_NE(to_ollama[0].body.find("\"model\":\"qwen3:8b\""), std::string::npos);
  EXPECT_NE(to_ollama[0].body.find("\"num_ctx\":16384"), std::string::npos);
  EXPECT_NE(to_ollama[1].body.find("\"model\":\"\""), std::string::npos);
  EXPECT_NE(to_ollama[2].body.find("\"model\":\"endpoint:nolash\""), std::string::npos);
  EXPECT_NE(to_ollama[5].body.find("\"model\":\"llama3\""), std::string::npos);
  EXPECT_NE(to_ollama[5].body.find("\"num_ctx\":8192"), std::string::npos);
  EXPECT_NE(to_ollama[5].body.find("\"keep_alive\":\"30s\""), std::string::npos);

  const auto to_compat = compat.requests();
  ASSERT_EQ(to_compat.size(), 1u);
  EXPECT_EQ(to_compat[0].target, "/v1/chat/completions");
  EXPECT_EQ(to_compat[0].header("authorization"), "Bearer tok-lab");
  EXPECT_NE(to_compat[0].body.find("\"model\":\"org/model\""), std::string::npos);

  const auto to_proxy = proxy.requests();
  ASSERT_EQ(to_proxy.size(), 2u);
  EXPECT_EQ(to_proxy[0].target, "/v1/messages");
  EXPECT_EQ(to_proxy[0].body.find("_byok"), std::string::npos);
  EXPECT_EQ(to_proxy[1].target, "/v1/responses");
  EXPECT_NE(to_proxy[1].body.find("\"_byok_key\":\"sk-openai\""), std::string::npos);
  EXPECT_EQ(key_reads, (std::vector<std::string>{"anthropic", "openai"}));

  use_byok = false;
  (void)resolver.resolve("gpt-5");
  EXPECT_EQ(key_reads.size(), 2u);
}

TEST(Resolver, ARemovedEndpointYieldsAProviderThatOnlyFails) {
  ResolverSources sources;
  sources.list_endpoints = [] { return std::vector<EndpointTarget>{}; };
  ProviderResolver resolver(nullptr, sources);
  auto provider = resolver.resolve("endpoint:lab/m");
  EXPECT_EQ(test::run_provider(*provider, request_for("endpoint:lab/m")),
            (std::vector<std::string>{"open-error:local model error: endpoint `lab` is no longer configured \u2014 pick "
                                      "another model in Settings \u2192 Local models"}));
}

}  // namespace
}  // namespace velmora::llm
