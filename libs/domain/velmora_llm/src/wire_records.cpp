/*
 * Maps the JSON keys of the streamed replies to the members of the wire records. read_text is the
 * way in: it parses one JSON text and passes the value to T::read_json, which runs that record's
 * table of keys. Each table is a function-local static, built on the first call and reused for
 * every later chunk. Keep the entries of a table in the member order of the struct, because the
 * records can also be read from arrays by position.
 */
#include "wire_records.hpp"

#include "velmora/json/reader.hpp"
#include "velmora/json/record_reader.hpp"

namespace velmora::llm::wire {
namespace {

using json::RecordReader;

// A nested record whose null is a reading error rather than absence.
template <class T>
Result<std::optional<T>> required_if_present(const nlohmann::json& v) {
  // A null is passed on to T like any other value, so the result is either a filled optional or an
  // error, never an empty optional.
  auto r = T::read_json(v);
  if (!r) return std::unexpected(r.error());
  return std::optional<T>(std::move(*r));
}

Result<bool> bool_or_null(const nlohmann::json& v) {
  // Null counts as false; other values go to the ordinary bool reader, which may refuse them.
  if (v.is_null()) return false;
  return json::read_bool(v);
}

// Copies the value whatever its JSON type, null included, and so never fails.
Result<nlohmann::json> any_value(const nlohmann::json& v) { return v; }

}  // namespace

// The events that carry usage do not all report the same counts, so each one is optional and a
// missing count stays distinct from a reported zero.
Result<AnthropicUsage> AnthropicUsage::read_json(const nlohmann::json& v) {
  static const auto r = RecordReader<AnthropicUsage>("AnthropicUsage")
                            .optional("input_tokens", &AnthropicUsage::input_tokens)
                            .optional("cache_creation_input_tokens", &AnthropicUsage::cache_creation_input_tokens)
                            .optional("cache_read_input_tokens", &AnthropicUsage::cache_read_input_tokens)
                            .optional("output_tokens", &AnthropicUsage::output_tokens);
  return r.read(v);
}
Result<AnthropicMessage> AnthropicMessage::read_json(const nlohmann::json& v) {
  // The custom reader makes "usage": null an error here, while AnthropicMessageDelta below uses
  // the plain optional entry for the same key.
  static const auto r = RecordReader<AnthropicMessage>("AnthropicMessage")
                            .defaulted("usage", &AnthropicMessage::usage, &required_if_present<AnthropicUsage>);
  return r.read(v);
}
// The message key is required; an event without it is a reading error, not an empty start.
Result<AnthropicMessageStart> AnthropicMessageStart::read_json(const nlohmann::json& v) {
  static const auto r =
      RecordReader<AnthropicMessageStart>("AnthropicMessageStart").field("message", &AnthropicMessageStart::message);
  return r.read(v);
}
Result<AnthropicMessageDelta> AnthropicMessageDelta::read_json(const nlohmann::json& v) {
  static const auto r =
      RecordReader<AnthropicMessageDelta>("AnthropicMessageDelta").optional("usage", &AnthropicMessageDelta::usage);
  return r.read(v);
}
// Only the type is required, because a text block has neither id nor name, while a tool_use block
// has both.
Result<AnthropicContentBlockHead> AnthropicContentBlockHead::read_json(const nlohmann::json& v) {
  static const auto r = RecordReader<AnthropicContentBlockHead>("AnthropicContentBlockHead")
                            .field("type", &AnthropicContentBlockHead::type)
                            .optional("id", &AnthropicContentBlockHead::id)
                            .optional("name", &AnthropicContentBlockHead::name);
  return r.read(v);
}
// The index is what later delta and stop events use to refer to this block, so it is required in
// all three records.
Result<AnthropicContentBlockStart> AnthropicContentBlockStart::read_json(const nlohmann::json& v) {
  static const auto r = RecordReader<AnthropicContentBlockStart>("AnthropicContentBlockStart")
                            .field("index", &AnthropicContentBlockStart::index)
                            .field("content_block", &AnthropicContentBlockStart::content_block);
  return r.read(v);
}
// The type tells which payload to expect: text for a text delta, partial_json for a piece of tool
// input. Other kinds of delta still read, with both left empty.
Result<AnthropicDelta> AnthropicDelta::read_json(const nlohmann::json& v) {
  static const auto r = RecordReader<AnthropicDelta>("AnthropicDelta")
                            .field("type", &AnthropicDelta::type)
                            .optional("text", &AnthropicDelta::text)
                            .optional("partial_json", &AnthropicDelta::partial_json);
  return r.read(v);
}
Result<AnthropicContentBlockDelta> AnthropicContentBlockDelta::read_json(const nlohmann::json& v) {
  static const auto r = RecordReader<AnthropicContentBlockDelta>("AnthropicContentBlockDelta")
                            .field("index", &AnthropicContentBlockDelta::index)
                            .field("delta", &AnthropicContentBlockDelta::delta);
  return r.read(v);
}
Result<AnthropicContentBlockStop> AnthropicContentBlockStop::read_json(const nlohmann::json& v) {
  static const auto r = RecordReader<AnthropicContentBlockStop>("AnthropicContentBlockStop")
                            .field("index", &AnthropicContentBlockStop::index);
  return r.read(v);
}

// A separate record because the cached count sits one level down, in input_tokens_details.
Result<RespInputTokensDetails> RespInputTokensDetails::read_json(const nlohmann::json& v) {
  static const auto r = RecordReader<RespInputTokensDetails>("RespInputTokensDetails")
                            .optional("cached_tokens", &RespInputTokensDetails::cached_tokens);
  return r.read(v);
}
Result<RespUsage> RespUsage::read_json(const nlohmann::json& v) {
  static const auto r = RecordReader<RespUsage>("RespUsage")
                            .optional("input_tokens", &RespUsage::input_tokens)
                            .optional("output_tokens", &RespUsage::output_tokens)
                            .optional("input_tokens_details", &RespUsage::input_tokens_details);
  return r.read(v);
}
// Of the whole response object only the usage is kept; its other keys are skipped.
Result<RespCompleted> RespCompleted::read_json(const nlohmann::json& v) {
  static const auto r = RecordReader<RespCompleted>("RespCompleted").optional("usage", &RespCompleted::usage);
  return r.read(v);
}
// Every key is optional because output items come in several kinds, and a message item has no
// call_id or arguments.
Result<RespItem> RespItem::read_json(const nlohmann::json& v) {
  static const auto r = RecordReader<RespItem>("RespItem")
                            .optional("type", &RespItem::type)
                            .optional("id", &RespItem::id)
                            .optional("call_id", &RespItem::call_id)
                            .optional("name", &RespItem::name)
                            .optional("arguments", &RespItem::arguments);
  return r.read(v);
}
// One record serves all events of this format. Only the type is required, and it tells the caller
// which of the other members to look at.
Result<RespEvent> RespEvent::read_json(const nlohmann::json& v) {
  static const auto r = RecordReader<RespEvent>("RespEvent")
                            .field("type", &RespEvent::type)
                            .optional("delta", &RespEvent::delta)
                            .optional("item_id", &RespEvent::item_id)
                            .optional("item", &RespEvent::item)
                            .optional("response", &RespEvent::response);
  return r.read(v);
}

// A streamed call is sent in pieces: the name normally comes once, and later chunks carry only
// more of the arguments.
Result<CompatFnDelta> CompatFnDelta::read_json(const nlohmann::json& v) {
  static const auto r = RecordReader<CompatFnDelta>("CompatFnDelta")
                            .optional("name", &CompatFnDelta::name)
                            .optional("arguments", &CompatFnDelta::arguments);
  return r.read(v);
}
Result<CompatToolCallDelta> CompatToolCallDelta::read_json(const nlohmann::json& v) {
  // The index is defaulted, so a server that leaves it out has its call read as number 0.
  static const auto r = RecordReader<CompatToolCallDelta>("CompatToolCallDelta")
                            .defaulted("index", &CompatToolCallDelta::index)
                            .optional("id", &CompatToolCallDelta::id)
                            .optional("function", &CompatToolCallDelta::function);
  return r.read(v);
}
Result<CompatDelta> CompatDelta::read_json(const nlohmann::json& v) {
  static const auto r = RecordReader<CompatDelta>("CompatDelta")
                            .optional("content", &CompatDelta::content)
                            .optional("tool_calls", &CompatDelta::tool_calls);
  return r.read(v);
}
// A choice without a delta reads as one with an empty delta, and finish_reason stays empty until
// the server gives one.
Result<CompatChoice> CompatChoice::read_json(const nlohmann::json& v) {
  static const auto r = RecordReader<CompatChoice>("CompatChoice")
                            .defaulted("delta", &CompatChoice::delta)
                            .optional("finish_reason", &CompatChoice::finish_reason);
  return r.read(v);
}
Result<CompatPromptDetails> CompatPromptDetails::read_json(const nlohmann::json& v) {
  static const auto r = RecordReader<CompatPromptDetails>("CompatPromptDetails")
                            .defaulted("cached_tokens", &CompatPromptDetails::cached_tokens);
  return r.read(v);
}
Result<CompatUsage> CompatUsage::read_json(const nlohmann::json& v) {
  // The two main counts fall back to 0, so here a missing count cannot be told from a reported
  // zero, unlike in the Anthropic and Resp usage records.
  static const auto r = RecordReader<CompatUsage>("CompatUsage")
                            .defaulted("prompt_tokens", &CompatUsage::prompt_tokens)
                            .defaulted("completion_tokens", &CompatUsage::completion_tokens)
                            .optional("prompt_tokens_details", &CompatUsage::prompt_tokens_details);
  return r.read(v);
}
Result<CompatChunk> CompatChunk::read_json(const nlohmann::json& v) {
  // The choices are defaulted because an error object may arrive without them. The error is kept
  // as raw JSON, so both a plain string and an object can be read.
  static const auto r = RecordReader<CompatChunk>("CompatChunk")
                            .defaulted("choices", &CompatChunk::choices)
                            .optional("usage", &CompatChunk::usage)
                            .optional("error", &CompatChunk::error);
  return r.read(v);
}

Result<OllamaWireToolFunction> OllamaWireToolFunction::read_json(const nlohmann::json& v) {
  // Ollama sends the arguments as a JSON value, not as a string holding JSON. any_value keeps that
  // value as it is, even when it is null.
  static const auto r = RecordReader<OllamaWireToolFunction>("OllamaWireToolFunction")
                            .field("name", &OllamaWireToolFunction::name)
                            .defaulted("arguments", &OllamaWireToolFunction::arguments, &any_value);
  return r.read(v);
}
Result<OllamaWireToolCall> OllamaWireToolCall::read_json(const nlohmann::json& v) {
  // The id is optional but the function is not: a call without a function cannot be read.
  static const auto r = RecordReader<OllamaWireToolCall>("OllamaWireToolCall")
                            .optional("id", &OllamaWireToolCall::id)
                            .field("function", &OllamaWireToolCall::function);
  return r.read(v);
}
Result<OllamaWireMessage> OllamaWireMessage::read_json(const nlohmann::json& v) {
  static const auto r = RecordReader<OllamaWireMessage>("OllamaWireMessage")
                            .optional("content", &OllamaWireMessage::content)
                            .optional("tool_calls", &OllamaWireMessage::tool_calls);
  return r.read(v);
}
Result<OllamaChunk> OllamaChunk::read_json(const nlohmann::json& v) {
  // A chunk whose "done" is missing or null counts as unfinished, through bool_or_null. The error
  // must be a string here, unlike in CompatChunk.
  static const auto r = RecordReader<OllamaChunk>("OllamaChunk")
                            .optional("message", &OllamaChunk::message)
                            .defaulted("done", &OllamaChunk::done, &bool_or_null)
                            .optional("prompt_eval_count", &OllamaChunk::prompt_eval_count)
                            .optional("eval_count", &OllamaChunk::eval_count)
                            .optional("error", &OllamaChunk::error);
  return r.read(v);
}

// T appears only in the return type, so callers must name it, as in read_text<OllamaChunk>(text).
// Text that is not JSON and JSON of the wrong shape both come back as an error in the same Result.
template <class T>
Result<T> read_text(std::string_view text) {
  auto parsed = json::parse_text(text);
  if (!parsed) return std::unexpected(parsed.error());
  return T::read_json(*parsed);
}

// The template body is visible only in this source file, so each record that callers read from
// text needs an instantiation here. Without one, a new type compiles at the call but fails to
// link. Records that are only nested inside others need none.
template Result<AnthropicMessageStart> read_text(std::string_view);
template Result<AnthropicMessageDelta> read_text(std::string_view);
template Result<AnthropicContentBlockStart> read_text(std::string_view);
template Result<AnthropicContentBlockDelta> read_text(std::string_view);
template Result<AnthropicContentBlockStop> read_text(std::string_view);
template Result<RespEvent> read_text(std::string_view);
template Result<CompatChunk> read_text(std::string_view);
template Result<OllamaChunk> read_text(std::string_view);

}  // namespace velmora::llm::wire
