/*
 * Turns the stored conversation into provider messages, shortening old bulky tool results on the
 * way. shape_history asks prunable_result_positions which entries qualify, spares the newest
 * k_kept_results, and replaces the older large ones with a placeholder naming the session, device
 * and command where known. The stored history is never modified, so the choice is made afresh on
 * each call. Two helpers stand apart: one orders open sessions by vendor, the other turns system
 * prompt parts into JSON blocks.
 */
#include "velmora/agent/history.hpp"

#include <algorithm>
#include <unordered_map>
#include <unordered_set>
#include <utility>

namespace velmora::agent {
namespace {

// Result types that may be replaced by a placeholder. A type added here also needs a branch in
// placeholder(), whose last step assumes a QueryCaptureResult and would throw on another type.
bool is_prunable_tool(const ToolResult& r) {
  return std::holds_alternative<ReadScrollbackResult>(r) || std::holds_alternative<ProposeCommandResult>(r) ||
         std::holds_alternative<ProposeApiCallResult>(r) || std::holds_alternative<QueryCaptureResult>(r);
}

// Drops control characters, "[", "]" and "`"; keeps at most 48 characters.
std::string clean(std::string_view s) {
  std::string out;
  std::size_t chars = 0;
  std::size_t i = 0;
  while (i < s.size() && chars < 48) {
    const auto c = static_cast<unsigned char>(s[i]);
    // Length of the character from its lead byte; a stray continuation byte counts as 1. The next
    // line clamps it, so a character cut off at the end of the input is not read past its last
    // byte.
    std::size_t len = c < 0x80 ? 1 : c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
    len = std::min(len, s.size() - i);
    // U+0080 to U+009F are encoded as C2 80 to C2 9F, so the second byte decides: C2 85 is
    // dropped, C2 A0 is kept.
    const bool c1_control = c == 0xC2 && len == 2 && static_cast<unsigned char>(s[i + 1]) <= 0x9F;
    // Brackets and backticks go because the result is placed inside a bracketed note and, for
    // commands, between backticks.
    const bool drop = c < 0x20 || c == 0x7f || c == '[' || c == ']' || c == '`' || c1_control;
    if (!drop) {
      out.append(s.substr(i, len));
      // Only kept characters count towards the 48, and a multi-byte one counts once.
      ++chars;
    }
    i += len;
  }
  return out;
}

// The returned pointer refers into `input` and is valid only while that value lives unchanged.
// Null covers a non-object, a missing key and a non-string value.
const std::string* string_field(const nlohmann::json& input, const char* key) {
  if (!input.is_object()) return nullptr;
  const auto it = input.find(key);
  if (it == input.end() || !it->is_string()) return nullptr;
  return &it->get_ref<const std::string&>();
}

// Maps a session's alias or raw id to its device id. Aliases are tried first, the same precedence
// as in DispatcherImpl::read_scrollback.
struct DeviceLookup {
  std::unordered_map<std::string, std::string> by_alias;
  std::unordered_map<std::string, std::string> by_id;

