/*
 * Routes an agent's tool calls and puts a gate in front of those that reach a device or a
 * controller. Commands pass a policy check, then a user approval or a stored rule, before the
 * runner sends them; API calls pass a path check and then approval or the auto-approve switch.
 * Replies are redacted, then shortened, before they go back. Questions go to the user, and the
 * remaining calls go to the read-only dispatcher. Refusals are ordinary results with a false flag
 * and a text for the agent, while errors are kept for lookups, approvals or runs that fail. The
 * order of these steps is what makes the gate hold.
 */
#include "velmora/chat/gated_dispatcher.hpp"

#include <algorithm>
#include <utility>
#include <vector>

#include "velmora/agent/text.hpp"
#include "velmora/core/log.hpp"
#include "velmora/policy/check.hpp"

namespace velmora::chat {
namespace {

namespace asio = boost::asio;
using agent::DispatchOutcome;
using agent::ToolError;

constexpr const char* k_log_target = "velmora_app_lib::agent_dispatch";
constexpr std::size_t k_command_output_cap = 16384;
constexpr std::size_t k_api_reply_cap = 32768;
constexpr std::string_view k_user_denied = "user denied execution";

// Covers Unicode spaces as well as the ASCII ones, so a line holding just a no-break space (0xa0)
// or an ideographic space (0x3000) counts as blank.
bool is_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0d) || c == 0x20 || c == 0x85 || c == 0xa0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200a) || c == 0x2028 || c == 0x2029 || c == 0x202f || c == 0x205f || c == 0x3000;
}

// The code point that ends `text` and its length in bytes; a stray byte counts as itself.
std::pair<char32_t, std::size_t> last_code_point(std::string_view text) {
  // The text must not be empty, or this subtraction wraps around. The loop below steps back over
  // at most three continuation bytes to find the lead byte.
  std::size_t start = text.size() - 1;
  while (start > 0 && text.size() - start < 4 && (static_cast<unsigned char>(text[start]) & 0xc0) == 0x80) --start;
  const auto lead = static_cast<unsigned char>(text[start]);
  const std::size_t len = text.size() - start;
  char32_t c = 0;
  if (lead < 0x80 && len == 1) {
    c = lead;
  } else if ((lead & 0xe0) == 0xc0 && len == 2) {
    c = lead & 0x1f;
  } else if ((lead & 0xf0) == 0xe0 && len == 3) {
    c = lead & 0x0f;
  } else if ((lead & 0xf8) == 0xf0 && len == 4) {
    c = lead & 0x07;
  } else {
    // Bytes that do not form a sequence of the right length yield U+FFFD, which is not a space, so
    // trimming stops there.
    return {0xfffd, 1};
  }
  // Each continuation byte adds six bits: E3 80 80 starts as 3, becomes 0xC0, then 0x3000.
  for (std::size_t i = start + 1; i < text.size(); ++i) c = (c << 6) | (static_cast<unsigned char>(text[i]) & 0x3f);
  return {c, len};
}

// The result is a view into the caller's text, as with trim_start, so it must not outlive that
// text.
std::string_view trim_end(std::string_view text) {
  while (!text.empty()) {
    const auto [c, len] = last_code_point(text);
    if (!is_space(c)) break;
    text.remove_suffix(len);
  }
  return text;
}

std::string_view trim_start(std::string_view text) {
  while (!text.empty()) {
    const auto lead = static_cast<unsigned char>(text[0]);
    // The lead byte gives the expected length, cut to what is left of the text.
    std::size_t len = lead < 0x80 ? 1 : (lead & 0xe0) == 0xc0 ? 2 : (lead & 0xf0) == 0xe0 ? 3 : 4;
    len = std::min(len, text.size());
    const auto [c, got] = last_code_point(text.substr(0, len));
    // A mismatch means the lead byte promised more than the bytes deliver: C2 followed by 'a'
    // decodes as 'a' with length 1, not 2, and trimming stops.
    if (got != len || !is_space(c)) break;
    text.remove_prefix(len);
  }
  return text;
}

// Tells whether policy sets a lower limit that standing approvals can rest on. Unrestricted
// decisions and the custom and unifi vendors have none, so their commands are put to the user each
// time.
bool has_floor(const policy::PolicyDecision& decision, const inventory::DeviceVendor& vendor) {
  using Kind = inventory::DeviceVendor::Kind;
  return decision.verdict != policy::PolicyDecision::Verdict::unrestricted && vendor.kind() != Kind::custom &&
         vendor.kind() != Kind::unifi;
}

// The false flag marks a call that was not carried out; the agent still gets a normal result with
// the reason as text.
agent::ProposeCommandResult refused_command(std::string text) { return {std::move(text), false}; }
agent::ProposeApiCallResult refused_call(std::string text) { return {std::move(text), false}; }

}  // namespace

