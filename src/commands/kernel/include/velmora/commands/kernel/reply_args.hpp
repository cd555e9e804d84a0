/*
 * Gives each plain struct a record name and a fields() tuple that ties JSON keys to member
 * pointers, from which the json templates read it. A new member stays unknown to the reader until
 * fields() lists it. Required keys have to be present, while a defaulted key may be missing and
 * leaves the member at its initial value. The host-key, kbi and weak-crypto answers name their
 * question by host and port; the other records carry a session or request id.
 */
#pragma once

// The argument records with which the page answers the backend's questions
// and starts session logs and exports; each is the value under the key
// `args`. The readers check shape and types only: whether a question is
// pending or a session exists is for the receiving command.

#include <cstdint>
#include <filesystem>
#include <string>
#include <tuple>
#include <vector>

#include "velmora/commands/kernel/verdicts.hpp"
#include "velmora/json/fields.hpp"

namespace velmora::commands {

// Answers "host-key:confirm": trust the presented key or refuse it.
struct VerifyHostKeyArgs {
  std::string host;
  // Sixteen unsigned bits cover 0 to 65535, the whole port range. The 0 is just a starting value,
  // as the key is required.
  std::uint16_t port = 0;
  // Starts as a refusal, and the key is required, so the page has to state its decision either
  // way.
  bool trust = false;

  static constexpr json::RecordInfo record{.name = "VerifyHostKeyArgs"};
  static constexpr auto fields() {
    // The keys are literals, separate from the member names: renaming a member leaves the page's
    // JSON as it is, while changing a literal breaks pages that send the old key.
    return std::tuple{json::required("host", &VerifyHostKeyArgs::host), json::required("port", &VerifyHostKeyArgs::port),
                      json::required("trust", &VerifyHostKeyArgs::trust)};
  }
};

// Answers "auth:kbi:request", in the prompts' order.
struct SubmitKbiAnswersArgs {
  std::string host;
  std::uint16_t port = 0;
  // Position is the only link to the prompts. If the second of three is left blank, the page has
  // to send an empty string in its place, not two answers.
  std::vector<std::string> answers;

  static constexpr json::RecordInfo record{.name = "SubmitKbiAnswersArgs"};
  static constexpr auto fields() {
    return std::tuple{json::required("host", &SubmitKbiAnswersArgs::host),
                      json::required("port", &SubmitKbiAnswersArgs::port),
                      json::required("answers", &SubmitKbiAnswersArgs::answers)};
  }
};

// Names the abandoned question by the same host and port keys as SubmitKbiAnswersArgs, without
// answers.
struct CancelKbiArgs {
  std::string host;
  std::uint16_t port = 0;

  static constexpr json::RecordInfo record{.name = "CancelKbiArgs"};
  static constexpr auto fields() {
    return std::tuple{json::required("host", &CancelKbiArgs::host), json::required("port", &CancelKbiArgs::port)};
  }
};

// Answers "weak-crypto:confirm"; `remember` also stores the allowance.
struct WeakCryptoDecisionArgs {
  std::string host;
  std::uint16_t port = 0;
  bool accept = false;
  // Independent of accept: true with false allows this one connection. The shape also admits false
  // with true, so the receiver cannot take remember alone as consent.
  bool remember = false;

  static constexpr json::RecordInfo record{.name = "WeakCryptoDecisionArgs"};
  static constexpr auto fields() {
    return std::tuple{json::required("host", &WeakCryptoDecisionArgs::host),
                      json::required("port", &WeakCryptoDecisionArgs::port),
                      json::required("accept", &WeakCryptoDecisionArgs::accept),
                      json::required("remember", &WeakCryptoDecisionArgs::remember)};
  }
};

struct StartLogArgs {
  std::string session_id;
  std::filesystem::path destination;
  // Stays true when the key is missing, since fields() lists it as defaulted; a log without
  // timestamps needs an explicit false.
  bool timestamped = true;

  static constexpr json::RecordInfo record{.name = "StartLogArgs"};
  static constexpr auto fields() {
    return std::tuple{json::required("session_id", &StartLogArgs::session_id),
                      json::required("destination", &StartLogArgs::destination),
                      json::defaulted("timestamped", &StartLogArgs::timestamped)};
  }
};

struct ExportSessionArgs {
  std::string session_id;
  std::filesystem::path destination;
  ExportEncryption encryption;  // none when absent

  static constexpr json::RecordInfo record{.name = "ExportSessionArgs"};
  static constexpr auto fields() {
    // A request with just session_id and destination is well formed, as encryption is the one key
    // that may be missing.
    return std::tuple{json::required("session_id", &ExportSessionArgs::session_id),
                      json::required("destination", &ExportSessionArgs::destination),
                      json::defaulted("encryption", &ExportSessionArgs::encryption)};
  }
};

// The answer is free text tied to its question by request_id; leaving the key out is an error, not
// an empty answer.
struct AskUserResponseArgs {
  std::string request_id;
  std::string answer;

  static constexpr json::RecordInfo record{.name = "AskUserResponseArgs"};
  static constexpr auto fields() {
    return std::tuple{json::required("request_id", &AskUserResponseArgs::request_id),
                      json::required("answer", &AskUserResponseArgs::answer)};
  }
};

// The verdict is required and has no default, so a reply without one is rejected instead of being
// read as some decision.
struct ProposeCommandResponse {
  std::string request_id;
  ProposeVerdictWire verdict;

  static constexpr json::RecordInfo record{.name = "ProposeCommandResponse"};
  static constexpr auto fields() {
    return std::tuple{json::required("request_id", &ProposeCommandResponse::request_id),
                      json::required("verdict", &ProposeCommandResponse::verdict)};
  }
};

}  // namespace velmora::commands
