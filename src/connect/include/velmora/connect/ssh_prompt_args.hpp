#pragma once

// The argument records with which the page answers the SSH connection's
// questions; each is the value under the key `args`. The readers check shape
// and types only: whether a question is pending is for the receiving command.

#include <cstdint>
#include <string>
#include <tuple>
#include <vector>

#include "velmora/json/fields.hpp"

namespace velmora::connect {

// Answers "host-key:confirm": trust the presented key or refuse it.
struct VerifyHostKeyArgs {
  std::string host;
  std::uint16_t port = 0;
  bool trust = false;

  static constexpr json::RecordInfo record{.name = "VerifyHostKeyArgs"};
  static constexpr auto fields() {
    return std::tuple{json::required("host", &VerifyHostKeyArgs::host), json::required("port", &VerifyHostKeyArgs::port),
                      json::required("trust", &VerifyHostKeyArgs::trust)};
  }
};

// Answers "auth:kbi:request", in the prompts' order.
struct SubmitKbiAnswersArgs {
  std::string host;
  std::uint16_t port = 0;
  std::vector<std::string> answers;

  static constexpr json::RecordInfo record{.name = "SubmitKbiAnswersArgs"};
  static constexpr auto fields() {
    return std::tuple{json::required("host", &SubmitKbiAnswersArgs::host),
                      json::required("port", &SubmitKbiAnswersArgs::port),
                      json::required("answers", &SubmitKbiAnswersArgs::answers)};
  }
};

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
  bool remember = false;

  static constexpr json::RecordInfo record{.name = "WeakCryptoDecisionArgs"};
  static constexpr auto fields() {
    return std::tuple{json::required("host", &WeakCryptoDecisionArgs::host),
                      json::required("port", &WeakCryptoDecisionArgs::port),
                      json::required("accept", &WeakCryptoDecisionArgs::accept),
                      json::required("remember", &WeakCryptoDecisionArgs::remember)};
  }
};

}  // namespace velmora::connect