// Looks at the last line that is not blank, reading from the bottom. For "show ver\r\nrouter1# \n"
// the empty tail is skipped, "router1# " is trimmed to "router1#", and the '#' gives true.
bool ends_with_prompt(std::string_view text) {
  while (!text.empty()) {
    const auto cut = text.rfind('\n');
    std::string_view line = cut == std::string_view::npos ? text : text.substr(cut + 1);
    text = cut == std::string_view::npos ? std::string_view() : text.substr(0, cut);
    if (!text.empty() && text.back() == '\r') text.remove_suffix(1);
    if (trim_start(trim_end(line)).empty()) continue;
    line = trim_end(line);
    // A line of more than 120 bytes is taken as output, even if it ends in a prompt character.
    if (line.size() > 120) return false;
    const char last = line.back();
    return last == '#' || last == '$' || last == '%' || last == '>';
  }
  return false;
}

// Builds one session view and shares it between the read-only dispatcher, the command runner and
// the API caller, so they work within the same scope. Aliases, redactor and view are copied where
// first needed and moved only at their last use; moving them earlier would hand a null pointer to
// a later step.
GateParts make_gate_parts(GateSources s) {
  GateParts parts;
  parts.chat_id = std::move(s.chat_id);
  auto view = std::make_shared<ScopedSessionView>(std::move(s.open_sessions), std::move(s.scope), s.aliases);
  parts.read_only = std::make_shared<agent::DispatcherImpl>(view, s.redactor);
  if (s.captures) parts.read_only->with_captures(std::move(s.captures));
  parts.policies = std::move(s.policies);
  parts.redactor = std::move(s.redactor);
  parts.approvals = std::make_shared<EventApprovalRequester>(std::move(s.approval_state), std::move(s.events));
  parts.runner = std::make_shared<ScopedCommandRunner>(std::move(s.runner), view);
  // With no API caller given, NoApiSessions takes its place, so parts.api is not null.
  std::shared_ptr<AgentApiCaller> api = s.api ? std::move(s.api) : std::make_shared<NoApiSessions>();
  parts.api = std::make_shared<ScopedApiCaller>(std::move(api), view);
  parts.always_allow = std::move(s.always_allow);
  parts.auto_approve_gets = std::move(s.auto_approve_gets);
  parts.aliases = std::move(s.aliases);
  parts.sessions = std::move(view);
  return parts;
}

GatedToolDispatcher::GatedToolDispatcher(GateParts parts) : parts_(std::move(parts)) {}

// Each proposal or question is moved out of the call into its own handler; a call of another type
// is still whole when it reaches the read-only dispatcher.
asio::awaitable<DispatchOutcome> GatedToolDispatcher::dispatch(agent::ToolCall call) {
  if (auto* in = std::get_if<agent::ProposeCommandInput>(&call)) {
    auto out = co_await propose_command(std::move(*in));
    co_return out;
  }
  if (auto* in = std::get_if<agent::ProposeApiCallInput>(&call)) {
    auto out = co_await propose_api_call(std::move(*in));
    co_return out;
  }
  if (auto* in = std::get_if<agent::AskUserInput>(&call)) {
    auto out = co_await ask_user(std::move(*in));
    co_return out;
  }
  auto out = co_await parts_.read_only->dispatch(std::move(call));
  co_return out;
}

asio::awaitable<DispatchOutcome> GatedToolDispatcher::ask_user(agent::AskUserInput in) {
  auto answer = co_await parts_.approvals->ask_user_question(parts_.chat_id, std::move(in.question));
  if (!answer) co_return std::unexpected(std::move(answer.error()));
  co_return agent::AskUserResult{std::move(*answer)};
}

