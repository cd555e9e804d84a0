/*
 * Runs the local model status probes against fake HTTP servers on loopback and compares whole
 * results, mostly as serialized JSON. The built-in server probe is tested for success, for each
 * kind of failure and for being disabled; the endpoint probe is tested with one list that mixes
 * working and failing servers. The recorded requests are checked as well, since some rules show
 * only there: which calls are made, how paths are joined and when a token is sent.
 */
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "velmora/http/testing/fake_server.hpp"
#include "velmora/json/writer.hpp"
#include "velmora/llm/local_status.hpp"
#include "velmora/runtime/runtime.hpp"
#include "velmora/testing/testing.hpp"

namespace velmora::llm {
namespace {

using namespace std::chrono_literals;
using http::testing::Exchange;
using http::testing::FakeHttpServer;

template <class T>
std::string to_json(const T& value) {
  // finish() is called on an rvalue, so the writer is used up here and each call needs a fresh
  // one.
  json::Writer w;
  write_json(w, value);
  return *std::move(w).finish();
}

// An Ollama server: version, two local models (one whose /api/show fails)
// and a cloud model.
void ollama_server(Exchange& ex) {
  const auto& r = ex.request();
  if (r.target == "/api/version") return ex.reply(200, "application/json", R"({"version":"0.12.0"})");
  if (r.target == "/api/tags") {
    return ex.reply(
        200, "application/json",
        R"({"models":[{"name":"qwen3:8b","size":5200000000,"digest":"x"},{"name":"gpt-oss:120b-cloud"},{"name":"broken:1b"}]})");
  }
  // The body is compared as exact text, so a show request for broken:1b, or one serialized
  // differently, falls through to the 500 below.
  if (r.target == "/api/show" && r.body == R"({"model":"qwen3:8b"})") {
    return ex.reply(200, "application/json", R"({"capabilities":["completion","tools"]})");
  }
  ex.reply(500, "text/plain", "no");
}

TEST(LocalModelsStatus, ProbesTheBuiltInServer) {
  FakeHttpServer server(ollama_server);
  // The two added slashes must come back unchanged in base_url, yet the request target checked
  // below is a plain /api/version.
  auto status = runtime::block_on(local_models_status(true, server.url() + "//", "a warning"));
  EXPECT_EQ(to_json(status),
            R"({"enabled":true,"reachable":true,"base_url":")" + server.url() +
                R"(//","version":"0.12.0","version_supported":true,"models":[)"
                R"({"id":"ollama:qwen3:8b","name":"qwen3:8b","size_bytes":5200000000,"tools_capable":true},)"
                R"({"id":"ollama:broken:1b","name":"broken:1b","size_bytes":0,"tools_capable":false}],)"
                R"("hidden_cloud_models":["gpt-oss:120b-cloud"],"error":null,"warning":"a warning"})");
  const auto requests = server.requests();
  // One version call, one tags call and one show call for each of the two local models make four.
  // The cloud model is listed as hidden without a show call, and the failed show for broken:1b
  // only leaves its tools_capable false.
  ASSERT_EQ(requests.size(), 4u);
  EXPECT_EQ(requests[0].target, "/api/version");
  EXPECT_EQ(requests[2].header("content-type"), "application/json");
}

TEST(LocalModelsStatus, FailuresGoIntoError) {
  FakeHttpServer missing([](Exchange& ex) { ex.reply(404, "text/plain", "x"); });
  // The version call succeeds here and the model list lacks a name. The case expects reachable to
  // be false and the version to be absent, so a late failure also discards what was already
  // learned.
  FakeHttpServer bad_tags([](Exchange& ex) {
    if (ex.request().target == "/api/version") return ex.reply(200, "application/json", R"({"version":"0.6.3"})");
    ex.reply(200, "application/json", R"({"models":[{"size":1}]})");
  });
  // An object without a models key counts as an empty list, not as an error.
  FakeHttpServer no_models([](Exchange& ex) {
    if (ex.request().target == "/api/version") return ex.reply(200, "application/json", R"({"version":"dev"})");
    ex.reply(200, "application/json", R"({})");
  });
  // Nothing listens on this port, so the connection attempt itself fails.
  const std::string dead = "http://127.0.0.1:" + std::to_string(velmora::testing::free_loopback_port());
  // An absent error does not imply reachable: the disabled case has neither an error nor a
  // reachable server.
  struct Case {
    std::string url;
    bool enabled;
    std::optional<std::string> error;
    bool reachable;
  };
  const Case cases[] = {
      {dead, true, "cannot reach Ollama at " + dead + " \u2014 is `ollama serve` running?", false},
      {missing.url(), true, "Ollama returned HTTP 404", false},
      {bad_tags.url(), true, "unexpected Ollama response shape: missing field `name`", false},
      {no_models.url(), true, std::nullopt, true},
      {"http://192.0.2.1:11434", true,
       "refusing non-loopback Ollama base URL `http://192.0.2.1:11434` \u2014 the built-in Ollama integration is "
       "loopback-only (add a custom endpoint for a remote server)",
       false},
      {missing.url(), false, std::nullopt, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    auto status = runtime::block_on(local_models_status(c.enabled, c.url, std::nullopt));
    EXPECT_EQ(status.error, c.error);
    EXPECT_EQ(status.reachable, c.reachable);
    EXPECT_TRUE(status.models.empty());
    if (!c.reachable) {
      EXPECT_FALSE(status.version);
      EXPECT_FALSE(status.version_supported);
    }
  }
  // This server's URL appears in two cases, one enabled and one disabled, and the enabled one
  // stops after its first 404. A second request could only come from the disabled case.
  EXPECT_EQ(missing.requests().size(), 1u);  // the disabled case sent nothing
  // A version that cannot be compared is still reported as text, while version_supported stays
  // empty instead of turning false.
  auto dev = runtime::block_on(local_models_status(true, no_models.url(), std::nullopt));
  EXPECT_EQ(dev.version, "dev");
  EXPECT_FALSE(dev.version_supported);
}

TEST(LocalModelsStatus, VersionsAndCloudNames) {
  // Missing parts do not block a comparison: 0.7 and 1 pass against 0.6.4, while 0.6 in the next
  // list is too low. The suffix in 0.6.4-rc1 does not place it below 0.6.4.
  for (const char* v : {"0.6.4", "v0.6.4", "0.6.4-rc1", "0.7", "0.12.0", "1"})
    EXPECT_EQ(version_at_least(v, "0.6.4"), true) << v;
  for (const char* v : {"0.6.3", "0.6"}) EXPECT_EQ(version_at_least(v, "0.6.4"), false) << v;
  // The result has three states, and text that cannot be read as a version gives nullopt, which
  // callers can tell apart from too old.
  for (const char* v : {"dev", "0.6.4+build", ""}) EXPECT_EQ(version_at_least(v, "0.6.4"), std::nullopt) << v;
  // The word cloud, in either case, must end the name and either be the whole name or follow a
  // colon or hyphen. That is why mycloud and x:cloudy in the next list do not match.
  for (const char* n : {"gpt-oss:120b-cloud", "qwen:CLOUD", "x:cloud", "mistral:latest-cloud", "cloud", "my-cloud"})
    EXPECT_TRUE(is_cloud_model_name(n)) << n;
  for (const char* n : {"llama3:3b", "cloudy:7b", "mycloud", "x:cloudy"}) EXPECT_FALSE(is_cloud_model_name(n)) << n;
}

TEST(LocalEndpointsStatus, ProbesEachEndpointInOrder) {
  FakeHttpServer models([](Exchange& ex) {
    ex.reply(200, "application/json", R"({"object":"list","data":[{"id":"m1","owned_by":"x"},{"id":"m2"}]})");
  });
  FakeHttpServer unauthorized([](Exchange& ex) { ex.reply(401, "application/json", R"({"error":"no"})"); });
  FakeHttpServer not_json([](Exchange& ex) { ex.reply(200, "text/html", "<html>"); });
  // The header promises 100 bytes but only 8 arrive, and the connection is then held open. The
  // probe has to give up by its own timeout, which must cover the body and not just the headers.
  FakeHttpServer slow_body([](Exchange& ex) {
    ex.send("HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 100\r\n\r\n{\"data\":");
    ex.wait_for_close(15s);
  });
  FakeHttpServer ollama(ollama_server);
  const std::string dead = "http://127.0.0.1:" + std::to_string(velmora::testing::free_loopback_port()) + "/v1/";
  // Results are read by position below, so statuses[i] belongs to the i-th entry here. Entries 1
  // to 4 are the failing ones.
  std::vector<EndpointTarget> endpoints = {
      {"lab", "Lab", EndpointKind::openai_compat, models.url() + "/v1/", 32768},
      {"down", "Down", EndpointKind::openai_compat, dead, 32768},
      {"auth", "Auth", EndpointKind::openai_compat, unauthorized.url(), 32768},
      {"html", "Html", EndpointKind::openai_compat, not_json.url(), 32768},
      {"slow", "Slow", EndpointKind::openai_compat, slow_body.url(), 32768},
      {"box", "Box", EndpointKind::ollama, ollama.url(), 8192},
  };
  std::vector<std::string> token_reads;
  auto statuses = runtime::block_on(
      local_endpoints_status(endpoints, [&](std::string_view id) -> std::optional<core::SecretString> {
        token_reads.emplace_back(id);
        // A token is on offer for box too, so the missing header on its requests shows that the
        // probe did not ask, not that there was nothing to send.
        if (id == "lab" || id == "box") return core::SecretString("tok-" + std::string(id));
        return std::nullopt;
      }));
  ASSERT_EQ(statuses.size(), 6u);
  EXPECT_EQ(
      to_json(statuses[0]),
      R"({"id":"lab","name":"Lab","kind":"openai_compat","reachable":true,"error":null,"models":[)"
      R"({"id":"endpoint:lab/m1","name":"m1","tools_capable":null},{"id":"endpoint:lab/m2","name":"m2","tools_capable":null}],)"
      R"("hidden_cloud_models":[]})");
  EXPECT_EQ(statuses[1].error, "cannot reach the endpoint at " + dead + " \u2014 is the server running?");
  EXPECT_EQ(statuses[2].error, "endpoint returned HTTP 401");
  // The assertion has to stop the test here, because the next line dereferences the optional.
  ASSERT_TRUE(statuses[3].error);
  EXPECT_TRUE(statuses[3].error->starts_with("unexpected /models response shape: ")) << *statuses[3].error;
  ASSERT_TRUE(statuses[4].error);
  // A timeout while reading the body is reported as a bad response shape, not as an unreachable
  // server, because the status line had already arrived.
  EXPECT_EQ(*statuses[4].error, "unexpected /models response shape: operation timed out");
  EXPECT_EQ(
      to_json(statuses[5]),
      R"({"id":"box","name":"Box","kind":"ollama","reachable":true,"error":null,"models":[)"
      R"({"id":"endpoint:box/qwen3:8b","name":"qwen3:8b","tools_capable":true},)"
      R"({"id":"endpoint:box/broken:1b","name":"broken:1b","tools_capable":false}],"hidden_cloud_models":["gpt-oss:120b-cloud"]})");
  for (std::size_t i = 1; i < 5; ++i) {
    EXPECT_FALSE(statuses[i].reachable);
    EXPECT_TRUE(statuses[i].models.empty());
  }
  // The base URL ends in a slash and the path is still joined with a single one.
  EXPECT_EQ(models.requests().at(0).target, "/v1/models");
  EXPECT_EQ(models.requests().at(0).header("authorization"), "Bearer tok-lab");
  // With no token from the callback the header is left out entirely, not sent empty.
  EXPECT_EQ(unauthorized.requests().at(0).header_count("authorization"), 0u);
  for (const auto& r : ollama.requests()) EXPECT_EQ(r.header_count("authorization"), 0u);
  // Comparing the whole list proves three things at once: one read per endpoint, in list order,
  // and none for the ollama entry.
  EXPECT_EQ(token_reads, (std::vector<std::string>{"lab", "down", "auth", "html", "slow"}));
}

}  // namespace
}  // namespace velmora::llm
