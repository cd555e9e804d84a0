/*
 * Plain value types that each carry a static description, a record or union info with its field
 * list, through which the JSON layer converts them. ChatMessage is the tagged union kept in
 * transcripts, while the event structs are joined in ChatEvent and leave through the turn driver's
 * sink. ChatHistoryFile wraps one transcript with its chat id, model and save time for storage.
 * The key strings in the field lists are the names on the wire and in files, so renaming one
 * changes the format even when the member keeps its name.
 */
#pragma once

// The records of a chat's transcript and of its stream events, with their
// JSON forms: what chat_messages and chat_list answer, what the history file
// stores and what the page receives while a turn runs.

#include <cstdint>
#include <string>
#include <string_view>
#include <tuple>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "velmora/core/error.hpp"
#include "velmora/json/fields.hpp"
#include "velmora/json/writer.hpp"
#include "velmora/llm/provider.hpp"

namespace velmora::chat {

// One transcript entry, tagged by "role".
struct ChatMessage {
  struct User {
    std::string text;
    static constexpr json::RecordInfo record{.name = "User"};
    static constexpr auto fields() { return std::tuple{json::required("text", &User::text)}; }
    friend bool operator==(const User&, const User&) = default;
  };
  struct Assistant {
    std::string text;
    static constexpr json::RecordInfo record{.name = "Assistant"};
    static constexpr auto fields() { return std::tuple{json::required("text", &Assistant::text)}; }
    friend bool operator==(const Assistant&, const Assistant&) = default;
  };
  // Added by the turn driver when a tool call ends, so a call that is cut off before its end
  // leaves no entry.
  struct ToolUse {
    std::string id;
    // The tool's name taken from its result, or "(error)" when the call ended with an error text
    // and has no result to name.
    std::string name;
    // The turn driver stores null here; the call with its arguments goes to the page in
    // ToolCallEvent.
    nlohmann::json input;
    std::string output;
    // Also true for a proposed command that was not executed, not only for a call that failed.
    bool is_error = false;
    static constexpr json::RecordInfo record{.name = "ToolUse"};
    static constexpr auto fields() {
      return std::tuple{json::required("id", &ToolUse::id), json::required("name", &ToolUse::name),
                        json::required("input", &ToolUse::input), json::required("output", &ToolUse::output),
                        json::required("is_error", &ToolUse::is_error)};
    }
    friend bool operator==(const ToolUse&, const ToolUse&) = default;
  };

  std::variant<User, Assistant, ToolUse> value;

  static ChatMessage user(std::string text) { return {User{std::move(text)}}; }
  static ChatMessage assistant(std::string text) { return {Assistant{std::move(text)}}; }

  static constexpr json::UnionInfo union_info{.name = "ChatMessage", .tag = "role"};
  static constexpr auto alternatives() {
    // These tag texts are stored in history files: rename one and the entries saved under the old
    // text no longer match an alternative.
    return std::tuple{json::held<User>("user"), json::held<Assistant>("assistant"), json::held<ToolUse>("tool_use")};
  }
  static Result<ChatMessage> read_json(const nlohmann::json& v);
  friend bool operator==(const ChatMessage&, const ChatMessage&) = default;
};

struct ChatSummary {
  std::string chat_id;
  std::string model;

  static constexpr json::RecordInfo record{.name = "ChatSummary"};
  static constexpr auto fields() {
    return std::tuple{json::required("chat_id", &ChatSummary::chat_id), json::required("model", &ChatSummary::model)};
  }
  friend bool operator==(const ChatSummary&, const ChatSummary&) = default;
};

struct TokenUsage {
  std::uint64_t input_uncached = 0;
  std::uint64_t input_cache_write = 0;
  std::uint64_t input_cache_read = 0;
  std::uint64_t output = 0;

