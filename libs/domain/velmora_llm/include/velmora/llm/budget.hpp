#pragma once

// What both local back ends check before sending: the model name on the
// wire, the room kept for the reply, and whether the conversation fits.

#include <cstdint>
#include <expected>
#include <optional>
#include <string_view>

#include "velmora/llm/provider.hpp"

namespace velmora::llm {

// "ollama:<name>" gives <name>; "endpoint:<id>/<name>" (both sides not
// empty) gives <name>; any other id is returned whole.
std::string_view wire_model_name(std::string_view model_id);
std::uint64_t estimate_request_tokens(const TurnRequest& request);
// min(window / 2, max_tokens or 4096), at least 1.
std::uint32_t output_token_reserve(std::uint32_t window, std::optional<std::uint32_t> max_tokens);
std::expected<void, ProviderStreamError> context_preflight(const TurnRequest& request, std::uint32_t window);

}  // namespace velmora::llm
