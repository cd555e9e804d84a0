#pragma once

// Reading typed records from a parsed TOML text, with the position of every
// fault. The parser (velmora/toml/parser.hpp) hands out each value with its
// byte range and each table's entries in ascending byte order of the keys;
// the readers here turn one value into one typed value or one TomlReadError.
//
// Rules every reader follows:
//   * Number literals are converted before the kind is looked at: an integer
//     beyond the 128-bit ranges fails with "integer number overflowed", a
//     float beyond the 64-bit range with "floating-point number overflowed",
//     whatever was wanted.
//   * A value of the wrong kind fails with "invalid type: <found>, expected
//     <wanted>" (found: "integer `5`", "integer `N` as i128", "floating point
//     `22.0`", "boolean `true`", "string \"x\"", "sequence", "map"; a datetime
//     is described as "map", because records see it as a table of one entry
//     named "$__toml_private_datetime").
//   * An error takes the range of the value being read when it has none yet;
//     a range once set is never replaced, so the innermost position wins.
//     Each table key puts itself in front of the error's key path on the way
//     out.
//
// Records are declared once as a table of fields (TomlRecordReader below):
//   static const auto reader = TomlRecordReader<HostEntry>("HostEntry", UnknownKeys::skip)
//       .field("host", &HostEntry::host, read_toml_string)
//       .field("port", &HostEntry::port, read_toml_u16);
// A table is read key by key in ascending byte order (the first fault in that
// order is reported, then the first missing required field in declaration
// order); an array is read positionally ("invalid length <i>, expected struct
// X with N elements" for the first missing required value, surplus elements
// ignored).

#include <algorithm>
#include <concepts>
#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "velmora/json/fields.hpp"
#include "velmora/json/messages.hpp"
#include "velmora/toml/document.hpp"
#include "velmora/toml/source_range.hpp"
#include "velmora/toml/value.hpp"

namespace velmora::inventory {

// The one error of a failed TOML read.
struct TomlReadError {
  std::string message;
  std::optional<toml::SourceRange> range;  // byte range in the text; once set never replaced
  std::vector<std::string> keys;           // key path, outermost first
  std::optional<std::string> text;         // the whole text, attached by the file entries

  // With text and range: "TOML parse error at line L, column C", the line with
  // a gutter and a "^" mark under the range, then the message. Otherwise the
  // message, followed by "in `a.b`" when the key path is not empty.
  std::string text_form() const;

