#pragma once

// The turn's history and its shaping into the messages of each request:
// tool results rendered as JSON text, large results of older rounds replaced
// by short placeholders that say how to get them back.

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "velmora/agent/sources.hpp"
#include "velmora/agent/tool_call.hpp"
#include "velmora/llm/provider.hpp"

namespace velmora::agent {

namespace history {
struct User {
  std::string text;
};
struct Assistant {
  std::string text;
};
struct AssistantToolCalls {
  std::optional<std::string> text;
  std::vector<llm::RawToolCall> calls;  // in arrival order
};
struct ToolOutcome {
  std::variant<ToolResult, std::string> result;  // the result, or an error text
  std::optional<std::string> call_id;
  bool is_error = false;
};
}  // namespace history

struct HistoryEntry {
  std::variant<history::User, history::Assistant, history::AssistantToolCalls, history::ToolOutcome> body;
  std::chrono::system_clock::time_point at = std::chrono::system_clock::now();
};

// The newest this many prunable results are always sent whole.
inline constexpr std::size_t k_kept_results = 6;
// A prunable result is replaced only when its text is longer than this.
inline constexpr std::size_t k_prune_threshold = 2048;

// Ascending positions of the successful results of read_scrollback,
// propose_command, propose_api_call and query_capture that carry a call id.
std::vector<std::size_t> prunable_result_positions(const std::vector<HistoryEntry>& history);

// One message per sent entry, in history order; `sessions` (may be null)
// names the devices in placeholders.
std::vector<llm::ProviderMessage> shape_history(const std::vector<HistoryEntry>& history,
                                                const ScrollbackSource* sessions);

// Stable sort by the vendor's name, byte by byte.
std::vector<OpenSessionEntry> sorted_open_sessions(std::vector<OpenSessionEntry> records);

// Text content blocks of a Messages-format request; empty parts give none,
// flagged parts carry "cache_control".
nlohmann::json collect_message_blocks(const std::vector<llm::SystemPart>& parts);

}  // namespace velmora::agent
