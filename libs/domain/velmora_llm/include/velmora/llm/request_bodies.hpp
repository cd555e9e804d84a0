#pragma once

// The request bodies of the four formats, as JSON objects whose keys are
// written in ascending byte order (compact_json gives the text).

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "velmora/llm/provider.hpp"

namespace velmora::llm {

// Messages format: prompt-cache breakpoints on flagged system parts and on
// the last user message when tools are offered; the own key inside the body.
nlohmann::json build_messages_request(const TurnRequest& request, std::optional<std::string_view> own_key);
// Responses format.
nlohmann::json build_responses_request(const TurnRequest& request, std::optional<std::string_view> own_key);
// OpenAI-compatible chat completions, for a window of `context_length`.
nlohmann::json build_compat_request(const TurnRequest& request, std::uint32_t context_length);
// Ollama's /api/chat.
nlohmann::json build_ollama_request(const TurnRequest& request, std::string_view keep_alive, std::uint32_t num_ctx);

// Compact JSON text, object keys in ascending byte order.
std::string compact_json(const nlohmann::json& value);

}  // namespace velmora::llm
