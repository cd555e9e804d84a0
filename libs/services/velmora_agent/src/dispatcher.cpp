/*
 * Answers tool calls that only read: the session list, a session's scrollback and queries on a
 * capture. dispatch hands the call to run, which picks a handler by the input's type and reports
 * other calls as not implemented. Scrollback and capture text follow the same path: fetch, redact,
 * cut to size, then wrap in a labelled envelope for the model. Redaction comes before any cut,
 * because a secret split by a cut might no longer be recognised.
 */
#include "velmora/agent/dispatcher.hpp"

#include <algorithm>
#include <array>
#include <utility>

#include "velmora/agent/sources.hpp"
#include "velmora/agent/text.hpp"

namespace velmora::agent {
namespace {

constexpr std::size_t k_scrollback_cap = 16384;
constexpr std::size_t k_capture_cap = 32768;
constexpr std::size_t k_max_context_lines = 10;

// UTF-8 continuation bytes have the form 10xxxxxx. For "é" (C3 A9), A9 matches and the lead byte
// C3 does not.
bool is_continuation(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

// The last `max_bytes` bytes, starting on a character.
std::string_view last_bytes(std::string_view text, std::uint64_t max_bytes) {
  if (text.size() <= max_bytes) return text;
  // max_bytes is below text.size() here, so the cast loses nothing. The start then moves forward
  // past continuation bytes, so the result may be shorter than asked: the last 1 byte of "aé"
  // gives an empty view.
  std::size_t start = text.size() - static_cast<std::size_t>(max_bytes);
  while (start < text.size() && is_continuation(text[start])) ++start;
  return text.substr(start);
}

ToolError error(ToolError::Kind kind, std::string detail) { return ToolError{kind, std::move(detail)}; }

}  // namespace

std::string ToolError::text() const {
  switch (kind) {
    case Kind::session_not_found: return "session not found: " + detail;
    case Kind::policy_denied: return "policy denied: " + detail;
    case Kind::dispatcher: return "dispatcher error: " + detail;
    case Kind::invalid_arguments: return "invalid tool arguments: " + detail;
    case Kind::not_implemented: return "tool not implemented in this build: " + detail;
  }
  // Reached only if kind holds a value outside the cases above.
  return detail;
}

// Both pointers must be non-null, as the handlers use them unchecked. Captures are optional and
// are added through with_captures.
DispatcherImpl::DispatcherImpl(std::shared_ptr<const ScrollbackSource> sessions,
                               std::shared_ptr<redaction::ConversationRedactor> redactor)
    : sessions_(std::move(sessions)), redactor_(std::move(redactor)) {}

DispatcherImpl& DispatcherImpl::with_captures(std::shared_ptr<const CaptureSource> captures) {
  captures_ = std::move(captures);
  return *this;
}

// The call is owned by this coroutine's frame, so run may take it by reference. There is no
// suspension point inside: once started, it runs to its end.
boost::asio::awaitable<DispatchOutcome> DispatcherImpl::dispatch(ToolCall call) { co_return run(call); }

DispatchOutcome DispatcherImpl::run(const ToolCall& call) {
  if (std::holds_alternative<ListOpenSessionsInput>(call)) {
    return ListOpenSessionsResult{open_session_rows(sessions_->list())};
  }
  if (const auto* in = std::get_if<ReadScrollbackInput>(&call)) return read_scrollback(*in);
  if (const auto* in = std::get_if<QueryCaptureInput>(&call)) return query_capture(*in);
  return std::unexpected(error(ToolError::Kind::not_implemented, std::string(tool_name(call))));
}

DispatchOutcome DispatcherImpl::read_scrollback(const ReadScrollbackInput& in) {
  auto read = sessions_->read(in.session_id);
  if (!read) return std::unexpected(error(ToolError::Kind::session_not_found, in.session_id));

  static constexpr std::array<std::string_view, 1> k_hex_blob{"hex-blob"};
  const std::string redacted = read->keep_hex ? redactor_->redact(read->text, k_hex_blob)
                                              : redactor_->redact(read->text);

  std::string filtered_text;
  std::optional<std::uint64_t> total_matched;
  // A view into redacted or filtered_text, so both strings must stay alive and unchanged until the
  // result is built.
  std::string_view body = redacted;
  if (in.match) {
    auto filtered = filter_lines_with_context(redacted, *in.match,
                                              std::min<std::uint64_t>(in.context_lines, k_max_context_lines));
    filtered_text = std::move(filtered.text);
    total_matched = filtered.total_matched;
    body = filtered_text;
  }
  // Keeps the tail, since the newest output is at the end; k_scrollback_cap then applies even if
  // max_bytes is larger.
  const std::string_view kept = last_bytes(body, in.max_bytes);
  const std::string capped = cap_output(kept, k_scrollback_cap);

  const auto records = sessions_->list();
  auto record = std::find_if(records.begin(), records.end(),
                             [&](const OpenSessionEntry& e) { return e.listed_id && *e.listed_id == in.session_id; });
  // The listed alias takes precedence; the raw session id is tried only when no alias matches. If
  // neither does, the output is wrapped under the requested id without a device.
  if (record == records.end()) {
    record = std::find_if(records.begin(), records.end(),
                          [&](const OpenSessionEntry& e) { return e.session_id == in.session_id; });
  }
  std::string wrapped = record == records.end() ? wrap_session_output(in.session_id, std::nullopt, {}, capped)
                                                : wrap_session_output(record->listed_id.value_or(record->session_id),
                                                                      record->device_id, {}, capped);

  // Set when anything was left out. With max_bytes = 20000 and 18000 bytes of body, the first test
  // holds, as 18000 exceeds 16384; a match that dropped lines is caught by the last.
  const bool truncated = kept.size() > k_scrollback_cap || read->at_cap || body.size() > in.max_bytes ||
                         (in.match && filtered_text.size() < redacted.size());
  return ReadScrollbackResult{std::move(wrapped), truncated, total_matched};
}

DispatchOutcome DispatcherImpl::query_capture(const QueryCaptureInput& in) {
  if (!captures_) return std::unexpected(error(ToolError::Kind::not_implemented, "query_capture"));
  auto answer = captures_->query(in.capture_id, in.query);
  if (!answer) return std::unexpected(error(ToolError::Kind::invalid_arguments, std::move(answer.error())));
  const std::string redacted = redactor_->redact(answer->text);
  const std::string id = sanitize_attribute_value(in.capture_id.value_or("open"));
  // Neutralising follows the cap, and the real closing tag is added last, so captured text
  // containing "</capture>" cannot end the envelope early.
  std::string text = "<capture id=\"" + id + "\">\n" +
                     neutralise_closing_tag(cap_output(redacted, k_capture_cap), "capture") + "\n</capture>";
  return QueryCaptureResult{std::move(text), answer->total_matched,
                            answer->truncated || redacted.size() > k_capture_cap};
}

}  // namespace velmora::agent
