/*
 * Describes the page's answers as plain structs whose `fields()`, `record` and `union_info` tell
 * the JSON layer which keys to read into which members. The verdict is nested inside the command
 * response, while the answer to a question is a flat record. Both answers carry a `request_id`
 * naming the request they belong to.
 */
#pragma once

// The argument records with which the page answers the agent's questions and
// proposals; each is the value under the key `args`. The user's verdict on a
// proposed command or API call is a tagged union with the tag key "kind".

#include <string>
#include <tuple>
#include <variant>

#include <nlohmann/json.hpp>

#include "velmora/core/error.hpp"
#include "velmora/json/fields.hpp"

namespace velmora::commands {

// The tag picks the alternative: {"kind":"always_allow_regex","regex":"^show"} holds an
// `AlwaysAllowRegex` with that pattern, while {"kind":"deny"} needs no other key.
struct ProposeVerdictWire {
  struct Approve {
    static constexpr json::RecordInfo record{.name = "Approve"};
    static constexpr auto fields() { return std::tuple{}; }
    friend bool operator==(const Approve&, const Approve&) = default;
  };
  struct Deny {
    static constexpr json::RecordInfo record{.name = "Deny"};
    static constexpr auto fields() { return std::tuple{}; }
    friend bool operator==(const Deny&, const Deny&) = default;
  };
  struct AlwaysAllowRegex {
    std::string regex;
    static constexpr json::RecordInfo record{.name = "AlwaysAllowRegex"};
    static constexpr auto fields() { return std::tuple{json::required("regex", &AlwaysAllowRegex::regex)}; }
    friend bool operator==(const AlwaysAllowRegex&, const AlwaysAllowRegex&) = default;
  };
  // A default-built variant holds its first alternative, here `Approve`, so code that builds a
  // verdict must assign the real one before it is read.
  std::variant<Approve, Deny, AlwaysAllowRegex> value;

  static constexpr json::UnionInfo union_info{.name = "ProposeVerdictWire", .tag = "kind"};
  static constexpr auto alternatives() {
    return std::tuple{json::held<Approve>("approve"), json::held<Deny>("deny"),
                      json::held<AlwaysAllowRegex>("always_allow_regex")};
  }
  static Result<ProposeVerdictWire> read_json(const nlohmann::json& v);
  friend bool operator==(const ProposeVerdictWire&, const ProposeVerdictWire&) = default;
};

// Both keys are declared required, so an empty answer is still sent as a key with an empty text.
struct AskUserResponseArgs {
  std::string request_id;
  std::string answer;

  static constexpr json::RecordInfo record{.name = "AskUserResponseArgs"};
  static constexpr auto fields() {
    return std::tuple{json::required("request_id", &AskUserResponseArgs::request_id),
                      json::required("answer", &AskUserResponseArgs::answer)};
  }
};

// The tag sits inside the verdict object, not beside the id:
// {"request_id":"r1","verdict":{"kind":"deny"}}.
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
