#pragma once

// The agent's tool calls as the model sends them (ToolCall, read strictly
// from one JSON object tagged by "tool") and the typed outcomes that go back
// (ToolResult, written as compact JSON tagged by "tool").
//
//   auto call = tool_call_from_tool_use(raw);          // ToolCall or the error text
//   std::string text = encode_tool_result(result);     // {"tool":"read_scrollback",...}

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "velmora/llm/provider.hpp"

namespace velmora::agent {

struct ListOpenSessionsInput {
  friend bool operator==(const ListOpenSessionsInput&, const ListOpenSessionsInput&) = default;
};

struct ReadScrollbackInput {
  std::string session_id;
  std::uint64_t max_bytes = 16384;
  std::optional<std::string> match;
  std::uint64_t context_lines = 2;
  friend bool operator==(const ReadScrollbackInput&, const ReadScrollbackInput&) = default;
};

struct ProposeCommandInput {
  std::string session_id;
  std::string command;
  friend bool operator==(const ProposeCommandInput&, const ProposeCommandInput&) = default;
};

struct AskUserInput {
  std::string question;
  friend bool operator==(const AskUserInput&, const AskUserInput&) = default;
};

struct ProposeApiCallInput {
  std::string session_id;
  std::string path;
  friend bool operator==(const ProposeApiCallInput&, const ProposeApiCallInput&) = default;
};

// The question of query_capture, tagged by "kind"; the variants in their
// fixed order (a variant's position is also accepted as its tag).
namespace capture_query {
struct List {
  friend bool operator==(const List&, const List&) = default;
};
struct Overview {
  friend bool operator==(const Overview&, const Overview&) = default;
};
struct Packets {
  std::optional<std::string> filter;
  std::uint32_t offset = 0;
  std::uint32_t limit = 100;
  friend bool operator==(const Packets&, const Packets&) = default;
};
struct Conversations {
  std::string by = "bytes";
  std::uint32_t limit = 100;
  friend bool operator==(const Conversations&, const Conversations&) = default;
};
struct Flow {
  std::uint32_t flow_id = 0;
  friend bool operator==(const Flow&, const Flow&) = default;
};
struct Packet {
  std::uint64_t number = 0;
  friend bool operator==(const Packet&, const Packet&) = default;
};
struct Findings {
  std::optional<std::string> severity;
  std::uint32_t limit = 100;
  friend bool operator==(const Findings&, const Findings&) = default;
};
struct Timeline {
  std::uint32_t bucket_ms = 1000;
  std::optional<std::string> filter;
  friend bool operator==(const Timeline&, const Timeline&) = default;
};
}  // namespace capture_query

using CaptureQueryWire =
    std::variant<capture_query::List, capture_query::Overview, capture_query::Packets, capture_query::Conversations,
                 capture_query::Flow, capture_query::Packet, capture_query::Findings, capture_query::Timeline>;

struct QueryCaptureInput {
  std::optional<std::string> capture_id;
  CaptureQueryWire query;
  friend bool operator==(const QueryCaptureInput&, const QueryCaptureInput&) = default;
};

using ToolCall = std::variant<ListOpenSessionsInput, ReadScrollbackInput, ProposeCommandInput, AskUserInput,
                              ProposeApiCallInput, QueryCaptureInput>;

// "read_scrollback" and the like.
std::string_view tool_name(const ToolCall& call);
// "overview" and the like.
std::string_view capture_query_kind(const CaptureQueryWire& query);

// Reads one JSON object tagged by "tool" strictly: undeclared keys, values of
// the wrong kind and missing required fields fail with one message.
std::expected<ToolCall, std::string> decode_tool_call_json(nlohmann::json value);

// Folds a provider's tool use into a ToolCall: the input must be an object
// (null counts as an empty one), its own "tool" key is replaced by the name.
std::expected<ToolCall, std::string> tool_call_from_tool_use(const llm::RawToolCall& use);

// The call as a JSON value with every member present (absent texts as null).
nlohmann::json tool_call_to_json(const ToolCall& call);

struct OpenSessionSummary {
  std::string session_id;
  std::string device_id;
  std::string vendor;
  std::string kind;
  std::string opened_at;
  friend bool operator==(const OpenSessionSummary&, const OpenSessionSummary&) = default;
};

struct ListOpenSessionsResult {
  std::vector<OpenSessionSummary> sessions;
  friend bool operator==(const ListOpenSessionsResult&, const ListOpenSessionsResult&) = default;
};
struct ReadScrollbackResult {
  std::string text;
  bool truncated = false;
  std::optional<std::uint64_t> total_matched;
  friend bool operator==(const ReadScrollbackResult&, const ReadScrollbackResult&) = default;
};
struct ProposeCommandResult {
  std::string output;
  bool executed = false;
  friend bool operator==(const ProposeCommandResult&, const ProposeCommandResult&) = default;
};
struct AskUserResult {
  std::string answer;
  friend bool operator==(const AskUserResult&, const AskUserResult&) = default;
};
struct ProposeApiCallResult {
  std::string output;
  bool executed = false;
  friend bool operator==(const ProposeApiCallResult&, const ProposeApiCallResult&) = default;
};
struct QueryCaptureResult {
  std::string text;
  std::optional<std::uint64_t> total_matched;
  bool truncated = false;
  friend bool operator==(const QueryCaptureResult&, const QueryCaptureResult&) = default;
};

using ToolResult = std::variant<ListOpenSessionsResult, ReadScrollbackResult, ProposeCommandResult, AskUserResult,
                                ProposeApiCallResult, QueryCaptureResult>;

std::string_view tool_name(const ToolResult& result);

// Compact JSON, "tool" first, then the variant's keys in their fixed order.
void encode_open_session_summary(const OpenSessionSummary& row, std::string& out);
void encode_tool_result(const ToolResult& result, std::string& out);
std::string encode_tool_result(const ToolResult& result);

}  // namespace velmora::agent
