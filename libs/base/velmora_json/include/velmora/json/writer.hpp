#pragma once

// Our JSON writer: the exact number, text and layout rules of every JSON text
// the program produces (replies, event payloads, stored files).
//
//   Writer w;                       // compact; Writer{Layout::pretty} indents by 2
//   w.begin_object();
//   w.key("session_id"); w.value(id);
//   w.key("closed");     w.value(true);
//   w.end_object();
//   Result<std::string> text = std::move(w).finish();
//
// Records write themselves through an ADL function found beside the type:
//   void write_json(velmora::json::Writer&, const MyRecord&);
// and encode_compact(record) / encode_pretty(record) turn one into text.
//
// Numbers: integers in plain decimal over the whole 64-bit range; doubles in
// their shortest round-trip digits, plain notation when the decimal exponent
// lies in -5..15 (always with a fractional digit: 3.0, 0.0001), otherwise
// exponent notation with a signed exponent (1e+21, 1.5e-7); NaN and infinities
// as null. Texts: \" \\ \b \t \n \f \r, other controls as \u00xx (lower-case
// hex), everything else (solidus, U+007F, non-ASCII) unchanged. Byte sequences
// that are not UTF-8 in a text value are written as U+FFFD; a file path that is
// not UTF-8 fails the whole encoding with "path contains invalid UTF-8
// characters". Generic nlohmann values are written with object keys in
// ascending byte order.

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "velmora/core/error.hpp"
#include "velmora/json/fields.hpp"

namespace velmora::json {

enum class Layout { compact, pretty };

inline constexpr std::string_view k_invalid_path_text = "path contains invalid UTF-8 characters";

// Appends `text` as a quoted, escaped JSON string.
void append_json_string(std::string& out, std::string_view text);
// The number text of a double by the layout rules above ("null" when not finite).
std::string format_float(double value);

class Writer {
 public:
  explicit Writer(Layout layout = Layout::compact);

  void begin_object();
  void end_object();
  void begin_array();
  void end_array();
  void key(std::string_view name);

  void null();
  void value(bool b);
  void value(std::int64_t n);
  void value(std::uint64_t n);
  void value(int n) { value(static_cast<std::int64_t>(n)); }
  void value(unsigned n) { value(static_cast<std::uint64_t>(n)); }
  void value(long long n) { value(static_cast<std::int64_t>(n)); }
  void value(unsigned long long n) { value(static_cast<std::uint64_t>(n)); }
  void value(double x);
  void value(std::string_view text);
  void value(const std::string& text) { value(std::string_view(text)); }
  void value(const char* text) { value(std::string_view(text)); }
  void value(std::nullptr_t) { null(); }
  void value(const std::filesystem::path& path);
  void value(const nlohmann::json& generic);

  // Room for `bytes` more of output, for a caller that knows the text is large.
  void reserve(std::size_t bytes) { out_.reserve(out_.size() + bytes); }

  // Marks the encoding as failed; finish() then returns this text.
  void fail(std::string message);
  bool failed() const { return error_.has_value(); }

  // The text, or the first failure. Consumes the writer.
  Result<std::string> finish() &&;

 private:
  void before_value();
  void newline_indent();

