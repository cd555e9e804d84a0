/*
 * Each struct pairs its members with a constexpr table of JSON keys and member pointers, so
 * reading and describing a record both follow from the table. ExportSessionArgs nests the
 * ExportEncryption union, whose alternative is chosen by the tag text. A new member is part of the
 * JSON form only once it also stands in its struct's fields().
 */
#pragma once

// The argument records with which the page starts session logs and exports;
// each is the value under the key `args`. How an exported session file is
// protected is a tagged union with the tag key "kind".

#include <filesystem>
#include <string>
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
      return std::tuple{json::required("passphrase", &AgePassphrase::passphrase).secret_value()};
    }
    friend bool operator==(const AgePassphrase&, const AgePassphrase&) = default;
  };
  // None stands first so that a default-constructed value holds it; ExportSessionArgs relies on
  // this when the key `encryption` is absent.
  std::variant<None, AgePassphrase> value;

  static constexpr json::UnionInfo union_info{.name = "ExportEncryption", .tag = "kind"};
  static constexpr auto alternatives() {
    // These texts are the values of the tag: {"kind": "none"} gives None, and {"kind":
    // "age_passphrase", "passphrase": "..."} gives AgePassphrase.
    return std::tuple{json::held<None>("none"), json::held<AgePassphrase>("age_passphrase")};
  }
  static Result<ExportEncryption> read_json(const nlohmann::json& v);
  friend bool operator==(const ExportEncryption&, const ExportEncryption&) = default;
};

struct StartLogArgs {
  std::string session_id;
  std::filesystem::path destination;
  // A request without this key gets a time-stamped log, because fields() declares it defaulted.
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
    return std::tuple{json::required("session_id", &ExportSessionArgs::session_id),
                      json::required("destination", &ExportSessionArgs::destination),
                      json::defaulted("encryption", &ExportSessionArgs::encryption)};
  }
};

}  // namespace velmora::commands
