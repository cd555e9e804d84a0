/*
 * Builds the request shown for a proposed command and derives the unrestricted flag and warning
 * from the gate decision's prefix.
 */
#include "velmora/chat/approval_records.hpp"

namespace velmora::chat {

namespace {
constexpr std::string_view k_unrestricted_prefix = "unrestricted: ";
}

ProposeCommandRequest ProposeCommandRequest::make(std::string request_id, std::string chat_id, std::string session_id,
                                                  std::string command, std::string gate_decision,
                                                  bool allow_auto_approve) {
  ProposeCommandRequest r;
  r.request_id = std::move(request_id);
  r.chat_id = std::move(chat_id);
  r.session_id = std::move(session_id);
  r.command = std::move(command);
  // "unrestricted: no policy" sets the flag and gives the warning "no policy", while gate_decision
  // keeps the full text. This must run before gate_decision is moved away.
  if (gate_decision.starts_with(k_unrestricted_prefix)) {
    r.unrestricted = true;
    r.warning = gate_decision.substr(k_unrestricted_prefix.size());
  }
  r.gate_decision = std::move(gate_decision);
  r.allow_auto_approve = allow_auto_approve;
  return r;
}

}  // namespace velmora::chat