  friend bool operator==(const TomlReadError&, const TomlReadError&) = default;
};

template <class T>
using TomlResult = std::expected<T, TomlReadError>;

inline std::unexpected<TomlReadError> toml_fail(std::string message,
                                                std::optional<toml::SourceRange> range = std::nullopt) {
  return std::unexpected(TomlReadError{std::move(message), range, {}, std::nullopt});
}

// The key under which the parser's datetimes reach the record readers.
inline constexpr std::string_view k_datetime_marker = "$__toml_private_datetime";

// Gives the error `range` unless it has one already.
inline TomlReadError&& at_range(TomlReadError&& e, toml::SourceRange range) {
  if (!e.range) e.range = range;
  return std::move(e);
}

// Converts a number literal (the conversions above); other kinds pass.
TomlResult<void> check_number(const toml::Value& v);

// <found> for `v`, after check_number.
TomlResult<std::string> describe_toml(const toml::Value& v);

// "invalid type: <found>, expected <wanted>" at `v` (or the conversion's own
// failure).
std::unexpected<TomlReadError> toml_invalid_type(const toml::Value& v, std::string_view wanted);

// Value readers.
TomlResult<std::string> read_toml_string(const toml::Value& v);  // "a string"
TomlResult<std::string> read_toml_path_text(const toml::Value& v);  // "path string"
TomlResult<bool> read_toml_bool(const toml::Value& v);           // "a boolean"
// An integer from 0 to `max`; out of range: "invalid value: integer `N`,
// expected <width>".
TomlResult<std::uint64_t> read_toml_unsigned(const toml::Value& v, std::uint64_t max, std::string_view width);
TomlResult<std::uint16_t> read_toml_u16(const toml::Value& v);
TomlResult<std::uint32_t> read_toml_u32(const toml::Value& v);

// An array, each element read by `element` in file order ("a sequence").
template <class T, class Fn>
TomlResult<std::vector<T>> read_toml_list(const toml::Value& v, const Fn& element) {
  if (!v.is_array()) return toml_invalid_type(v, json::expect::sequence);
  std::vector<T> out;
  out.reserve(v.items().size());
  for (const toml::Value& item : v.items()) {
    TomlResult<T> r = element(item);
    if (!r) return std::unexpected(at_range(std::move(r.error()), item.range()));
    out.push_back(std::move(*r));
  }
  return out;
}

// A string value holding a datetime's text, for the one place where a
// datetime's marker entry is read on its own (a map of records). It stands in
// no document: its range means nothing.
toml::Value datetime_text_value(const toml::Value& datetime);

// A table whose keys are taken as they are and whose values are read by
// `element` ("a map"). A datetime is the table of its one marker entry.
template <class T, class Fn>
TomlResult<std::map<std::string, T>> read_toml_map(const toml::Value& v, const Fn& element) {
  std::map<std::string, T> out;
  if (v.is_datetime()) {
    TomlResult<T> r = element(datetime_text_value(v));
    if (!r) {
      TomlReadError e = std::move(r.error());
      e.range = v.range();
      e.keys.insert(e.keys.begin(), std::string(k_datetime_marker));
      return std::unexpected(std::move(e));
    }
    out.emplace(k_datetime_marker, std::move(*r));
    return out;
  }
  if (!v.is_table()) return toml_invalid_type(v, json::expect::map);
  for (const toml::TableEntry& entry : v.entries()) {
    TomlResult<T> r = element(entry.value);
    if (!r) {
      TomlReadError e = at_range(std::move(r.error()), entry.value.range());
      e.keys.insert(e.keys.begin(), entry.key);
      return std::unexpected(std::move(e));
    }
    out.insert_or_assign(entry.key, std::move(*r));
  }
  return out;
}

// A list of texts (`tags`, `groups`).
TomlResult<std::vector<std::string>> read_toml_string_list(const toml::Value& v);

// Wraps a value reader so that its result lands in a std::optional.
template <class Fn>
auto toml_optional(Fn reader) {
  return [reader = std::move(reader)](const toml::Value& v) {
    auto r = reader(v);
    using T = typename decltype(r)::value_type;
    return r ? TomlResult<std::optional<T>>(std::move(*r))
             : TomlResult<std::optional<T>>(std::unexpect, std::move(r.error()));
  };
}

using UnknownKeys = json::UnknownKeys;

// How a member type is read from and written to TOML:
//   static TomlResult<M> read(const toml::Value&);
//   static toml::NewValue write(const M&);
// Record types declared by a field table have one below; other types
// specialise it beside their declaration.
template <class M>
struct TomlCodec;

template <>
struct TomlCodec<std::string> {
  static TomlResult<std::string> read(const toml::Value& v) { return read_toml_string(v); }
  static toml::NewValue write(const std::string& s) { return toml::NewValue::string(s); }
};
template <>
struct TomlCodec<bool> {
  static TomlResult<bool> read(const toml::Value& v) { return read_toml_bool(v); }
  static toml::NewValue write(bool b) { return toml::NewValue::boolean(b); }
};
template <>
struct TomlCodec<std::uint16_t> {
  static TomlResult<std::uint16_t> read(const toml::Value& v) { return read_toml_u16(v); }
  static toml::NewValue write(std::uint16_t n) { return toml::NewValue::integer(n); }
};
template <>
struct TomlCodec<std::uint32_t> {
  static TomlResult<std::uint32_t> read(const toml::Value& v) { return read_toml_u32(v); }
  static toml::NewValue write(std::uint32_t n) { return toml::NewValue::integer(n); }
};
template <class T>
struct TomlCodec<std::optional<T>> {
  static TomlResult<std::optional<T>> read(const toml::Value& v) { return toml_optional(&TomlCodec<T>::read)(v); }
  static toml::NewValue write(const std::optional<T>& v) { return TomlCodec<T>::write(*v); }
};
template <class T>
struct TomlCodec<std::vector<T>> {
  static TomlResult<std::vector<T>> read(const toml::Value& v) { return read_toml_list<T>(v, &TomlCodec<T>::read); }
  static toml::NewValue write(const std::vector<T>& items) {
    std::vector<toml::NewValue> values;
    values.reserve(items.size());
    for (const T& item : items) values.push_back(TomlCodec<T>::write(item));
    return toml::NewValue::array(values);
  }
};
template <class T>
struct TomlCodec<std::map<std::string, T>> {
  static TomlResult<std::map<std::string, T>> read(const toml::Value& v) {
    return read_toml_map<T>(v, &TomlCodec<T>::read);
  }
};

template <class T>
class TomlRecordReader {
 public:
  TomlRecordReader(std::string_view name, UnknownKeys unknown) : name_(name), unknown_(unknown) {}

