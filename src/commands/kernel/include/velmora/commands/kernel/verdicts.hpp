/*
 * Each union wraps a std::variant of small records and describes itself to the JSON layer through
 * constexpr tables: union_info gives the tag key, alternatives() ties each variant type to its tag
 * text, and a record's fields() lists its members. The read_json functions turn a JSON value into
 * the union or an error. Equality is defaulted at both levels, so two values are equal when they
 * hold the same alternative with equal fields.
 */
#pragma once

// The two tagged unions that only travel inside command arguments, both with
// the tag key "kind": how an exported session file is protected, and the user's
// verdict on a command or API call that the agent proposed.

#include <string>
#include <string_view>
#include <tuple>
#include <variant>

#include <nlohmann/json.hpp>

#include "velmora/core/error.hpp"
#include "velmora/json/fields.hpp"

namespace velmora::commands {

struct ExportEncryption {
  struct None {
    static constexpr json::RecordInfo record{.name = "None"};
    static constexpr auto fields() { return std::tuple{}; }
    friend bool operator==(const None&, const None&) = default;
  };
  struct AgePassphrase {
    std::string passphrase;
    static constexpr json::RecordInfo record{.name = "AgePassphrase"};
    static constexpr auto fields() {
      // The passphrase is marked with secret_value(), unlike the plain regex field further down;
      // keep the mark when this entry changes.
      return std::tuple{json::required("passphrase", &AgePassphrase::passphrase).secret_value()};
    }
    friend bool operator==(const AgePassphrase&, const AgePassphrase&) = default;
  };
  // None stands first, so a default-constructed value means no encryption. Reordering the types
  // would change that default.
  std::variant<None, AgePassphrase> value;

  static constexpr json::UnionInfo union_info{.name = "ExportEncryption", .tag = "kind"};
  static constexpr auto alternatives() {
    // These texts are the values expected under "kind"; renaming one changes which JSON is
    // accepted.
    return std::tuple{json::held<None>("none"), json::held<AgePassphrase>("age_passphrase")};
  }
  static Result<ExportEncryption> read_json(const nlohmann::json& v);
  friend bool operator==(const ExportEncryption&, const ExportEncryption&) = default;
};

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
  // The only verdict that carries data. The pattern is held as plain text, so the type by itself
  // does not prove that it compiles.
  struct AlwaysAllowRegex {
    std::string regex;
    static constexpr json::RecordInfo record{.name = "AlwaysAllowRegex"};
    static constexpr auto fields() { return std::tuple{json::required("regex", &AlwaysAllowRegex::regex)}; }
    friend bool operator==(const AlwaysAllowRegex&, const AlwaysAllowRegex&) = default;
  };
  // A default-constructed verdict holds Approve, the first type, so code that builds one by hand
  // has to set the alternative.
  std::variant<Approve, Deny, AlwaysAllowRegex> value;

  static constexpr json::UnionInfo union_info{.name = "ProposeVerdictWire", .tag = "kind"};
  static constexpr auto alternatives() {
    return std::tuple{json::held<Approve>("approve"), json::held<Deny>("deny"),
                      json::held<AlwaysAllowRegex>("always_allow_regex")};
  }
  static Result<ProposeVerdictWire> read_json(const nlohmann::json& v);
  friend bool operator==(const ProposeVerdictWire&, const ProposeVerdictWire&) = default;
};

}  // namespace velmora::commands