  static TokenUsage of(const llm::TokenUsage& u) {
    // Filled by position. The four counters share one type, so a swapped pair would still compile
    // and report wrong numbers; keep this order equal to the member order.
    return {u.input_uncached, u.input_cache_write, u.input_cache_read, u.output};
  }
  static constexpr json::RecordInfo record{.name = "TokenUsage"};
  static constexpr auto fields() {
    return std::tuple{json::required("input_uncached", &TokenUsage::input_uncached),
                      json::required("input_cache_write", &TokenUsage::input_cache_write),
                      json::required("input_cache_read", &TokenUsage::input_cache_read),
                      json::required("output", &TokenUsage::output)};
  }
  friend bool operator==(const TokenUsage&, const TokenUsage&) = default;
};

// One piece of assistant text. The driver joins a turn's deltas in the order sent, and that joined
// text becomes the assistant entry of the transcript.
struct ChatDeltaEvent {
  std::string delta;
  static constexpr json::RecordInfo record{.name = "ChatDeltaEvent"};
  static constexpr auto fields() { return std::tuple{json::required("delta", &ChatDeltaEvent::delta)}; }
};

// Announces a tool call at its start; the ToolOutputEvent that ends the call follows later.
struct ToolCallEvent {
  std::string id;
  nlohmann::json call;  // null when the call has no JSON form
  static constexpr json::RecordInfo record{.name = "ToolCallEvent"};
  static constexpr auto fields() {
    return std::tuple{json::required("id", &ToolCallEvent::id), json::required("call", &ToolCallEvent::call)};
  }
};

struct ToolOutputEvent {
  std::string id;
  std::string output;
  bool is_error = false;
  static constexpr json::RecordInfo record{.name = "ToolOutputEvent"};
  static constexpr auto fields() {
    return std::tuple{json::required("id", &ToolOutputEvent::id), json::required("output", &ToolOutputEvent::output),
                      json::required("is_error", &ToolOutputEvent::is_error)};
  }
};

struct ChatIterationEvent {
  std::uint32_t iteration = 0;
  // The running total reported with this round, not the round's own share, so a receiver replaces
  // its figure and does not add to it.
  TokenUsage cumulative_usage;
  static constexpr json::RecordInfo record{.name = "ChatIterationEvent"};
  static constexpr auto fields() {
    return std::tuple{json::required("iteration", &ChatIterationEvent::iteration),
                      json::required("cumulative_usage", &ChatIterationEvent::cumulative_usage)};
  }
};

struct ChatNoticeEvent {
  std::string message;
  // For a provider error, the code from classify_provider_error; such a notice is sent just before
  // the turn's ChatDoneEvent.
  std::string kind;
  static constexpr json::RecordInfo record{.name = "ChatNoticeEvent"};
  static constexpr auto fields() {
    return std::tuple{json::required("message", &ChatNoticeEvent::message),
                      json::required("kind", &ChatNoticeEvent::kind)};
  }
};

struct ChatDoneEvent {
  TokenUsage usage;
  std::string stop_reason;
  // Taken from the stop reason when the turn stopped at a checkpoint, 0 for the other stop
  // reasons.
  std::uint32_t rounds = 0;
  static constexpr json::RecordInfo record{.name = "ChatDoneEvent"};
  static constexpr auto fields() {
    return std::tuple{json::required("usage", &ChatDoneEvent::usage),
                      json::required("stop_reason", &ChatDoneEvent::stop_reason),
                      json::required("rounds", &ChatDoneEvent::rounds)};
  }
};

using ChatEvent =
    std::variant<ChatDeltaEvent, ToolCallEvent, ToolOutputEvent, ChatIterationEvent, ChatNoticeEvent, ChatDoneEvent>;

inline constexpr std::uint32_t k_chat_history_version = 1;

// The content of one chat history file.
struct ChatHistoryFile {
  std::uint32_t version = k_chat_history_version;
  std::string chat_id;
  std::string model;
  // Becomes the creation time of a restored chat, so it also decides the chat's place in the list.
  std::uint64_t saved_at = 0;
  std::vector<ChatMessage> messages;

  static constexpr json::RecordInfo record{.name = "ChatHistoryFile"};
  static constexpr auto fields() {
    return std::tuple{
        json::required("version", &ChatHistoryFile::version), json::required("chat_id", &ChatHistoryFile::chat_id),
        json::required("model", &ChatHistoryFile::model), json::required("saved_at", &ChatHistoryFile::saved_at),
        json::required("messages", &ChatHistoryFile::messages)};
  }
};

// Parses the bytes of a history file; any malformed or incomplete content fails.
Result<ChatHistoryFile> read_chat_history_file(std::string_view bytes);

}  // namespace velmora::chat
