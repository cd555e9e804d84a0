#pragma once

// config.toml as its readers and writers hold it: one table of TOML values
// whose keys are kept in ascending byte order at every level. Writers change
// this tree and write the whole of it back; comments and the earlier layout
// are not kept.

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "velmora/core/error.hpp"
#include "velmora/toml/number.hpp"

namespace velmora::toml {
class Value;
}

namespace velmora::config {

class ConfigValue;
using ConfigTable = std::map<std::string, ConfigValue, std::less<>>;
using ConfigArray = std::vector<ConfigValue>;

class ConfigValue {
 public:
  enum class Kind { string, integer, floating, boolean, datetime, array, table };

  ConfigValue() : data_(ConfigTable{}) {}
  ConfigValue(ConfigTable table) : data_(std::move(table)) {}
  ConfigValue(ConfigArray items) : data_(std::move(items)) {}

  static ConfigValue string(std::string text);
  static ConfigValue boolean(bool value);
  static ConfigValue integer(std::int64_t value);
  // A value read from a file: the literal as the TOML reader accepted it.
  static ConfigValue integer_literal(std::string literal);
  static ConfigValue float_literal(std::string literal);
  static ConfigValue datetime_literal(std::string literal);

  Kind kind() const;

  const std::string* as_string() const;
  std::optional<bool> as_bool() const;
  // The integer's value; nothing for other kinds.
  std::optional<toml::Integer> as_integer() const;
  const ConfigArray* as_array() const;
  const ConfigTable* as_table() const;
  ConfigTable* as_table();

  // The TOML text of a value written inline (arrays on one line, tables as
  // inline tables).
  std::string inline_text() const;

  friend bool operator==(const ConfigValue&, const ConfigValue&) = default;

 private:
  struct Literal {
    Kind kind;
    std::string text;
    friend bool operator==(const Literal&, const Literal&) = default;
  };
  struct Text {
    std::string text;
    friend bool operator==(const Text&, const Text&) = default;
  };

  explicit ConfigValue(Text text) : data_(std::move(text)) {}
  explicit ConfigValue(bool value) : data_(value) {}
  explicit ConfigValue(Literal literal) : data_(std::move(literal)) {}

  std::variant<Text, bool, Literal, ConfigArray, ConfigTable> data_;
};

// The tree of a parsed document.
ConfigTable to_config_table(const toml::Value& root);

// Parses the text of config.toml. The error is the parser's message in its
// text form (line, column and the offending line).
Result<ConfigTable> parse_config_text(std::string_view text);

// The whole table as TOML text: at every level the plain keys first, then the
// sub-tables under their own [header] lines and arrays of tables as [[name]]
// blocks, everything in ascending byte order of the keys.
std::string write_config_text(const ConfigTable& root);

}  // namespace velmora::config
