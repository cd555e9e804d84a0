#pragma once

// The page's TypeScript form of records declared by a field table
// (fields.hpp), for the generator of the page's record types.
//
//   ts_interface<Device>(TsForm::reply)  → "export interface Device { id: string; ... }"
//   ts_interface<Device>(TsForm::input)  → "export interface DeviceInput { id: string; port?: number; ... }"
//
// In a reply every key is present and a none is null, except a field left
// out when none, which is optional; in an input (what the
// page sends) a defaulted or optional key may be left out. A member type
// names itself through TsType<M>::name(form); types the page declares by hand
// (tagged unions, enumerations) specialise TsType with that name.

#include <cstdint>
#include <filesystem>
#include <map>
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

template <Declared T>
std::string ts_interface(TsForm form) {
  std::string out = "export interface " + TsType<T>::name(form) + " {\n";
  for_each_field<T>([&](const auto& f) {
    using M = typename std::remove_cvref_t<decltype(f)>::member_type;
    out += "  ";
    out += f.key;
    if constexpr (is_optional_v<M>) {
      if (f.omitted_when_none) {
        out += "?: " + TsType<typename M::value_type>::name(form) + ";\n";
        return;
      }
    }
    if (form == TsForm::input && f.presence != Presence::required) out += "?";
    out += ": " + TsType<M>::name(form) + ";\n";
  });
  out += "}\n";
  return out;
}

}  // namespace velmora::json
