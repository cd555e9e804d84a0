#pragma once

// One declaration per record: a table of its fields that every codec reads.
//
//   struct StrictTlsSettings {
//     bool strict_tls = false;
//     bool env_override = false;
//     static constexpr json::RecordInfo record{.name = "StrictTlsSettings"};
//     static constexpr auto fields() {
//       return std::tuple{json::required("strict_tls", &StrictTlsSettings::strict_tls),
//                         json::defaulted("env_override", &StrictTlsSettings::env_override)};
//     }
//   };
//
// The table's order is the key order of every writer, of the positional
// (array) form and of the key lists in error texts. From it:
//   * JSON reading (value_reader.hpp: read_value<T>, with RecordReader's texts),
//   * JSON writing (writer.hpp: write_json writes every field, none as null),
//   * TOML reading and writing of the inventory's files (velmora_inventory's
//     toml_read.hpp: declared_toml_reader<T>, toml_table),
//   * the page's TypeScript types (the records_ts generator).
//
// Presence: required — present in every form; optional — a std::optional
// member, absent or null reads as none, but it keeps its place in the JSON
// array form; defaulted — absent keeps the value T{} gives it. A TOML writer
// leaves out a none and a defaulted value equal to T{}'s, unless the field is
// marked written_always(). A JSON writer leaves out the key of a none marked
// left_out_when_none(), which the page's types then show as optional; the
// same for a defaulted value equal to T{}'s marked left_out_when_default().
// A field marked secret() names only the kind of a wrong value in its errors,
// never the value; a text marked path_text() is reported as a path string.
//
// A record derived from another that keeps some of its keys takes their rows
// with inherited_fields<Derived, Base, First, Last>(); as_defaulted() lets
// such a row be left out (a form whose array may end early).

#include <array>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>

namespace velmora::json {

enum class Presence : std::uint8_t { required, optional, defaulted };

template <class T, class M>
struct Field {
  using record_type = T;
  using member_type = M;

  std::string_view key;
  M T::* member;
  Presence presence;
  bool secret = false;
  bool always_written = false;
  bool omitted_when_none = false;
  bool omitted_when_default = false;
  bool as_path = false;

  constexpr Field secret_value() const {
    Field f = *this;
    f.secret = true;
    return f;
  }
  constexpr Field written_always() const {
    Field f = *this;
    f.always_written = true;
    return f;
  }
  // An optional field whose key a JSON writer leaves out for a none.
  constexpr Field left_out_when_none() const {
    Field f = *this;
    f.omitted_when_none = true;
    return f;
  }
  // A defaulted field whose key a JSON writer leaves out while it holds T{}'s value.
  constexpr Field left_out_when_default() const {
    Field f = *this;
    f.omitted_when_default = true;
    return f;
  }
  constexpr Field path_text() const {
    Field f = *this;
    f.as_path = true;
    return f;
  }
  // The same key and rules, but absent (also from the end of the array form) keeps T{}'s value.
  constexpr Field as_defaulted() const {
    Field f = *this;
    f.presence = Presence::defaulted;
    return f;
  }
};

template <class T, class M>
constexpr Field<T, M> required(std::string_view key, M T::* member) {
  return {key, member, Presence::required};
}
template <class T, class M>
constexpr Field<T, std::optional<M>> optional(std::string_view key, std::optional<M> T::* member) {
  return {key, member, Presence::optional};
}
template <class T, class M>
constexpr Field<T, M> defaulted(std::string_view key, M T::* member) {
  return {key, member, Presence::defaulted};
}

enum class UnknownKeys : std::uint8_t { refuse, skip };

// The names and rules of a record beside its fields. `json_name` names the
// record in JSON texts when it differs from `name` (the form the page sends).
struct RecordInfo {
  std::string_view name;
  std::string_view json_name = {};
  UnknownKeys json_unknown = UnknownKeys::skip;
  UnknownKeys toml_unknown = UnknownKeys::refuse;

  constexpr std::string_view json_record_name() const { return json_name.empty() ? name : json_name; }
};

template <class T>
concept Declared = requires {
  { T::record } -> std::convertible_to<RecordInfo>;
  T::fields();
};

template <Declared T>
constexpr std::size_t field_count = std::tuple_size_v<decltype(T::fields())>;

// Calls fn(field) for each field in table order.
template <Declared T, class Fn>
constexpr void for_each_field(Fn&& fn) {
  std::apply([&](const auto&... field) { (fn(field), ...); }, T::fields());
}

// The fields [First, Last) of Base's table as fields of Derived, a record
// derived from Base that keeps those keys and rules.
template <class Derived, Declared Base, std::size_t First, std::size_t Last>
  requires(std::derived_from<Derived, Base> && First <= Last && Last <= field_count<Base>)
constexpr auto inherited_fields() {
  return []<std::size_t... I>(std::index_sequence<I...>) {
    constexpr auto base = Base::fields();
    const auto rebased = []<class M>(const Field<Base, M>& f) {
      return Field<Derived, M>{
          f.key,    f.member, f.presence, f.secret, f.always_written, f.omitted_when_none, f.omitted_when_default,
          f.as_path};
    };
    return std::tuple{rebased(std::get<First + I>(base))...};
  }(std::make_index_sequence<Last - First>{});
}

enum class TagPlace : std::uint8_t { first, last };

struct UnionInfo {
  std::string_view name;
  std::string_view tag;
  TagPlace tag_place = TagPlace::first;
  UnknownKeys json_unknown = UnknownKeys::skip;
};

template <Declared Alt>
struct Held {
  using alt_type = Alt;
  std::string_view tag;
};

template <class T, class E, class Fields>
struct Flat {
  using record_type = T;
  std::string_view tag;
  E T::* member;
  E value;
  Fields fields;
};

template <Declared Alt>
constexpr Held<Alt> held(std::string_view tag) {
  return {tag};
}

template <class T, class E, class... F>
constexpr Flat<T, E, std::tuple<F...>> flat(std::string_view tag, E T::* member, E value, F... fields) {
  return {tag, member, value, std::tuple<F...>{fields...}};
}

template <class A>
inline constexpr bool is_held_v = false;
template <class Alt>
inline constexpr bool is_held_v<Held<Alt>> = true;

template <class T>
concept DeclaredUnion = requires {
  { T::union_info } -> std::convertible_to<UnionInfo>;
  T::alternatives();
};

// Calls fn(alternative) for each alternative in table order.
template <DeclaredUnion T, class Fn>
constexpr void for_each_alternative(Fn&& fn) {
  std::apply([&](const auto&... alt) { (fn(alt), ...); }, T::alternatives());
}

// The tag texts of a union's alternatives, in table order.
template <DeclaredUnion T>
constexpr auto union_tags() {
  return std::apply([](const auto&... alt) { return std::array<std::string_view, sizeof...(alt)>{alt.tag...}; },
                    T::alternatives());
}

template <class M>
inline constexpr bool is_optional_v = false;
template <class M>
inline constexpr bool is_optional_v<std::optional<M>> = true;

}  // namespace velmora::json