  // Required in both forms.
  template <class F, class Fn>
  TomlRecordReader&& field(std::string_view key, F T::* member, Fn reader) && {
    return std::move(*this).add(key, true, bind(member, std::move(reader)));
  }
  // Absent: the member keeps the value T{} gives it.
  template <class F, class Fn>
  TomlRecordReader&& defaulted(std::string_view key, F T::* member, Fn reader) && {
    return std::move(*this).add(key, false, bind(member, std::move(reader)));
  }
  // Absent: none. TOML has no null, so a present key always holds a value.
  template <class F, class Fn>
  TomlRecordReader&& optional(std::string_view key, std::optional<F> T::* member, Fn reader) && {
    return std::move(*this).add(key, false, bind(member, toml_optional(std::move(reader))));
  }

  std::string_view name() const { return name_; }
  std::span<const std::string_view> keys() const { return keys_; }

  // One row of a record's field table, read by the member type's TomlCodec.
  template <class F>
  void add_field(const json::Field<T, F>& f) {
    const bool required = f.presence == json::Presence::required;
    if constexpr (std::is_same_v<F, std::string>) {
      if (f.as_path) return add_entry(f.key, required, bind(f.member, &read_toml_path_text));
    }
    add_entry(f.key, required, bind(f.member, &TomlCodec<F>::read));
  }

  TomlResult<T> read(const toml::Value& v) const {
    TomlResult<T> out = read_value(v);
    if (!out) return std::unexpected(at_range(std::move(out.error()), v.range()));
    return out;
  }

 private:
  using FieldFn = std::function<TomlResult<void>(T&, const toml::Value&)>;
  struct Field {
    bool required;
    FieldFn read;
  };

  template <class F, class Fn>
  static FieldFn bind(F T::* member, Fn reader) {
    return [member, reader = std::move(reader)](T& out, const toml::Value& v) -> TomlResult<void> {
      auto value = reader(v);
      if (!value) return std::unexpected(std::move(value.error()));
      out.*member = std::move(*value);
      return {};
    };
  }

  TomlRecordReader&& add(std::string_view key, bool required, FieldFn fn) && {
    add_entry(key, required, std::move(fn));
    return std::move(*this);
  }
  void add_entry(std::string_view key, bool required, FieldFn fn) {
    keys_.push_back(key);
    fields_.push_back(Field{required, std::move(fn)});
  }

  std::size_t index_of(std::string_view key) const {
    return static_cast<std::size_t>(std::find(keys_.begin(), keys_.end(), key) - keys_.begin());
  }

  TomlResult<T> read_value(const toml::Value& v) const {
    if (auto c = check_number(v); !c) return std::unexpected(std::move(c.error()));
    switch (v.kind()) {
      case toml::Kind::table: return read_table(v.entries());
      case toml::Kind::array: return read_array(v.items());
      case toml::Kind::datetime:
        // A table of one entry, the marker, which no record declares.
        if (unknown_ == UnknownKeys::refuse) return toml_fail(json::unknown_field(k_datetime_marker, keys_));
        return read_table({});
      default: return toml_invalid_type(v, json::expect_struct(name_));
    }
  }

  TomlResult<T> read_table(std::span<const toml::TableEntry> entries) const {
    T out{};
    std::vector<bool> seen(fields_.size(), false);
    for (const toml::TableEntry& entry : entries) {
      const std::size_t i = index_of(entry.key);
      if (i == fields_.size()) {
        if (unknown_ == UnknownKeys::refuse) return toml_fail(json::unknown_field(entry.key, keys_), entry.key_range);
        continue;
      }
      if (seen[i]) return toml_fail(json::duplicate_field(entry.key));
      seen[i] = true;
      if (auto r = fields_[i].read(out, entry.value); !r) {
        TomlReadError e = at_range(std::move(r.error()), entry.value.range());
        e.keys.insert(e.keys.begin(), entry.key);
        return std::unexpected(std::move(e));
      }
    }
    for (std::size_t i = 0; i < fields_.size(); ++i) {
      if (!seen[i] && fields_[i].required) return toml_fail(json::missing_field(keys_[i]));
    }
    return out;
  }

  TomlResult<T> read_array(std::span<const toml::Value> items) const {
    T out{};
    for (std::size_t i = 0; i < fields_.size(); ++i) {
      if (i >= items.size()) {
        if (!fields_[i].required) continue;
        return toml_fail(json::invalid_length(i, json::expect_struct_elements(name_, fields_.size())));
      }
      if (auto r = fields_[i].read(out, items[i]); !r) {
        return std::unexpected(at_range(std::move(r.error()), items[i].range()));
      }
    }
    return out;
  }

