#pragma once

// Records declared by a field table (velmora/json/fields.hpp), read from and
// written into the tables of config.toml.
//
// Reading takes a table (keys in any order; a key the table does not declare
// is skipped or refused as the record's `toml_unknown` says) or an array of
// exactly one value per field in table order. Texts:
//   "invalid type for `key`, expected <wanted>"     a value of the wrong kind
//   "invalid value for `key`, expected <wanted>"    a number out of range
//   "missing field `key`"                           first absent required field
//   "invalid length N, expected struct X with M elements"
//   "invalid type: expected struct X"               neither table nor array
//
// Writing assigns every field's key in `into` and keeps its other keys; a
// none, and a defaulted value equal to T{}'s unless marked written_always(),
// are left out (their keys removed).
//
// A member type M is read and written by ConfigCodec<M>:
//   static std::expected<M, ConfigFault> read(const ConfigValue&);
//   static ConfigValue write(const M&);
// Types other than the ones below specialise it beside their declaration.

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>

#include "velmora/config/config_table.hpp"
#include "velmora/core/error.hpp"
#include "velmora/inventory/toml_read.hpp"
#include "velmora/json/fields.hpp"
#include "velmora/json/messages.hpp"

namespace velmora::config {

// Why one value could not be read; the reader adds the key.
struct ConfigFault {
  enum class Kind : std::uint8_t { type, value, text } kind;
  std::string text;  // the wanted kind, or the whole message for `text`

  static std::unexpected<ConfigFault> wrong_type(std::string_view wanted) {
    return std::unexpected(ConfigFault{Kind::type, std::string(wanted)});
  }
  static std::unexpected<ConfigFault> out_of_range(std::string_view wanted) {
    return std::unexpected(ConfigFault{Kind::value, std::string(wanted)});
  }
  static std::unexpected<ConfigFault> message(std::string text) {
    return std::unexpected(ConfigFault{Kind::text, std::move(text)});
  }

  std::string message_for(std::string_view key) const {
    switch (kind) {
      case Kind::type: return "invalid type for `" + std::string(key) + "`, expected " + text;
      case Kind::value: return "invalid value for `" + std::string(key) + "`, expected " + text;
      case Kind::text: break;
    }
    return text;
  }
};

template <class M>
using ConfigRead = std::expected<M, ConfigFault>;

template <class M>
struct ConfigCodec;

template <>
struct ConfigCodec<std::string> {
  static ConfigRead<std::string> read(const ConfigValue& v) {
    if (const auto* text = value_as<std::string>(v)) return *text;
    return ConfigFault::wrong_type(json::expect::string);
  }
  static ConfigValue write(const std::string& s) { return ConfigValue{s}; }
};
template <>
struct ConfigCodec<bool> {
  static ConfigRead<bool> read(const ConfigValue& v) {
    if (const auto* flag = value_as<bool>(v)) return *flag;
    return ConfigFault::wrong_type(json::expect::boolean);
  }
  static ConfigValue write(bool b) { return ConfigValue{b}; }
};
template <>
struct ConfigCodec<std::uint32_t> {
  static ConfigRead<std::uint32_t> read(const ConfigValue& v) {
    const auto* number = value_as<std::int64_t>(v);
    if (number == nullptr) return ConfigFault::wrong_type(json::expect::u32);
    if (*number < 0 || *number > 0xFFFFFFFFll) return ConfigFault::out_of_range(json::expect::u32);
    return static_cast<std::uint32_t>(*number);
  }
  static ConfigValue write(std::uint32_t n) { return ConfigValue{std::int64_t{n}}; }
};
template <class T>
struct ConfigCodec<std::optional<T>> {
  static ConfigRead<std::optional<T>> read(const ConfigValue& v) {
    auto r = ConfigCodec<T>::read(v);
    if (!r) return std::unexpected(std::move(r.error()));
    return std::optional<T>(std::move(*r));
  }
  static ConfigValue write(const std::optional<T>& v) { return ConfigCodec<T>::write(*v); }
};

template <json::Declared T>
Result<T> read_config_record(const ConfigValue& value) {
  constexpr std::size_t count = json::field_count<T>;
  T out{};
  std::optional<Error> error;
  // Reads one field into `out`; false once an error is set.
  const auto read_into = [&](const auto& f, const ConfigValue& item) {
    using M = typename std::remove_cvref_t<decltype(f)>::member_type;
    auto r = ConfigCodec<M>::read(item);
    if (!r) {
      error = Error{r.error().message_for(f.key)};
      return false;
    }
    out.*(f.member) = std::move(*r);
    return true;
  };

  if (const ConfigTable* table = value_as<ConfigTable>(value)) {
    std::array<bool, count> seen{};
    for (const auto& [key, item] : *table) {
      bool known = false;
      std::size_t index = 0;
      json::for_each_field<T>([&](const auto& f) {
        if (!known && !error && f.key == key) {
          known = true;
          seen[index] = read_into(f, item);
        }
        ++index;
      });
      if (error) return std::unexpected(std::move(*error));
      if (!known && T::record.toml_unknown == json::UnknownKeys::refuse) {
        std::array<std::string_view, count> keys{};
        std::size_t i = 0;
        json::for_each_field<T>([&](const auto& f) { keys[i++] = f.key; });
        return fail(json::unknown_field(key, keys));
      }
    }
    std::size_t index = 0;
    json::for_each_field<T>([&](const auto& f) {
      if (!error && !seen[index] && f.presence == json::Presence::required) error = Error{json::missing_field(f.key)};
      ++index;
    });
    if (error) return std::unexpected(std::move(*error));
    return out;
  }
  if (const ConfigArray* items = value_as<ConfigArray>(value)) {
    if (items->size() != count) {
      return fail(json::invalid_length(items->size(), json::expect_struct_elements(T::record.name, count)));
    }
    std::size_t index = 0;
    json::for_each_field<T>([&](const auto& f) {
      if (!error) read_into(f, (*items)[index]);
      ++index;
    });
    if (error) return std::unexpected(std::move(*error));
    return out;
  }
  return fail("invalid type: expected " + json::expect_struct(T::record.name));
}

template <json::Declared T>
void write_config_record(const T& record, ConfigTable& into) {
  json::for_each_field<T>([&](const auto& f) {
    if (!inventory::written_to_toml(f, record)) {
      // A stale value must not outlive the record.
      if (const auto it = into.find(f.key); it != into.end()) into.erase(it);
      return;
    }
    using M = typename std::remove_cvref_t<decltype(f)>::member_type;
    into.insert_or_assign(std::string(f.key), ConfigCodec<M>::write(record.*(f.member)));
  });
}

}  // namespace velmora::config
