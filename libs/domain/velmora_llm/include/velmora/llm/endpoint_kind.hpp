#pragma once

// The protocol a model endpoint speaks: what config.toml stores, what the
// page shows and what the providers and probes talk.

#include <array>
#include <cstddef>
#include <string_view>

namespace velmora::json {
class Writer;
}

namespace velmora::llm {

enum class EndpointKind : unsigned char { ollama, openai_compat };
inline constexpr std::array<std::string_view, 2> k_endpoint_kind_texts = {"ollama", "openai_compat"};

inline std::string_view to_text(EndpointKind kind) { return k_endpoint_kind_texts[static_cast<std::size_t>(kind)]; }
void write_json(json::Writer& w, EndpointKind kind);

}  // namespace velmora::llm
