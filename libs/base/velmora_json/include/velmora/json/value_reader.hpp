#pragma once

// Reading typed values from an already parsed JSON value (a command's argument
// object or one of its members). Errors carry no position.
//
//   Result<std::uint16_t> port = read_value<std::uint16_t>(v);
//   // 70000 → "invalid value: integer `70000`, expected u16"
//
// read_value<T> knows: std::string ("a string"), std::filesystem::path ("path
// string"), bool ("a boolean"), u8/u16/u32/u64 and i64 (JSON integers in range
// only; a fraction or exponent is "floating point"), double, nlohmann::json (any
// value), std::optional<T> and std::shared_ptr<const T> (null gives none), std::vector<T> ("a sequence", the
// first failing element decides), std::pair<A, B> (an array of exactly two).
// A record declared by a field table (fields.hpp) reads by its table. Other
// types plug in either with two static members
//     static constexpr std::string_view json_name = "StartLogArgs";
//     static Result<T> read_json(const nlohmann::json&);
// or by specialising ValueReader<T> with the same two members (enums).

#include <concepts>
#include <cstdint>
#include <filesystem>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "velmora/core/error.hpp"
#include "velmora/core/secret_string.hpp"
#include "velmora/json/messages.hpp"

namespace velmora::json {

// <found> for a JSON value: its kind and value ("integer `5`"), or only its
// kind ("integer") while a RedactedValues is alive on this thread.
std::string describe(const nlohmann::json& v);

// Within its lifetime, the texts of this thread's readers name the kind of a
// wrong value but never the value: for arguments that carry secrets.
class RedactedValues {
 public:
  RedactedValues();
  ~RedactedValues();
  RedactedValues(const RedactedValues&) = delete;
  RedactedValues& operator=(const RedactedValues&) = delete;

 private:
  bool outer_;
};

Result<std::string> read_string(const nlohmann::json& v);
Result<std::filesystem::path> read_path(const nlohmann::json& v);
// A path kept as text: wrong values are reported as a path's, the text is taken as it is.
Result<std::string> read_path_text(const nlohmann::json& v);
Result<bool> read_bool(const nlohmann::json& v);
Result<double> read_f64(const nlohmann::json& v);
Result<std::int64_t> read_i64(const nlohmann::json& v);
// An unsigned integer no larger than `max`; `expected` names the width ("u16").
Result<std::uint64_t> read_unsigned(const nlohmann::json& v, std::uint64_t max, std::string_view expected);

template <class T>
struct ValueReader;

template <class T>
concept SelfReading = requires(const nlohmann::json& v) {
  { T::json_name } -> std::convertible_to<std::string_view>;
  { T::read_json(v) } -> std::same_as<Result<T>>;
};

template <class T>
concept Readable = requires(const nlohmann::json& v) {
  { ValueReader<T>::read(v) } -> std::same_as<Result<T>>;
};

template <Readable T>
Result<T> read_value(const nlohmann::json& v) {
  return ValueReader<T>::read(v);
}

template <SelfReading T>
struct ValueReader<T> {
  static constexpr std::string_view name = T::json_name;
  static Result<T> read(const nlohmann::json& v) { return T::read_json(v); }
};

template <>
struct ValueReader<std::string> {
  static Result<std::string> read(const nlohmann::json& v) { return read_string(v); }
};
// A secret text: a wrong value is named by its kind only.
template <>
struct ValueReader<core::SecretString> {
  static Result<core::SecretString> read(const nlohmann::json& v) {
    const RedactedValues redacted;
    auto text = read_string(v);
    if (!text) return std::unexpected(text.error());
    return core::SecretString(std::move(*text));
  }
};
template <>
struct ValueReader<std::filesystem::path> {
  static Result<std::filesystem::path> read(const nlohmann::json& v) { return read_path(v); }
};
template <>
struct ValueReader<bool> {
  static Result<bool> read(const nlohmann::json& v) { return read_bool(v); }
};
template <>
struct ValueReader<double> {
  static Result<double> read(const nlohmann::json& v) { return read_f64(v); }
};
template <>
struct ValueReader<std::int64_t> {
  static Result<std::int64_t> read(const nlohmann::json& v) { return read_i64(v); }
};
template <>
struct ValueReader<nlohmann::json> {
  static Result<nlohmann::json> read(const nlohmann::json& v) { return v; }
};

template <class U>
  requires(std::unsigned_integral<U> && !std::same_as<U, bool>)
struct ValueReader<U> {
  static constexpr std::string_view width() {
    if constexpr (sizeof(U) == 1) return expect::u8;
    if constexpr (sizeof(U) == 2) return expect::u16;
    if constexpr (sizeof(U) == 4) return expect::u32;
    return expect::u64;
  }
  static Result<U> read(const nlohmann::json& v) {
    auto n = read_unsigned(v, std::numeric_limits<U>::max(), width());
    if (!n) return std::unexpected(n.error());
    return static_cast<U>(*n);
  }
};

template <Readable T>
struct ValueReader<std::optional<T>> {
  static Result<std::optional<T>> read(const nlohmann::json& v) {
    if (v.is_null()) return std::optional<T>();
    auto inner = read_value<T>(v);
    if (!inner) return std::unexpected(inner.error());
    return std::optional<T>(std::move(*inner));
  }
};

// A value held by pointer: null reads as a null pointer.
template <class T>
struct ValueReader<std::shared_ptr<const T>> {
  static Result<std::shared_ptr<const T>> read(const nlohmann::json& v) {
    if (v.is_null()) return nullptr;
    auto inner = read_value<T>(v);
    if (!inner) return std::unexpected(inner.error());
    return std::make_shared<const T>(std::move(*inner));
  }
};

template <Readable T>
struct ValueReader<std::vector<T>> {
  static Result<std::vector<T>> read(const nlohmann::json& v) {
    if (!v.is_array()) return fail(invalid_type(describe(v), expect::sequence));
    std::vector<T> out;
    out.reserve(v.size());
    for (const auto& element : v) {
      auto item = read_value<T>(element);
      if (!item) return std::unexpected(item.error());
      out.push_back(std::move(*item));
    }
    return out;
  }
};

template <Readable A, Readable B>
struct ValueReader<std::pair<A, B>> {
  static Result<std::pair<A, B>> read(const nlohmann::json& v) {
    if (!v.is_array()) return fail(invalid_type(describe(v), expect::pair));
    // Elements are read before the length is judged, as a sequence reader does.
    if (v.empty()) return fail(invalid_length(0, expect::pair));
    auto a = read_value<A>(v[0]);
    if (!a) return std::unexpected(a.error());
    if (v.size() < 2) return fail(invalid_length(v.size(), expect::pair));
    auto b = read_value<B>(v[1]);
    if (!b) return std::unexpected(b.error());
    if (v.size() > 2) return fail(invalid_length(v.size(), expect::fewer_elements));
    return std::pair<A, B>(std::move(*a), std::move(*b));
  }
};

}  // namespace velmora::json

// Records declared by a field table (fields.hpp) read themselves, and so do
// tagged unions declared by their alternatives (through record_reader.hpp).
#include "velmora/json/record_reader.hpp"  // IWYU pragma: export
