#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "velmora/llm/budget.hpp"
#include "velmora/llm/transport.hpp"
#include "velmora/llm/url_rules.hpp"
#include "velmora/testing/testing.hpp"

namespace velmora::llm {
namespace {

std::string refusal(const Result<void>& r) { return r ? std::string("accepted") : r.error().message; }

// Every URL is read by the WHATWG host rules: `host` is the host the request
// would go to (none: the URL does not read as an http or https URL).
struct UrlRuleCase {
  const char* url;
  std::optional<std::string> host;
  bool ollama;
  bool endpoint;
};

const UrlRuleCase k_url_rule_cases[] = {
    // Ordinary forms.
    {"http://127.0.0.1:11434", "127.0.0.1", true, true},
    {"http://localhost:8080/v1", "localhost", true, true},
    {"http://[::1]:1234/v1", "[::1]", true, true},
    {"http://LOCALHOST:11434", "localhost", true, true},
    {"https://127.0.0.1:11434", "127.0.0.1", true, true},
    {"http://127.5.6.7", "127.5.6.7", true, true},
    {"http://[0:0:0:0:0:0:0:1]:8080", "[::1]", true, true},
    {"HTTP://127.0.0.1:1/v1", "127.0.0.1", true, true},
    {" http://127.0.0.1:11434/v1/ ", "127.0.0.1", true, true},
    {"https://192.168.1.10:8443", "192.168.1.10", false, true},
    {"https://Models.Example.com/v1", "models.example.com", false, true},
    // The other spellings of 127.0.0.1 the URL rules read.
    {"http://127.1/v1", "127.0.0.1", true, true},
    {"http://0x7f.1:11434", "127.0.0.1", true, true},
    {"http://0177.0.0.1", "127.0.0.1", true, true},
    {"http://2130706433:8000", "127.0.0.1", true, true},
    {"http://127.0.0.1.:11434", "127.0.0.1", true, true},
    {"http://%6c%6fcalhost:11434", "localhost", true, true},
    {"http:\\\\127.0.0.1\\v1", "127.0.0.1", true, true},
    // Names that only start like a loopback address.
    {"http://127.0.0.1.evil.example/v1", "127.0.0.1.evil.example", false, false},
    {"http://127.0.0.1.evil.example:5555/v1", "127.0.0.1.evil.example", false, false},
    {"http://127.0.0.1evil.example/v1", "127.0.0.1evil.example", false, false},
    {"http://localhost.example.com", "localhost.example.com", false, false},
    {"http://localhost./v1", "localhost.", false, false},
    {"http://[::1].evil.example/v1", std::nullopt, false, false},
    // A user name or password, a query or a fragment hides where the request goes.
    {"http://[::1]@10.0.0.1/v1", "10.0.0.1", false, false},
    {"http://[::1]@10.0.0.1:11434", "10.0.0.1", false, false},
    {"http://[::1]:1234@127.0.0.1:8080/v1", "127.0.0.1", false, false},
    {"http://127.0.0.1:1234#@10.0.0.1/v1", "127.0.0.1", false, false},
    {"http://192.168.1.5:8000#@127.0.0.1", "192.168.1.5", false, false},
    {"http://127.0.0.1@192.168.1.5:8000", "192.168.1.5", false, false},
    {"http://user:pw@127.0.0.1:8000", "127.0.0.1", false, false},
    {"https://user@models.example.com/v1", "models.example.com", false, false},
    {"http://@127.0.0.1:8000", "127.0.0.1", false, false},
    {"http://127.0.0.1:8000/v1?x=1", "127.0.0.1", false, false},
    // Hosts that are not loopback.
    {"http://192.168.1.10:11434", "192.168.1.10", false, false},
    {"http://0.0.0.0:11434", "0.0.0.0", false, false},
    {"http://[::ffff:127.0.0.1]:1", "[::ffff:7f00:1]", false, false},
    {"http://[::]:1", "[::]", false, false},
    {"http://128.0.0.1", "128.0.0.1", false, false},
    // Not URLs these rules take.
    {"http://1.2.3.4.5", std::nullopt, false, false},
    {"http://127.0.0.256", std::nullopt, false, false},
    {"http://127.0.0.1:99999", std::nullopt, false, false},
    {"http://127.0.0.1:80x/v1", std::nullopt, false, false},
    {"http://[::1%25lo]:1", std::nullopt, false, false},
    {"http://", std::nullopt, false, false},
    {"ftp://127.0.0.1", std::nullopt, false, false},
    {"localhost:11434", std::nullopt, false, false},
    {"127.0.0.1:11434", std::nullopt, false, false},
    {"", std::nullopt, false, false},
};

TEST(UrlRules, LoopbackByTheParsedHostOnly) {
  for (const auto& c : k_url_rule_cases) {
    SCOPED_TRACE(c.url);
    auto parsed = http::parse_url(c.url);
    EXPECT_EQ(parsed ? std::optional<std::string>(parsed->host) : std::nullopt, c.host);
    EXPECT_EQ(validate_ollama_base_url(c.url).has_value(), c.ollama);
    EXPECT_EQ(validate_endpoint_url(c.url).has_value(), c.endpoint);
  }
  EXPECT_EQ(refusal(validate_endpoint_url("http://127.0.0.1.evil.example/v1")),
            "refusing plain-HTTP endpoint `http://127.0.0.1.evil.example/v1` on a non-loopback host \u2014 device "
            "output would cross the network unencrypted; use https (the OS trust store, including enterprise CAs, is "
            "honored)");
  EXPECT_EQ(refusal(validate_endpoint_url("http://user:TOKEN@127.0.0.1:8000/v1")),
            "refusing endpoint `http://127.0.0.1:8000/v1` \u2014 a user name or password in the URL is not supported; "
            "give the endpoint a token instead");
  EXPECT_EQ(refusal(validate_ollama_base_url("http://[::1]@10.0.0.1:11434")),
            "refusing Ollama base URL `http://10.0.0.1:11434` \u2014 a user name or password in the URL is not "
            "supported");
  EXPECT_EQ(refusal(validate_endpoint_url("http://127.0.0.1:1234#@10.0.0.1/v1")),
            "refusing endpoint `http://127.0.0.1:1234` \u2014 a base URL takes no query or fragment (`?`, `#`)");
  // A query or fragment may hold a key: it is never quoted.
  EXPECT_EQ(refusal(validate_endpoint_url("https://models.example/v1?key=SECRET-KEY-1")),
            "refusing endpoint `https://models.example/v1` \u2014 a base URL takes no query or fragment (`?`, `#`)");
  EXPECT_EQ(refusal(validate_endpoint_url("ftp://127.0.0.1")),
            "refusing endpoint `ftp://127.0.0.1` \u2014 only http (loopback) or https URLs are supported");
  EXPECT_EQ(refusal(validate_ollama_base_url("https://192.168.1.10:8443")),
            "refusing non-loopback Ollama base URL `https://192.168.1.10:8443` \u2014 the built-in Ollama integration "
            "is loopback-only (add a custom endpoint for a remote server)");
  EXPECT_EQ(refusal(validate_ollama_base_url("localhost:11434")),
            "refusing Ollama base URL `localhost:11434` \u2014 only http/https URLs are supported");
  EXPECT_EQ(refusal(validate_ollama_base_url("127.0.0.1:11434")),
            "invalid Ollama base URL `127.0.0.1:11434`: the URL has no scheme");
  EXPECT_EQ(refusal(validate_endpoint_url("http://127.0.0.1:80x/v1")),
            "invalid endpoint URL `http://127.0.0.1:80x/v1`: the port is not a number");
  EXPECT_TRUE(refusal(validate_endpoint_url("")).starts_with("invalid endpoint URL ``: "));
}

// The parser against Node's URL (the standard's reference in this machine)
// on the same table: every part a request uses, and the whole serialisation.
TEST(UrlRules, ParserReadsTheTableAsNodeDoes) {
  std::vector<std::string> argv{"node", "-e", R"(
for (const text of process.argv.slice(1)) {
  let u = null;
  try { u = new URL(text); } catch { }
  console.log(JSON.stringify(u && (u.protocol === "http:" || u.protocol === "https:")
    ? { href: u.href, hostname: u.hostname, port: u.port, pathname: u.pathname, search: u.search, hash: u.hash,
        username: u.username, password: u.password }
    : null));
})"};
  for (const auto& c : k_url_rule_cases) argv.emplace_back(c.url);
  const auto node = velmora::testing::run_program(argv);
  ASSERT_TRUE(node.exited && node.exit_code == 0) << node.err;
  std::istringstream lines(node.out);
  std::string line;
  for (const auto& c : k_url_rule_cases) {
    SCOPED_TRACE(c.url);
    ASSERT_TRUE(std::getline(lines, line));
    const auto expected = nlohmann::json::parse(line);
    auto parsed = http::parse_url(c.url);
    ASSERT_EQ(parsed.has_value(), !expected.is_null()) << (parsed ? parsed->href() : parsed.error());
    if (!parsed) continue;
    const nlohmann::json got{
        {"href", parsed->href()},
        {"hostname", parsed->host},
        {"port", parsed->port ? std::to_string(*parsed->port) : ""},
        {"pathname", parsed->path},
        {"search", parsed->query && !parsed->query->empty() ? "?" + *parsed->query : ""},
        {"hash", parsed->fragment && !parsed->fragment->empty() ? "#" + *parsed->fragment : ""},
        {"username", parsed->username},
        {"password", parsed->password},
    };
    EXPECT_EQ(got, expected);
  }
}

TEST(Transport, EndpointClientsUseTheOsTrustOnlyForHttps) {
  EXPECT_TRUE(endpoint_http_client("HTTPS://models.example", std::nullopt)->settings().use_os_trust);
  EXPECT_FALSE(endpoint_http_client("http://127.0.0.1:1", std::nullopt)->settings().use_os_trust);
  EXPECT_FALSE(endpoint_http_client("not a url", std::nullopt)->settings().use_os_trust);
  const auto probe = endpoint_http_client("http://127.0.0.1:1", k_probe_timeout);
  EXPECT_EQ(probe->settings().connect_timeout, std::chrono::milliseconds(2000));
  EXPECT_EQ(probe->settings().total_timeout, std::chrono::milliseconds(5000));
  EXPECT_EQ(with_path(*http::parse_url("http://h/v1//"), "/models").href(), "http://h/v1/models");
}

TEST(Budget, WireModelNames) {
  const std::pair<const char*, const char*> cases[] = {
      {"ollama:llama3.1:8b", "llama3.1:8b"},
      {"ollama:", ""},
      {"Ollama:x", "Ollama:x"},
      {"ollama", "ollama"},
      {"endpoint:lab/qwen2.5:7b", "qwen2.5:7b"},
      {"endpoint:lab/org/model", "org/model"},
      {"endpoint:/model", "endpoint:/model"},
      {"endpoint:lab/", "endpoint:lab/"},
      {"endpoint:lab", "endpoint:lab"},
      {"claude-sonnet-4", "claude-sonnet-4"},
  };
  for (const auto& [id, wire] : cases) EXPECT_EQ(wire_model_name(id), wire) << id;
}

TurnRequest with_estimate(std::uint64_t tokens) {
  // One user message of 16 framing bytes plus text: (16 + n) / 4 tokens.
  TurnRequest r;
  r.messages.push_back(UserMessage{std::string(tokens * 4 - 16, 'x')});
  return r;
}

TEST(Budget, ReserveAndPreflight) {
  EXPECT_EQ(output_token_reserve(16384, std::nullopt), 4096u);
  EXPECT_EQ(output_token_reserve(2048, 4096), 1024u);
  EXPECT_EQ(output_token_reserve(16384, 0), 1u);
  EXPECT_EQ(output_token_reserve(1, std::nullopt), 1u);

  EXPECT_TRUE(context_preflight(with_estimate(10649), 16384));
  auto refused = context_preflight(with_estimate(10650), 16384);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), ProviderStreamError::context(10650, 16384));
  EXPECT_EQ(refused.error().text(),
            "context window exceeded: conversation \u224810650 tokens does not fit the local model window of 16384. "
            "Recover context instead of retrying the same read: use read_scrollback with a small max_bytes (or its "
            "match parameter) rather than re-reading whole rings, and prefer commands whose output answers the "
            "question directly");
  TurnRequest zero_reply = with_estimate(14744);
  zero_reply.max_tokens = 0;
  EXPECT_TRUE(context_preflight(zero_reply, 16384));
  EXPECT_TRUE(context_preflight(TurnRequest{}, 1));
  EXPECT_FALSE(context_preflight(with_estimate(5), 1));

  TurnRequest three;
  for (int i = 0; i < 3; ++i) three.messages.push_back(UserMessage{"abc"});
  EXPECT_EQ(estimate_request_tokens(three), 14u);
}

TEST(Budget, JoinTextParts) {
  EXPECT_EQ(join_text_parts(SystemPrompt{std::vector<SystemPart>{{"a", true}, {"b\n", false}}}), "a\n\nb\n\n");
  EXPECT_EQ(join_text_parts(SystemPrompt{std::vector<SystemPart>{}}), "");
  EXPECT_EQ(join_text_parts(SystemPrompt{std::string("x")}), "x");
}

}  // namespace
}  // namespace velmora::llm
