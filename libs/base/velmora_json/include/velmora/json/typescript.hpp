#pragma once

// The page's TypeScript form of records declared by a field table
// (fields.hpp), for the generator of the page's record types.
//
//   ts_interface<Device>(TsForm::reply)  → "export interface Device { id: string; ... }"
//   ts_interface<Device>(TsForm::input)  → "export interface DeviceInput { id: string; port?: number; ... }"
//   ts_union<ChatMessage>(TsForm::reply) → "export type ChatMessage =\n  | { role: \"user\"; text: string }..."
//
// In a reply every key is present and a none is null, except a field left
// out when none or when default, which is optional; in an input (what the
// page sends) a defaulted or optional key may be left out. A member type
// names itself through TsType<M>::name(form); a type written apart (a plain
// enumeration by ts_text_union, a value the page reads as it is) specialises
// TsType with that name.

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "velmora/json/fields.hpp"

namespace velmora::json {

enum class TsForm : std::uint8_t { reply, input };

template <class M>
struct TsType;

template <>
struct TsType<std::string> {
  static std::string name(TsForm) { return "string"; }
};
template <>
struct TsType<std::string_view> {
  static std::string name(TsForm) { return "string"; }
};
template <>
struct TsType<std::filesystem::path> {
  static std::string name(TsForm) { return "string"; }
};
template <>
struct TsType<bool> {
  static std::string name(TsForm) { return "boolean"; }
};
template <class N>
  requires(std::is_arithmetic_v<N> && !std::is_same_v<N, bool>)
struct TsType<N> {
  static std::string name(TsForm) { return "number"; }
};
template <class T>
struct TsType<std::optional<T>> {
  static std::string name(TsForm form) { return TsType<T>::name(form) + " | null"; }
};
template <class T>
struct TsType<std::shared_ptr<const T>> {
  static std::string name(TsForm form) { return TsType<T>::name(form) + " | null"; }
};
template <class T>
struct TsType<std::vector<T>> {
  static std::string name(TsForm form) {
    const std::string inner = TsType<T>::name(form);
    return inner.find(' ') == std::string::npos ? inner + "[]" : "(" + inner + ")[]";
  }
};
template <class A, class B>
struct TsType<std::pair<A, B>> {
  static std::string name(TsForm form) { return "[" + TsType<A>::name(form) + ", " + TsType<B>::name(form) + "]"; }
};
template <class T>
struct TsType<std::map<std::string, T>> {
  static std::string name(TsForm form) { return "Record<string, " + TsType<T>::name(form) + ">"; }
};

template <Declared T>
struct TsType<T> {
  static std::string name(TsForm form) {
    return std::string(form == TsForm::input ? T::record.json_record_name() : T::record.name);
  }
};
template <DeclaredUnion T>
struct TsType<T> {
  static std::string name(TsForm) { return std::string(T::union_info.name); }
};

// One member line per field of a field table, each followed by `separator`.
template <class Fields>
std::string ts_members(TsForm form, const Fields& fields, std::string_view separator) {
  std::string out;
  std::apply(
      [&](const auto&... f) {
        [[maybe_unused]] const auto one = [&](const auto& field) {
          using M = typename std::remove_cvref_t<decltype(field)>::member_type;
          out += field.key;
          if constexpr (is_optional_v<M>) {
            if (field.omitted_when_none) {
              out += "?: " + TsType<typename M::value_type>::name(form);
              out += separator;
              return;
            }
          }
          if (field.omitted_when_default || (form == TsForm::input && field.presence != Presence::required)) out += "?";
          out += ": " + TsType<M>::name(form);
          out += separator;
        };
        (one(f), ...);
      },
      fields);
  return out;
}

template <Declared T>
std::string ts_interface(TsForm form) {
  std::string out = "export interface " + TsType<T>::name(form) + " {\n";
  const std::string members = ts_members(form, T::fields(), ";\n  ");
  if (!members.empty()) out += "  " + members.substr(0, members.size() - 2);
  out += "}\n";
  return out;
}

// A discriminated union: one object type per alternative, the tag first.
template <DeclaredUnion T>
std::string ts_union(TsForm form) {
  std::string out = "export type " + TsType<T>::name(form) + " =";
  for_each_alternative<T>([&](const auto& alt) {
    using A = std::remove_cvref_t<decltype(alt)>;
    std::string members;
    if constexpr (is_held_v<A>) {
      members = ts_members(form, A::alt_type::fields(), "; ");
    } else {
      members = ts_members(form, alt.fields, "; ");
    }
    out += "\n  | { ";
    out += T::union_info.tag;
    out += ": \"";
    out += alt.tag;
    out += "\"";
    if (!members.empty()) out += "; " + members.substr(0, members.size() - 2);
    out += " }";
  });
  out += ";\n";
  return out;
}

// One entry of a list of the page's records: `T` in the form `F`, written
// with ts_union for a tagged union and ts_interface for a record.
template <class T, TsForm F>
struct PageRecord {
  static std::string typescript() {
    if constexpr (DeclaredUnion<T>) {
      return ts_union<T>(F);
    } else {
      return ts_interface<T>(F);
    }
  }
};
template <class T>
using ReplyRecord = PageRecord<T, TsForm::reply>;
template <class T>
using InputRecord = PageRecord<T, TsForm::input>;

// A plain enumeration from its text table: `export type Name = "a" | "b";`.
template <class Texts>
std::string ts_text_union(std::string_view name, const Texts& texts) {
  std::string out = "export type " + std::string(name) + " =";
  for (std::string_view text : texts) {
    out += "\n  | \"";
    out += text;
    out += "\"";
  }
  out += ";\n";
  return out;
}

}  // namespace velmora::json