  const std::string* find(const std::string& id) const {
    if (auto it = by_alias.find(id); it != by_alias.end()) return &it->second;
    if (auto it = by_id.find(id); it != by_id.end()) return &it->second;
    return nullptr;
  }
};

// Describes the original call, for example " on s1 (R1), command `show version`". Without a call
// or a session_id the text is empty, even if a command is present; an unknown device just omits
// the parentheses.
std::string detail_of(const llm::RawToolCall* call, const DeviceLookup& devices) {
  if (!call) return {};
  const std::string* session = string_field(call->input, "session_id");
  if (!session) return {};
  std::string d = " on " + clean(*session);
  if (const std::string* device = devices.find(*session)) d += " (" + clean(*device) + ")";
  if (const std::string* command = string_field(call->input, "command")) {
    d += ", command `" + clean(*command) + "`";
  } else if (const std::string* path = string_field(call->input, "path")) {
    d += ", GET " + clean(*path);
  }
  return d;
}

std::string placeholder(const ToolResult& result, const std::string& detail, std::size_t bytes) {
  const std::string n = std::to_string(bytes);
  const auto flag = [](bool b) { return b ? std::string("true") : std::string("false"); };
  if (const auto* r = std::get_if<ReadScrollbackResult>(&result)) {
    return "[Velmora pruned an earlier read_scrollback result" + detail + ": " + n +
           " bytes elided to save context (truncated=" + flag(r->truncated) +
           "). Re-run read_scrollback on this session to see it again.]";
  }
  if (const auto* r = std::get_if<ProposeCommandResult>(&result)) {
    return "[Velmora pruned an earlier command output" + detail + ": " + n +
           " bytes elided to save context (executed=" + flag(r->executed) +
           "). The full output is in the device scrollback \u2014 re-run read_scrollback on this session to recover "
           "it.]";
  }
  if (const auto* r = std::get_if<ProposeApiCallResult>(&result)) {
    return "[Velmora pruned an earlier API response" + detail + ": " + n +
           " bytes elided to save context (executed=" + flag(r->executed) +
           "). Re-run read_scrollback on this API session to see it again.]";
  }
  const auto& r = std::get<QueryCaptureResult>(result);
  return "[Velmora pruned an earlier query_capture result: " + n +
         " bytes elided to save context (truncated=" + flag(r.truncated) +
         "). Re-run the same query_capture call to see it again.]";
}

}  // namespace

// Positions come out in ascending order, oldest first, which shape_history relies on. Failed
// outcomes hold a string rather than a ToolResult, so they neither appear here nor use up one of
// the kept places.
std::vector<std::size_t> prunable_result_positions(const std::vector<HistoryEntry>& history) {
  std::vector<std::size_t> out;
  for (std::size_t i = 0; i < history.size(); ++i) {
    const auto* outcome = std::get_if<history::ToolOutcome>(&history[i].body);
    if (!outcome || !outcome->call_id) continue;
    const auto* result = std::get_if<ToolResult>(&outcome->result);
    if (result && is_prunable_tool(*result)) out.push_back(i);
  }
  return out;
}

std::vector<llm::ProviderMessage> shape_history(const std::vector<HistoryEntry>& history,
                                                const ScrollbackSource* sessions) {
  const auto prunable = prunable_result_positions(history);
  std::unordered_set<std::size_t> prune;
  // Selects all but the newest. If k_kept_results were 5, 8 positions would give the first 3. The
  // size test also keeps the iterator subtraction from going before begin().
  if (prunable.size() > k_kept_results) prune.insert(prunable.begin(), prunable.end() - k_kept_results);

  // Holds pointers into `history`, which stays unchanged throughout. If a call id repeats, the
  // later call replaces the earlier one.
  std::unordered_map<std::string, const llm::RawToolCall*> calls;
  for (const auto& entry : history) {
    if (const auto* tc = std::get_if<history::AssistantToolCalls>(&entry.body)) {
      for (const auto& c : tc->calls) calls[c.id] = &c;
    }
  }

  DeviceLookup devices;
  if (sessions && !prune.empty()) {
    for (const auto& s : sessions->list()) {
      // emplace keeps the first entry for a repeated key. An entry without an alias can still be
      // found by its raw id.
      if (s.listed_id) devices.by_alias.emplace(*s.listed_id, s.device_id);
      devices.by_id.emplace(s.session_id, s.device_id);
    }
  }

  std::vector<llm::ProviderMessage> out;
  // An upper bound: a tool outcome without a call_id produces no message.
  out.reserve(history.size());
  for (std::size_t i = 0; i < history.size(); ++i) {
    const auto& body = history[i].body;
    if (const auto* u = std::get_if<history::User>(&body)) {
      out.emplace_back(llm::UserMessage{u->text});
    } else if (const auto* a = std::get_if<history::Assistant>(&body)) {
      out.emplace_back(llm::AssistantMessage{a->text});
    } else if (const auto* tc = std::get_if<history::AssistantToolCalls>(&body)) {
      out.emplace_back(llm::AssistantToolCalls{tc->text, tc->calls});
    } else if (const auto* o = std::get_if<history::ToolOutcome>(&body); o && o->call_id) {
      std::string content;
      if (const auto* error = std::get_if<std::string>(&o->result)) {
        content = *error;
      } else {
        const auto& result = std::get<ToolResult>(o->result);
        content = encode_tool_result(result);
        // Age alone is not enough: an old result at or below k_prune_threshold bytes is sent in
        // full. The size is that of the encoded text, which is also the figure the placeholder
        // reports.
        if (prune.contains(i) && content.size() > k_prune_threshold) {
          const auto call = calls.find(*o->call_id);
          const std::string detail = std::holds_alternative<QueryCaptureResult>(result)
                                         ? std::string()
                                         : detail_of(call == calls.end() ? nullptr : call->second, devices);
          content = placeholder(result, detail, content.size());
        }
      }
      out.emplace_back(llm::ToolOutcome{*o->call_id, std::move(content), o->is_error});
    }
  }
  return out;
}

std::vector<OpenSessionEntry> sorted_open_sessions(std::vector<OpenSessionEntry> records) {
  // The position breaks ties, which keeps the sort stable without the
  // temporary buffer of std::stable_sort.
  std::vector<std::size_t> order(records.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  // Sorts indices, not records. Vendors "b", "a", "b" give the order 1, 0, 2: the two equal ones
  // keep their input order because 0 < 2.
  std::sort(order.begin(), order.end(), [&records](std::size_t a, std::size_t b) {
    const auto va = inventory::device_vendor_text(records[a].vendor);
    const auto vb = inventory::device_vendor_text(records[b].vendor);
    return va != vb ? va < vb : a < b;
  });
  std::vector<OpenSessionEntry> out;
  out.reserve(records.size());
  // Records are moved only after sorting, since the comparison reads their vendors. Each index
  // occurs once, so none is moved twice.
  for (std::size_t i : order) out.push_back(std::move(records[i]));
  return out;
}

nlohmann::json collect_message_blocks(const std::vector<llm::SystemPart>& parts) {
  auto out = nlohmann::json::array();
  for (const auto& p : parts) {
    // An empty part yields no block, so a cache flag set on it is dropped too.
    if (p.text.empty()) continue;
    nlohmann::json block = {{"type", "text"}, {"text", p.text}};
    if (p.cache) block["cache_control"] = {{"type", "ephemeral"}};
    out.push_back(std::move(block));
  }
  return out;
}

}  // namespace velmora::agent
