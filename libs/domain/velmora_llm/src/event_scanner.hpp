#pragma once

// The text deltas that make up most of a model's reply, read in one pass over
// the event's JSON without building a tree. Each reader answers only for the
// one shape it knows (a text delta whose fields all have their expected
// types, no field it reads given twice, numbers without fraction or exponent,
// keys without escapes, surrogate escapes absent); for anything else it
// answers nullopt and the decoder reads the event through the strict reader
// and the records, which also word the errors. What a reader answers is what
// the records would have given.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velmora::llm::scan {

// content_block_delta whose delta is a text_delta with its text.
std::optional<std::string> messages_text_delta(std::string_view data);
// A response.output_text.delta event with its delta.
std::optional<std::string> responses_text_delta(std::string_view data);
// A chat-completions chunk whose choices carry only content (no tool calls,
// no finish reason, no usage, no error): the non-empty contents in order.
std::optional<std::vector<std::string>> compat_text_deltas(std::string_view data);
// An Ollama chunk that is not done and carries only message content.
std::optional<std::string> ollama_text_delta(std::string_view line);

}  // namespace velmora::llm::scan