// Steps run in a fixed order: resolve the id, find the vendor, check policy, get approval, send,
// redact, shorten, wrap. Messages about a missing session quote the id the agent used, not the
// resolved one.
asio::awaitable<DispatchOutcome> GatedToolDispatcher::propose_command(agent::ProposeCommandInput in) {
  const std::string session_id = parts_.aliases->resolve(in.session_id);
  auto vendor = co_await parts_.runner->session_vendor(session_id);
  if (!vendor) co_return refused_command("session not found: " + in.session_id);

  // Policy comes before approval, so the user is not asked about a command that will be refused
  // anyway.
  const auto decision = policy::check_command(*parts_.policies, *vendor, in.command);
  if (decision.denied()) {
    co_return refused_command("Velmora's policy gate denied this command — the device never received it. " +
                              decision.text + ". See Policies §" + std::string(inventory::device_vendor_text(*vendor)) +
                              " in your instructions for what this vendor allows.");
  }
  const bool unrestricted = decision.verdict == policy::PolicyDecision::Verdict::unrestricted;
  const std::string gate_decision = unrestricted ? "unrestricted: " + decision.text : std::string("allow");
  const bool floor = has_floor(decision, *vendor);

  // Approval is skipped only when the vendor has a floor and a stored rule for this chat and
  // session matches. Without a floor the rules are not even consulted.
  if (!(floor && parts_.always_allow->is_allowed(parts_.chat_id, session_id, in.command))) {
    auto verdict = co_await parts_.approvals->request_command_approval(parts_.chat_id, gate_decision, session_id,
                                                                       in.command, floor);
    if (!verdict) co_return std::unexpected(std::move(verdict.error()));
    switch (verdict->kind) {
      case ApprovalVerdict::Kind::deny: co_return refused_command(std::string(k_user_denied));
      case ApprovalVerdict::Kind::always_allow:
        // A rule is stored only with a floor and only if the verdict carries one. In both branches
        // this command still runs, because the user approved it.
        if (floor && verdict->rule) {
          parts_.always_allow->add(parts_.chat_id, session_id, *verdict->rule);
        } else {
          VLOG_WARN(k_log_target,
                    "ignoring AlwaysAllowRegex on a no-floor vendor — frontend should not have offered the option "
                    "session={} unrestricted={} custom_vendor={}",
                    session_id, unrestricted, vendor->kind() == inventory::DeviceVendor::Kind::custom);
        }
        break;
      case ApprovalVerdict::Kind::approve: break;
    }
  }

  auto captured = co_await parts_.runner->send_and_capture(session_id, in.command, k_capture_timeout, k_capture_silence);
  if (!captured) {
    if (captured.error().kind == ToolError::Kind::session_not_found) {
      // The error is rebuilt with the agent's own id, since the one from the runner may hold the
      // resolved id.
      co_return std::unexpected(ToolError{ToolError::Kind::session_not_found, in.session_id});
    }
    co_return std::unexpected(std::move(captured.error()));
  }
  // Here output holds the reason the command was not sent, so it is returned as a refusal and is
  // not recorded as an agent command.
  if (captured->end == CaptureEnd::not_sent) co_return refused_command(std::move(captured->output));
  parts_.aliases->record_agent_command(session_id);

  // Redact before shortening: a cut through the middle of a secret could leave a piece the
  // redactor no longer recognises.
  const std::string redacted = parts_.redactor->redact_all(captured->output);
  const std::string capped = agent::cap_output(redacted, k_command_output_cap);

  std::optional<std::string> listed_label;
  std::optional<std::string> device;
  for (auto& entry : parts_.sessions->list()) {
    if (entry.session_id != session_id) continue;
    listed_label = std::move(entry.listed_id);
    if (!entry.device_id.empty()) device = std::move(entry.device_id);
    break;
  }
  // The label comes from the session list if the session is there, then from the aliases, and last
  // from the raw id.
  const std::string id_text = listed_label ? *listed_label
                                           : parts_.aliases->session_label(session_id).value_or(session_id);

  std::vector<std::pair<std::string, std::string>> attributes;
  switch (captured->end) {
    case CaptureEnd::silence:
      // A quiet ending with a prompt in view is taken as complete and gets no attribute. Without a
      // prompt the agent is told that only silence ended the capture.
      if (!ends_with_prompt(capped)) attributes.emplace_back("capture", "silence");
      break;
    case CaptureEnd::timeout: attributes.emplace_back("capture", "timeout"); break;
    case CaptureEnd::closed: attributes.emplace_back("capture", "session-closed"); break;
    // Already returned above; the case is here to keep the switch complete.
    case CaptureEnd::not_sent: break;
  }
  // A view into device, which has to stay alive until the wrapped text is built.
  const auto device_view = device ? std::optional<std::string_view>(*device) : std::nullopt;
  co_return agent::ProposeCommandResult{agent::wrap_session_output(id_text, device_view, attributes, capped), true};
}

asio::awaitable<DispatchOutcome> GatedToolDispatcher::propose_api_call(agent::ProposeApiCallInput in) {
  const std::string session_id = parts_.aliases->resolve(in.session_id);
  // The path is judged before the user is asked, and both refusals return before any request is
  // made.
  const auto check = co_await parts_.api->check_api_path(session_id, in.path);
  switch (check.kind) {
    case ApiPathCheck::Kind::unresolved: co_return refused_call("session not found: " + in.session_id);
    case ApiPathCheck::Kind::outside:
      co_return refused_call("Velmora's policy gate denied this request — the controller never received it. " +
                             check.reason);
    case ApiPathCheck::Kind::inside: break;
  }
  // Read afresh for each call, so a change to the switch affects the next request. A null pointer
  // counts as off.
  const bool auto_approve = parts_.auto_approve_gets && parts_.auto_approve_gets->load();
  if (!auto_approve) {
    auto verdict = co_await parts_.approvals->request_api_approval(parts_.chat_id, session_id, in.path, "allow (GET)");
    if (!verdict) co_return std::unexpected(std::move(verdict.error()));
    // Any verdict other than deny lets this one call through; no rule is stored for API calls.
    if (verdict->kind == ApprovalVerdict::Kind::deny) co_return refused_call(std::string(k_user_denied));
  }
  auto reply = co_await parts_.api->run_agent_api_call(session_id, in.path);
  if (!reply) {
    if (reply.error().kind == ToolError::Kind::session_not_found) {
      co_return std::unexpected(ToolError{ToolError::Kind::session_not_found, in.session_id});
    }
    co_return std::unexpected(std::move(reply.error()));
  }
  parts_.aliases->record_agent_command(session_id);
  // As with commands, redaction sees the full reply before it is shaped to the cap.
  const std::string redacted = parts_.redactor->redact_api_text(*reply);
  co_return agent::ProposeApiCallResult{agent::shape_api_response(redacted, k_api_reply_cap), true};
}

}  // namespace velmora::chat
