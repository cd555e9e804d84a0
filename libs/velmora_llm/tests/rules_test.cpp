#include <gtest/gtest.h>

#include "velmora/llm/budget.hpp"
#include "velmora/llm/transport.hpp"
#include "velmora/llm/url_rules.hpp"

namespace velmora::llm {
namespace {

std::string refusal(const Result<void>& r) { return r ? std::string("accepted") : r.error().message; }

TEST(UrlRules, LoopbackHttpsAndPlainHttpElsewhere) {
  struct Case {
    const char* url;
    bool ollama;
    bool endpoint;
  };
  const Case cases[] = {
      {"http://localhost:11434", true, true},
      {"http://LOCALHOST:11434", true, true},
      {"https://127.0.0.1:11434", true, true},
      {"http://127.5.6.7", true, true},
      {"http://[::1]:8080", true, true},
      {"http://[0:0:0:0:0:0:0:1]:8080", true, true},
      {"HTTP://127.0.0.1:1/v1", true, true},
      {"http://user:pw@127.0.0.1:8000", true, true},
      {"http://127.0.0.1@192.168.1.5:8000", false, false},
      {"http://192.168.1.5:8000#@127.0.0.1", false, false},
      {"https://192.168.1.10:8443", false, true},
      {"https://user@models.example.com/v1", false, true},
      {"http://192.168.1.10:11434", false, false},
      {"http://0.0.0.0:11434", false, false},
      {"http://[::ffff:127.0.0.1]:1", false, false},
      {"http://[::]:1", false, false},
      {"http://localhost.example.com", false, false},
      {"http://2130706433:8000", false, false},
      {"ftp://127.0.0.1", false, false},
      {"localhost:11434", false, false},
      {"127.0.0.1:11434", false, false},
      {"", false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    EXPECT_EQ(validate_ollama_base_url(c.url).has_value(), c.ollama);
    EXPECT_EQ(validate_endpoint_url(c.url).has_value(), c.endpoint);
  }
  EXPECT_EQ(refusal(validate_endpoint_url("http://127.0.0.1@192.168.1.5:8000")),
            "refusing plain-HTTP endpoint `http://127.0.0.1@192.168.1.5:8000` on a non-loopback host \u2014 device "
            "output would cross the network unencrypted; use https (the OS trust store, including enterprise CAs, is "
            "honored)");
  EXPECT_EQ(refusal(validate_endpoint_url("ftp://127.0.0.1")),
            "refusing endpoint `ftp://127.0.0.1` \u2014 only http (loopback) or https URLs are supported");
  EXPECT_EQ(refusal(validate_ollama_base_url("https://192.168.1.10:8443")),
            "refusing non-loopback Ollama base URL `https://192.168.1.10:8443` \u2014 the built-in Ollama integration "
            "is loopback-only (add a custom endpoint for a remote server)");
  EXPECT_EQ(refusal(validate_ollama_base_url("localhost:11434")),
            "refusing Ollama base URL `localhost:11434` \u2014 only http/https URLs are supported");
  EXPECT_TRUE(refusal(validate_ollama_base_url("127.0.0.1:11434")).starts_with("invalid Ollama base URL `127.0.0.1:11434`: "));
  EXPECT_TRUE(refusal(validate_endpoint_url("")).starts_with("invalid endpoint URL ``: "));
}

TEST(Transport, EndpointClientsUseTheOsTrustOnlyForHttps) {
  EXPECT_TRUE(endpoint_http_client("HTTPS://models.example", std::nullopt)->settings().use_os_trust);
  EXPECT_FALSE(endpoint_http_client("http://127.0.0.1:1", std::nullopt)->settings().use_os_trust);
  EXPECT_FALSE(endpoint_http_client("not a url", std::nullopt)->settings().use_os_trust);
  const auto probe = endpoint_http_client("http://127.0.0.1:1", k_probe_timeout);
  EXPECT_EQ(probe->settings().connect_timeout, std::chrono::milliseconds(2000));
  EXPECT_EQ(probe->settings().total_timeout, std::chrono::milliseconds(5000));
  EXPECT_EQ(join_url("http://h/v1//", "/models"), "http://h/v1/models");
}

TEST(Budget, WireModelNames) {
  const std::pair<const char*, const char*> cases[] = {
      {"ollama:llama3.1:8b", "llama3.1:8b"},   {"ollama:", ""},
      {"Ollama:x", "Ollama:x"},               {"ollama", "ollama"},
      {"endpoint:lab/qwen2.5:7b", "qwen2.5:7b"}, {"endpoint:lab/org/model", "org/model"},
      {"endpoint:/model", "endpoint:/model"}, {"endpoint:lab/", "endpoint:lab/"},
      {"endpoint:lab", "endpoint:lab"},       {"claude-sonnet-4", "claude-sonnet-4"},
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
