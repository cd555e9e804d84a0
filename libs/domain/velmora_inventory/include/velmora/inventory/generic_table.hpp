#pragma once

// A TOML document as plain values, without positions: what the configuration
// readers look sections and keys up in, and what the inventory store searches
// for secrets written inline.

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <variant>
#include <vector>

#include "velmora/inventory/toml_read.hpp"

namespace velmora::inventory {

// A datetime as written (offset or local date-time, local date, local time).
struct TomlDatetime {
  std::string text;
  friend bool operator==(const TomlDatetime&, const TomlDatetime&) = default;
};

struct TomlValue;
using TomlArray = std::vector<TomlValue>;
// Keys in ascending byte order.
using TomlTable = std::map<std::string, TomlValue, std::less<>>;

struct TomlValue {
  std::variant<std::string, std::int64_t, double, bool, TomlDatetime, TomlArray, TomlTable> value;
  friend bool operator==(const TomlValue&, const TomlValue&) = default;
};

// Every integer must fit a signed 64-bit integer: one from 2^63 to 2^64-1
// fails with "u64 value was too large"; the number conversions of
// toml_read.hpp apply.
TomlResult<TomlTable> read_generic_table(const toml::Value& root);

}  // namespace velmora::inventory
