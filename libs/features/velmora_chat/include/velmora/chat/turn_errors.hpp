#pragma once

// What a failed turn shows the user: a code the page recognises and a short
// text, both derived from the provider's error text; and the refusal of a
// local model while local models are turned off.

#include <string>
#include <string_view>

#include "velmora/core/error.hpp"

namespace velmora::chat {

// "rate_limited", "provider_transient", "local_context_overflow",
// "local_unreachable" or "other".
std::string classify_provider_error(std::string_view text);

// The text for the user; the provider's own text where no marker matches.
std::string provider_error_text(std::string_view text);

inline constexpr std::string_view k_local_models_off =
    "Local models are turned off \u2014 enable them in Settings \u2192 Local models.";

Result<void> check_local_models_enabled(bool enabled);

// An "ollama:" id of at least 7 bytes or an "endpoint:" id of at least 9.
bool is_local_model_id(std::string_view model_id);

}  // namespace velmora::chat