  struct Level {
    bool object;
    std::size_t members;
  };
  Layout layout_;
  std::string out_;
  std::vector<Level> stack_;
  bool after_key_ = false;
  std::optional<std::string> error_;
};

inline void write_member_text(Writer& w, std::string_view key, std::string_view text) {
  w.key(key);
  w.value(text);
}

// ADL customisation: plain values and the standard containers.
inline void write_json(Writer& w, bool v) { w.value(v); }
inline void write_json(Writer& w, std::int64_t v) { w.value(v); }
inline void write_json(Writer& w, std::uint64_t v) { w.value(v); }
inline void write_json(Writer& w, int v) { w.value(v); }
inline void write_json(Writer& w, unsigned v) { w.value(v); }
inline void write_json(Writer& w, std::uint16_t v) { w.value(static_cast<std::uint64_t>(v)); }
inline void write_json(Writer& w, std::uint8_t v) { w.value(static_cast<std::uint64_t>(v)); }
inline void write_json(Writer& w, double v) { w.value(v); }
inline void write_json(Writer& w, std::string_view v) { w.value(v); }
inline void write_json(Writer& w, const std::string& v) { w.value(v); }
inline void write_json(Writer& w, const char* v) { w.value(v); }
inline void write_json(Writer& w, const std::filesystem::path& v) { w.value(v); }
inline void write_json(Writer& w, const nlohmann::json& v) { w.value(v); }
inline void write_json(Writer& w, std::nullopt_t) { w.null(); }
inline void write_json(Writer& w, std::nullptr_t) { w.null(); }
inline void write_json(Writer& w, std::monostate) { w.null(); }
// An enumeration without a writer of its own would reach the nlohmann::json
// overload and go out as its number; give it a writer of its text instead.
template <class E>
  requires std::is_enum_v<E>
void write_json(Writer& w, E v) = delete;

template <class T>
void write_json(Writer& w, const std::optional<T>& v) {
  if (v) {
    write_json(w, *v);
  } else {
    w.null();
  }
}

template <class T>
void write_json(Writer& w, const std::vector<T>& list) {
  w.begin_array();
  for (const auto& item : list) write_json(w, item);
  w.end_array();
}

// A fixed group of two values is an array of its members.
template <class A, class B>
void write_json(Writer& w, const std::pair<A, B>& p) {
  w.begin_array();
  write_json(w, p.first);
  write_json(w, p.second);
  w.end_array();
}

// An ordered map keyed by text: keys in ascending byte order.
template <class T>
void write_json(Writer& w, const std::map<std::string, T>& map) {
  w.begin_object();
  for (const auto& [k, v] : map) {
    w.key(k);
    write_json(w, v);
  }
  w.end_object();
}

// Texts, numbers and enumerations: the members a writer may compare with a default.
template <class M>
inline constexpr bool is_plain_value_v = std::is_same_v<M, std::string> || std::is_arithmetic_v<M> || std::is_enum_v<M>;

// The members of `fields` (a field table) of `record`, a none as null (or
// left out when its field says so, as a value equal to T{}'s may be).
template <class T, class Fields>
void write_fields(Writer& w, const T& record, const Fields& fields) {
  std::apply(
      [&](const auto&... f) {
        [[maybe_unused]] const auto one = [&](const auto& field) {
          using M = typename std::remove_cvref_t<decltype(field)>::member_type;
          if constexpr (is_optional_v<M>) {
            if (field.omitted_when_none && !(record.*(field.member))) return;
          } else if constexpr (is_plain_value_v<M>) {
            if constexpr (std::default_initializable<T>) {
              if (field.omitted_when_default) {
                static const T defaults{};
                if (record.*(field.member) == defaults.*(field.member)) return;
              }
            }
          }
          w.key(field.key);
          write_json(w, record.*(field.member));
        };
        (one(f), ...);
      },
      fields);
}

// A record declared by a field table: an object of every field in table order.
template <Declared T>
void write_json(Writer& w, const T& record) {
  w.begin_object();
  write_fields(w, record, T::fields());
  w.end_object();
}

// A tagged union declared by its alternatives: the tag and the fields of the
// alternative it holds.
// Names the held variant through the alternative's type, so that unions without one never spell it.
template <class A, class T>
const auto& held_variant(const T& u) {
  return u.value;
}

template <DeclaredUnion T>
void write_json(Writer& w, const T& u) {
  const UnionInfo& info = T::union_info;
  bool done = false;
  const auto body = [&](std::string_view tag, const auto& write_body) {
    done = true;
    w.begin_object();
    if (info.tag_place == TagPlace::first) write_member_text(w, info.tag, tag);
    write_body();
    if (info.tag_place == TagPlace::last) write_member_text(w, info.tag, tag);
    w.end_object();
  };
  for_each_alternative<T>([&](const auto& alt) {
    if (done) return;
    using A = std::remove_cvref_t<decltype(alt)>;
    if constexpr (is_held_v<A>) {
      using Alt = typename A::alt_type;
      if (const Alt* held_value = std::get_if<Alt>(&held_variant<A>(u))) {
        body(alt.tag, [&] { write_fields(w, *held_value, Alt::fields()); });
      }
    } else if (u.*(alt.member) == alt.value) {
      body(alt.tag, [&] { write_fields(w, u, alt.fields); });
    }
  });
  if (!done) w.fail(std::string(info.name) + " holds a value without a tag");
}

// Writes one member `key: value` of an object being written.
template <class T>
void write_member(Writer& w, std::string_view key, const T& value) {
  w.key(key);
  write_json(w, value);
}

template <class T>
Result<std::string> encode(const T& value, Layout layout) {
  Writer w(layout);
  write_json(w, value);
  return std::move(w).finish();
}

template <class T>
Result<std::string> encode_compact(const T& value) {
  return encode(value, Layout::compact);
}

template <class T>
Result<std::string> encode_pretty(const T& value) {
  return encode(value, Layout::pretty);
}

}  // namespace velmora::json
