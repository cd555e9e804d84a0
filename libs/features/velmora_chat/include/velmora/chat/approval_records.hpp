/*
 * Carries request data from the agent's side to the page as JSON. Each struct pairs plain members
 * with a compile-time description: `record` names the type, and `fields()` ties each JSON key to a
 * member pointer. The `request_id` links a request to its waiting entry in `ApprovalState`, so the
 * answer or the withdrawal must carry the same id.
 */
#pragma once

// The payloads of the agent's round trips with the user: a proposed device
// command, a proposed API GET, a question, and the withdrawal of a pending
// proposal. All are only ever written.

#include <optional>
#include <string>
#include <tuple>

#include "velmora/json/fields.hpp"

namespace velmora::chat {

// Answered with free text through `respond_ask_user`, not with a verdict. Withdrawing a pending
// question sends no cancel record; only proposals get one.
struct AskUserRequest {
  std::string request_id;
  std::string chat_id;
  std::string question;

  static constexpr json::RecordInfo record{.name = "AskUserRequest"};
  static constexpr auto fields() {
    // The key is spelled apart from the member, so renaming a member leaves the JSON unchanged,
    // while a new member stays out of it until it is listed here.
    return std::tuple{json::required("request_id", &AskUserRequest::request_id),
                      json::required("chat_id", &AskUserRequest::chat_id),
                      json::required("question", &AskUserRequest::question)};
  }
};

struct ProposeCommandRequest {
  std::string request_id;
  std::string chat_id;
  std::string session_id;
  std::string command;
  std::string gate_decision;
  // Goes with `warning`: a decision of "unrestricted: no policy" gives true here and "no policy"
  // there.
  bool unrestricted = false;
  std::optional<std::string> warning;  // left out when absent
  bool allow_auto_approve = false;

  // From the gate decision: "unrestricted: W" gives unrestricted with warning W.
  static ProposeCommandRequest make(std::string request_id, std::string chat_id, std::string session_id,
                                    std::string command, std::string gate_decision, bool allow_auto_approve);

  static constexpr json::RecordInfo record{.name = "ProposeCommandRequest"};
  static constexpr auto fields() {
    // A tuple, because the entries point to members of different types: strings, bools and an
    // optional.
    return std::tuple{json::required("request_id", &ProposeCommandRequest::request_id),
                      json::required("chat_id", &ProposeCommandRequest::chat_id),
                      json::required("session_id", &ProposeCommandRequest::session_id),
                      json::required("command", &ProposeCommandRequest::command),
                      json::required("gate_decision", &ProposeCommandRequest::gate_decision),
                      json::required("unrestricted", &ProposeCommandRequest::unrestricted),
                      json::optional("warning", &ProposeCommandRequest::warning).left_out_when_none(),
                      json::required("allow_auto_approve", &ProposeCommandRequest::allow_auto_approve)};
  }
};

// Waits in the same table as command proposals and gets the same kind of verdict.
struct ProposeApiCallRequest {
  std::string request_id;
  std::string chat_id;
  std::string session_id;
  std::string path;
  std::string gate_decision;

  static constexpr json::RecordInfo record{.name = "ProposeApiCallRequest"};
  static constexpr auto fields() {
    return std::tuple{json::required("request_id", &ProposeApiCallRequest::request_id),
                      json::required("chat_id", &ProposeApiCallRequest::chat_id),
                      json::required("session_id", &ProposeApiCallRequest::session_id),
                      json::required("path", &ProposeApiCallRequest::path),
                      json::required("gate_decision", &ProposeApiCallRequest::gate_decision)};
  }
};

// Covers withdrawn API calls as well as commands; it doesn't say which, so the receiver has to
// match on `request_id`.
struct ProposeCommandCancel {
  std::string request_id;
  std::string chat_id;

  static constexpr json::RecordInfo record{.name = "ProposeCommandCancel"};
  static constexpr auto fields() {
    return std::tuple{json::required("request_id", &ProposeCommandCancel::request_id),
                      json::required("chat_id", &ProposeCommandCancel::chat_id)};
  }
};

}  // namespace velmora::chat