  std::string_view name_;
  UnknownKeys unknown_;
  std::vector<std::string_view> keys_;
  std::vector<Field> fields_;
};

// The reader of a record declared by a field table, built once.
template <json::Declared T>
const TomlRecordReader<T>& declared_toml_reader() {
  static const TomlRecordReader<T> reader = [] {
    TomlRecordReader<T> r(T::record.name, T::record.toml_unknown);
    json::for_each_field<T>([&](const auto& f) { r.add_field(f); });
    return r;
  }();
  return reader;
}

// Whether a TOML writer writes field `f` of `record`: a none, and a defaulted
// value equal to T{}'s unless marked written_always(), are left out.
template <class T, class M>
bool written_to_toml(const json::Field<T, M>& f, const T& record) {
  const M& value = record.*(f.member);
  if constexpr (json::is_optional_v<M>) {
    return value.has_value();
  } else if constexpr (std::equality_comparable<M>) {
    static const T defaults{};
    return f.presence != json::Presence::defaulted || f.always_written || !(value == defaults.*(f.member));
  } else {
    return true;
  }
}

// Appends the keys of `fields` (a field table) of `record` in table order.
template <class T, class Fields>
void append_toml_fields(toml::NewTable& out, const T& record, const Fields& fields) {
  std::apply(
      [&](const auto&... f) {
        [[maybe_unused]] const auto one = [&](const auto& field) {
          if (!written_to_toml(field, record)) return;
          using M = typename std::remove_cvref_t<decltype(field)>::member_type;
          out.emplace_back(std::string(field.key), TomlCodec<M>::write(record.*(field.member)));
        };
        (one(f), ...);
      },
      fields);
}

// The keys of a declared record in table order, as the editor writes them.
template <json::Declared T>
toml::NewTable toml_table(const T& record) {
  toml::NewTable out;
  append_toml_fields(out, record, T::fields());
  return out;
}

// Each record as one `[[name]]` table of `key = value` lines, appended to a
// file the program writes whole.
template <class Records>
void append_toml_tables(std::string& out, std::string_view name, const Records& records) {
  for (const auto& record : records) {
    out += "\n[[";
    out += name;
    out += "]]\n";
    for (const auto& [key, value] : toml_table(record)) {
      out += key;
      out += " = ";
      out += value.text();
      out += '\n';
    }
  }
}

template <json::Declared T>
struct TomlCodec<T> {
  static TomlResult<T> read(const toml::Value& v) { return declared_toml_reader<T>().read(v); }
  static toml::NewValue write(const T& record) { return toml::NewValue::inline_table(toml_table(record)); }
};

// A value held by pointer, written only (a union's alternatives read through
// the union's JSON reader); a null one is left out by the writers.
template <class T>
struct TomlCodec<std::shared_ptr<const T>> {
  static toml::NewValue write(const std::shared_ptr<const T>& v) { return TomlCodec<T>::write(*v); }
};

// The keys of a declared union: the tag, before or after the keys of the
// alternative it holds.
template <json::DeclaredUnion T>
toml::NewTable toml_union_table(const T& u) {
  const json::UnionInfo& info = T::union_info;
  toml::NewTable out;
  bool done = false;
  const auto body = [&](std::string_view tag, const auto& record, const auto& fields) {
    done = true;
    const auto tag_entry = [&] { out.emplace_back(std::string(info.tag), toml::NewValue::string(tag)); };
    if (info.tag_place == json::TagPlace::first) tag_entry();
    append_toml_fields(out, record, fields);
    if (info.tag_place == json::TagPlace::last) tag_entry();
  };
  json::for_each_alternative<T>([&](const auto& alt) {
    if (done) return;
    using A = std::remove_cvref_t<decltype(alt)>;
    if constexpr (json::is_held_v<A>) {
      using Alt = typename A::alt_type;
      if (const Alt* held = std::get_if<Alt>(&u.value)) body(alt.tag, *held, Alt::fields());
    } else if (u.*(alt.member) == alt.value) {
      body(alt.tag, u, alt.fields);
    }
  });
  return out;
}

// A tagged union declared by its alternatives (fields.hpp), from a table or an
// array by the rules and texts of its JSON form. Defined in the library's
// toml_union.hpp and instantiated beside the union once.
template <json::DeclaredUnion T>
TomlResult<T> read_toml_union(const toml::Value& v);

template <json::DeclaredUnion T>
struct TomlCodec<T> {
  static TomlResult<T> read(const toml::Value& v) { return read_toml_union<T>(v); }
  static toml::NewValue write(const T& u) { return toml::NewValue::inline_table(toml_union_table(u)); }
};

}  // namespace velmora::inventory
