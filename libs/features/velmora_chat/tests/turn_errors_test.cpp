/*
 * Checks how provider error texts become a short code and a user-facing message, and how model ids
 * and a settings flag decide on local models. Both tests walk a table of cases, and each row's
 * text or id is traced so that a failure names its row.
 */
#include <gtest/gtest.h>

#include "velmora/chat/turn_errors.hpp"

namespace velmora::chat {
namespace {

// First means the order of the checks, not the position in the text: the second row opens with the
// unreachable wording yet yields rate_limited. Matching is case-sensitive, so
// "Rate_limit_exceeded" falls to other.
TEST(TurnErrors, CodeAndTextFollowTheFirstMarkerFound) {
  const std::string overflow_text =
      "This conversation no longer fits the local model's context window. Start a new chat, or raise the context "
      "size in Settings \u2192 Local models.";
  struct Case {
    std::string text;
    std::string code;
    std::string message;  // empty: the text itself
  } cases[] = {
      {"Cloud rate limit hit: rate_limit_exceeded", "rate_limited",
       "Rate limited \u2014 retrying in a moment is usually enough."},
      {"cannot reach Ollama at x; rate_limit_exceeded", "rate_limited",
       "Rate limited \u2014 retrying in a moment is usually enough."},
      {"Cloud returned status 502: {\"error\":\"provider_auth_error\"}", "provider_transient",
       "The AI provider had a brief hiccup \u2014 resend to continue."},
      {"context window exceeded: estimated 9000 tokens", "local_context_overflow", overflow_text},
      {"context truncation detected: the local model evaluated 10 of 20", "local_context_overflow", overflow_text},
      {"cannot reach Ollama at http://127.0.0.1:11434 \u2014 is it running?", "local_unreachable", ""},
      {"cannot reach the endpoint at http://x/v1", "local_unreachable", ""},
      {"Rate_limit_exceeded", "other", ""},
      {"Cannot reach Ollama at", "other", ""},
      {"", "other", ""},
      {"endpoint `lab` is no longer configured \u2014 pick another model in Settings \u2192 Local models", "other", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(classify_provider_error(c.text), c.code);
    // Codes without a fixed message must hand the provider's text through unchanged, including the
    // empty text.
    EXPECT_EQ(provider_error_text(c.text), c.message.empty() ? c.text : c.message);
  }
}

// The colon is part of the prefix: "ollama:" counts even with nothing after it, while "ollama" and
// "Ollama:x" do not.
TEST(TurnErrors, LocalModelIdsAndTheirSwitch) {
  struct Case {
    std::string id;
    bool local;
  } cases[] = {{"ollama:llama3", true}, {"ollama:", true},   {"endpoint:", true}, {"endpoint:lab/m", true},
               {"ollama", false},       {"Ollama:x", false}, {"endpoint", false}, {"claude-sonnet", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.id);
    EXPECT_EQ(is_local_model_id(c.id), c.local);
  }
  EXPECT_TRUE(check_local_models_enabled(true));
  auto off = check_local_models_enabled(false);
  // Must stop the test on failure, because error() may only be read when there is no value.
  ASSERT_FALSE(off);
  EXPECT_EQ(off.error().message, "Local models are turned off \u2014 enable them in Settings \u2192 Local models.");
}

}  // namespace
}  // namespace velmora::chat
