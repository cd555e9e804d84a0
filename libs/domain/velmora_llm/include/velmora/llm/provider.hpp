#pragma once

// The records every model back end shares: what a turn asks for
// (TurnRequest), what a reply stream hands out (ProviderEvent, or one
// ProviderStreamError and then the end), and the provider interface itself.
//
//   auto opened = co_await provider.stream(std::move(request));
//   if (!opened) return opened.error().text();
//   while (auto item = co_await (*opened)->next()) { ... *item is an event or an error ... }

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <nlohmann/json.hpp>

namespace velmora::llm {

struct SystemPart {
  std::string text;
  bool cache = false;
};

// One text, or parts whose `cache` flag marks a prompt-cache breakpoint.
using SystemPrompt = std::variant<std::string, std::vector<SystemPart>>;

struct RawToolCall {
  std::string id;
  std::string name;
  nlohmann::json input;

  friend bool operator==(const RawToolCall&, const RawToolCall&) = default;
};

struct ToolDefinition {
  std::string name;
  std::string description;
  nlohmann::json input_schema;
};

struct UserMessage {
  std::string text;
};
struct AssistantMessage {
  std::string text;
};
struct AssistantToolCalls {
  std::optional<std::string> text;
  std::vector<RawToolCall> calls;
};
struct ToolOutcome {
  std::string call_id;
  std::string content;
  bool is_error = false;
};
using ProviderMessage = std::variant<UserMessage, AssistantMessage, AssistantToolCalls, ToolOutcome>;

struct TurnRequest {
  std::optional<SystemPrompt> system;
  std::string model;
  std::vector<ProviderMessage> messages;
  std::optional<std::vector<ToolDefinition>> tools;
  std::optional<std::uint32_t> max_tokens;
};

struct TokenUsage {
  std::uint64_t input_uncached = 0;
  std::uint64_t input_cache_write = 0;
  std::uint64_t input_cache_read = 0;
  std::uint64_t output = 0;

  friend bool operator==(const TokenUsage&, const TokenUsage&) = default;
};

struct TextDelta {
  std::string text;
  friend bool operator==(const TextDelta&, const TextDelta&) = default;
};
using ProviderEvent = std::variant<TextDelta, RawToolCall, TokenUsage>;

// The cloud account client's error, carried unchanged.
struct CloudClientError {
  std::string text;
  friend bool operator==(const CloudClientError&, const CloudClientError&) = default;
};

struct ProviderStreamError {
  enum class Kind : unsigned char { cloud, malformed_sse, stream_ended, local_model, context_window_exceeded };
  Kind kind = Kind::stream_ended;
  std::string detail;  // the cloud error's text, or the detail of malformed_sse / local_model
  std::uint64_t estimated_tokens = 0;
  std::uint32_t window_tokens = 0;

  static ProviderStreamError cloud(CloudClientError e) { return {Kind::cloud, std::move(e.text), 0, 0}; }
  static ProviderStreamError malformed(std::string d) { return {Kind::malformed_sse, std::move(d), 0, 0}; }
  static ProviderStreamError ended() { return {Kind::stream_ended, {}, 0, 0}; }
  static ProviderStreamError local(std::string d) { return {Kind::local_model, std::move(d), 0, 0}; }
  static ProviderStreamError context(std::uint64_t estimate, std::uint32_t window) {
    return {Kind::context_window_exceeded, {}, estimate, window};
  }

  // The text a user and the model see.
  std::string text() const;
  friend bool operator==(const ProviderStreamError&, const ProviderStreamError&) = default;
};

using ProviderItem = std::expected<ProviderEvent, ProviderStreamError>;

// One reply: items until the end (none). After an error item only the end follows.
class EventStream {
 public:
  virtual ~EventStream() = default;
  virtual boost::asio::awaitable<std::optional<ProviderItem>> next() = 0;
};

using OpenResult = std::expected<std::unique_ptr<EventStream>, ProviderStreamError>;

class ModelProvider {
 public:
  virtual ~ModelProvider() = default;
  // Nothing is sent before the returned operation is awaited.
  virtual boost::asio::awaitable<OpenResult> stream(TurnRequest request) const = 0;
};

// A provider that only fails, with LocalModel and its text.
class UnavailableProvider final : public ModelProvider {
 public:
  explicit UnavailableProvider(std::string text) : text_(std::move(text)) {}
  boost::asio::awaitable<OpenResult> stream(TurnRequest request) const override;
  const std::string& text() const { return text_; }

 private:
  std::string text_;
};

// One text unchanged; parts each followed by a line feed (unless they end
// with one) and one more.
std::string join_text_parts(const SystemPrompt& prompt);

}  // namespace velmora::llm
