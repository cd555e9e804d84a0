#pragma once

// The fixed sections of the system prompt, word for word.

#include <string_view>

namespace velmora::chat::prompt_texts {

extern const std::string_view tools;
extern const std::string_view mandate;
extern const std::string_view acceptable_use;
extern const std::string_view injection_guard;

}  // namespace velmora::chat::prompt_texts
