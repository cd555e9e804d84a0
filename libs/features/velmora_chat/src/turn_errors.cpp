/*
 * Sorts the text of a failed turn into a fixed set of classes and words it for the user by
 * searching for marker substrings. Both public text functions use the same four predicates in the
 * same order, so a class and its wording stay in step. Two small helpers gate local models and
 * recognise their ids.
 */
#include "velmora/chat/turn_errors.hpp"

namespace velmora::chat {
namespace {

bool has(std::string_view text, std::string_view marker) { return text.find(marker) != std::string_view::npos; }

bool rate_limited(std::string_view t) { return has(t, "rate_limit_exceeded"); }
bool transient(std::string_view t) { return has(t, "provider_auth_error"); }
bool overflow(std::string_view t) { return has(t, "context window exceeded") || has(t, "context truncation detected"); }
bool unreachable(std::string_view t) { return has(t, "cannot reach Ollama") || has(t, "cannot reach the endpoint"); }

}  // namespace

std::string classify_provider_error(std::string_view text) {
  // The first match wins: a text holding both "rate_limit_exceeded" and "cannot reach Ollama" is
  // classed "rate_limited".
  if (rate_limited(text)) return "rate_limited";
  if (transient(text)) return "provider_transient";
  if (overflow(text)) return "local_context_overflow";
  if (unreachable(text)) return "local_unreachable";
  return "other";
}

std::string provider_error_text(std::string_view text) {
  if (rate_limited(text)) return "Rate limited \u2014 retrying in a moment is usually enough.";
  if (transient(text)) return "The AI provider had a brief hiccup \u2014 resend to continue.";
  if (overflow(text)) {
    return "This conversation no longer fits the local model's context window. Start a new chat, or raise the "
           "context size in Settings \u2192 Local models.";
  }
  return std::string(text);
}

Result<void> check_local_models_enabled(bool enabled) {
  if (!enabled) return fail(std::string(k_local_models_off));
  return {};
}

// The prefix alone is enough: "ollama:" counts as local, while "Ollama:x" doesn't, as case
// matters.
bool is_local_model_id(std::string_view model_id) {
  return (model_id.size() >= 7 && model_id.starts_with("ollama:")) ||
         (model_id.size() >= 9 && model_id.starts_with("endpoint:"));
}

}  // namespace velmora::chat
