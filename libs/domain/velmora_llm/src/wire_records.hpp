/*
 * Holds the data read from one streamed event or chunk, as plain structs without behaviour beyond
 * their read_json. The Anthropic format has a separate record for each kind of event, while
 * RespEvent, CompatChunk and OllamaChunk each cover their whole format. These outer records are
 * the ones read_text is instantiated for; the others are nested in them and carry a json_name. An
 * empty optional means that the reply gave no value, which is not the same as zero or an empty
 * string.
 */
#pragma once

// The records read from the four reply formats. Unknown keys are skipped;
// each record also reads from an array of its values in declaration order.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "velmora/core/error.hpp"

namespace velmora::llm::wire {

struct AnthropicUsage {
  // The member order matters here and in the other records, since it is also the order of the
  // array form.
  std::optional<std::uint64_t> input_tokens, cache_creation_input_tokens, cache_read_input_tokens, output_tokens;
  static constexpr std::string_view json_name = "AnthropicUsage";
  static Result<AnthropicUsage> read_json(const nlohmann::json& v);
};
// Only the usage is taken from the message; the content arrives through the content block events.
struct AnthropicMessage {
  std::optional<AnthropicUsage> usage;
  static constexpr std::string_view json_name = "AnthropicMessage";
  static Result<AnthropicMessage> read_json(const nlohmann::json& v);
};
struct AnthropicMessageStart {
  AnthropicMessage message;
  static Result<AnthropicMessageStart> read_json(const nlohmann::json& v);
};
struct AnthropicMessageDelta {
  std::optional<AnthropicUsage> usage;
  static Result<AnthropicMessageDelta> read_json(const nlohmann::json& v);
};
struct AnthropicContentBlockHead {
  // The type is kept as text, so a kind of block unknown to the caller still reads.
  std::string type;
  // Set for tool_use blocks, where the id is what a later tool result must quote.
  std::optional<std::string> id, name;
  static constexpr std::string_view json_name = "AnthropicContentBlockHead";
  static Result<AnthropicContentBlockHead> read_json(const nlohmann::json& v);
};
struct AnthropicContentBlockStart {
  // Position of the block in the message; deltas and the stop event repeat it.
  std::uint32_t index = 0;
  AnthropicContentBlockHead content_block;
  static Result<AnthropicContentBlockStart> read_json(const nlohmann::json& v);
};
struct AnthropicDelta {
  std::string type;
  // A partial_json value is a fragment. The pieces for one index must be joined before they can be
  // parsed as JSON.
  std::optional<std::string> text, partial_json;
  static constexpr std::string_view json_name = "AnthropicDelta";
  static Result<AnthropicDelta> read_json(const nlohmann::json& v);
};
struct AnthropicContentBlockDelta {
  std::uint32_t index = 0;
  AnthropicDelta delta;
  static Result<AnthropicContentBlockDelta> read_json(const nlohmann::json& v);
};
// Carries nothing but the index, which is enough to tell which block has ended.
struct AnthropicContentBlockStop {
  std::uint32_t index = 0;
  static Result<AnthropicContentBlockStop> read_json(const nlohmann::json& v);
};

struct RespInputTokensDetails {
  std::optional<std::uint64_t> cached_tokens;
  static constexpr std::string_view json_name = "RespInputTokensDetails";
  static Result<RespInputTokensDetails> read_json(const nlohmann::json& v);
};
struct RespUsage {
  std::optional<std::uint64_t> input_tokens, output_tokens;
  // Part of input_tokens seen from another side: the cached tokens are already included in that
  // count, so do not add them again.
  std::optional<RespInputTokensDetails> input_tokens_details;
  static constexpr std::string_view json_name = "RespUsage";
  static Result<RespUsage> read_json(const nlohmann::json& v);
};
struct RespCompleted {
  std::optional<RespUsage> usage;
  static constexpr std::string_view json_name = "RespCompleted";
  static Result<RespCompleted> read_json(const nlohmann::json& v);
};
struct RespItem {
  // The id names the output item, while call_id is the one a tool's output must refer to. The
  // arguments are JSON held in a string.
  std::optional<std::string> type, id, call_id, name, arguments;
  static constexpr std::string_view json_name = "RespItem";
  static Result<RespItem> read_json(const nlohmann::json& v);
};
struct RespEvent {
  std::string type;
  // The item_id links a delta to the item it extends, so it is compared with RespItem::id and not
  // with call_id.
  std::optional<std::string> delta, item_id;
  std::optional<RespItem> item;
  std::optional<RespCompleted> response;
  static Result<RespEvent> read_json(const nlohmann::json& v);
};

struct CompatFnDelta {
  // Both can be fragments of a call; the arguments are a string that becomes valid JSON only once
  // all pieces are joined.
  std::optional<std::string> name, arguments;
  static constexpr std::string_view json_name = "CompatFnDelta";
  static Result<CompatFnDelta> read_json(const nlohmann::json& v);
};
struct CompatToolCallDelta {
  // Groups the pieces of one call, because later pieces often come without the id.
  std::uint32_t index = 0;
  std::optional<std::string> id;
  std::optional<CompatFnDelta> function;
  static constexpr std::string_view json_name = "CompatToolCallDelta";
  static Result<CompatToolCallDelta> read_json(const nlohmann::json& v);
};
struct CompatDelta {
  std::optional<std::string> content;
  // An empty optional means no tool_calls were given, while an empty vector means the list was
  // there but had no entries.
  std::optional<std::vector<CompatToolCallDelta>> tool_calls;
  static constexpr std::string_view json_name = "CompatDelta";
  static Result<CompatDelta> read_json(const nlohmann::json& v);
};
struct CompatChoice {
  CompatDelta delta;
  std::optional<std::string> finish_reason;
  static constexpr std::string_view json_name = "CompatChoice";
  static Result<CompatChoice> read_json(const nlohmann::json& v);
};
struct CompatPromptDetails {
  std::uint64_t cached_tokens = 0;
  static constexpr std::string_view json_name = "CompatPromptDetails";
  static Result<CompatPromptDetails> read_json(const nlohmann::json& v);
};
struct CompatUsage {
  std::uint64_t prompt_tokens = 0, completion_tokens = 0;
  std::optional<CompatPromptDetails> prompt_tokens_details;
  static constexpr std::string_view json_name = "CompatUsage";
  static Result<CompatUsage> read_json(const nlohmann::json& v);
};
struct CompatChunk {
  // May be empty: with usage reporting switched on, the last chunk carries the usage and no
  // choices.
  std::vector<CompatChoice> choices;
  std::optional<CompatUsage> usage;
  // Raw JSON, since compatible servers do not agree on the shape of an error.
  std::optional<nlohmann::json> error;
  static Result<CompatChunk> read_json(const nlohmann::json& v);
};

struct OllamaWireToolFunction {
  std::string name;
  // Any JSON value, and null until one is read.
  nlohmann::json arguments;
  static constexpr std::string_view json_name = "OllamaWireToolFunction";
  static Result<OllamaWireToolFunction> read_json(const nlohmann::json& v);
};
struct OllamaWireToolCall {
  std::optional<std::string> id;
  OllamaWireToolFunction function;
  static constexpr std::string_view json_name = "OllamaWireToolCall";
  static Result<OllamaWireToolCall> read_json(const nlohmann::json& v);
};
struct OllamaWireMessage {
  std::optional<std::string> content;
  std::optional<std::vector<OllamaWireToolCall>> tool_calls;
  static constexpr std::string_view json_name = "OllamaWireMessage";
  static Result<OllamaWireMessage> read_json(const nlohmann::json& v);
};
struct OllamaChunk {
  std::optional<OllamaWireMessage> message;
  bool done = false;
  // Token counts for the prompt and the reply, which Ollama sends with the final chunk.
  std::optional<std::uint64_t> prompt_eval_count, eval_count;
  std::optional<std::string> error;
  static Result<OllamaChunk> read_json(const nlohmann::json& v);
};

// Parses `text` (one JSON value) and reads it as T.
template <class T>
Result<T> read_text(std::string_view text);

}  // namespace velmora::llm::wire
