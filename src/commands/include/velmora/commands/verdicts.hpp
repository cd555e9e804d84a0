#pragma once

// The two tagged records that only travel inside command arguments, both with
// the tag key "kind": how an exported session file is protected, and the user's
// verdict on a command or API call that the agent proposed.

#include <string>
#include <string_view>
#include <variant>

#include <nlohmann/json.hpp>

#include "velmora/core/error.hpp"

namespace velmora::commands {

struct ExportEncryption {
  struct None {
    friend bool operator==(const None&, const None&) = default;
  };
  struct AgePassphrase {
    std::string passphrase;
    friend bool operator==(const AgePassphrase&, const AgePassphrase&) = default;
  };
  std::variant<None, AgePassphrase> value;

  static constexpr std::string_view json_name = "ExportEncryption";
  static Result<ExportEncryption> read_json(const nlohmann::json& v);
  friend bool operator==(const ExportEncryption&, const ExportEncryption&) = default;
};

struct ProposeVerdictWire {
  struct Approve {
    friend bool operator==(const Approve&, const Approve&) = default;
  };
  struct Deny {
    friend bool operator==(const Deny&, const Deny&) = default;
  };
  struct AlwaysAllowRegex {
    std::string regex;
    friend bool operator==(const AlwaysAllowRegex&, const AlwaysAllowRegex&) = default;
  };
  std::variant<Approve, Deny, AlwaysAllowRegex> value;

  static constexpr std::string_view json_name = "ProposeVerdictWire";
  static Result<ProposeVerdictWire> read_json(const nlohmann::json& v);
  friend bool operator==(const ProposeVerdictWire&, const ProposeVerdictWire&) = default;
};

}  // namespace velmora::commands
