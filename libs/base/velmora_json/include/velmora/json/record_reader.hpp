#pragma once

// Records read from a JSON value in their object form (keys in any order,
// visited in ascending byte order; unknown keys ignored unless refused) or
// their array form (values in declaration order). One reader per record type,
// declared once as a table of fields:
//
//   struct StartLogArgs { std::string session_id; std::filesystem::path destination;
//                         bool timestamped = true; };
//   static const auto reader = RecordReader<StartLogArgs>("StartLogArgs")
//       .field("session_id", &StartLogArgs::session_id)
//       .field("destination", &StartLogArgs::destination)
//       .defaulted("timestamped", &StartLogArgs::timestamped);   // default: T{}'s value
//   Result<StartLogArgs> args = reader.read(value);
//
// Field kinds: field() is required in both forms; optional() (a std::optional
// member) reads absent or null as none in the object form but still needs its
// place in the array form; defaulted() keeps the member's initial value when
// the key is absent or the array ends before it (null is read, and refused, by
// the member's reader). A custom value reader may be given as a third argument.
//
// Texts: not an object or array → "invalid type: <found>, expected struct X";
// missing key → "missing field `k`" (first in declaration order); short array →
// "invalid length <i>, expected struct X with N elements" (i: the index of the
// first missing value); long array → "invalid length <len>, expected fewer
// elements in array"; refused unknown key → "unknown field `k`, expected ...".
// The same reader serves the variant bodies of tagged records (tagged.hpp).

#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "velmora/core/error.hpp"
#include "velmora/json/fields.hpp"
#include "velmora/json/messages.hpp"
#include "velmora/json/value_reader.hpp"

namespace velmora::json {

// One member of an object being read, the tag key of a tagged record left out.
using Member = std::pair<std::string_view, const nlohmann::json*>;

template <class T>
class RecordReader {
 public:
  using ValueFn = std::function<Result<void>(T&, const nlohmann::json&)>;

  explicit RecordReader(std::string_view name) : name_(name) {}

  template <Readable F>
  RecordReader&& field(std::string_view key, F T::* member) && {
    return std::move(*this).add(key, Presence::required, member_reader(member, &read_value<F>));
  }
  template <class F, class Fn>
  RecordReader&& field(std::string_view key, F T::* member, Fn reader) && {
    return std::move(*this).add(key, Presence::required, member_reader(member, std::move(reader)));
  }
  template <Readable F>
  RecordReader&& optional(std::string_view key, std::optional<F> T::* member) && {
    return std::move(*this).add(key, Presence::optional, member_reader(member, &read_value<std::optional<F>>));
  }
  template <Readable F>
  RecordReader&& defaulted(std::string_view key, F T::* member) && {
    return std::move(*this).add(key, Presence::defaulted, member_reader(member, &read_value<F>));
  }
  template <class F, class Fn>
  RecordReader&& defaulted(std::string_view key, F T::* member, Fn reader) && {
    return std::move(*this).add(key, Presence::defaulted, member_reader(member, std::move(reader)));
  }
  RecordReader&& deny_unknown_fields() && {
    deny_unknown_ = true;
    return std::move(*this);
  }

  void refuse_unknown_fields() { deny_unknown_ = true; }

  // One row of a record's field table (fields.hpp).
  template <class F>
  void add_field(const Field<T, F>& f) {
    const Presence presence = f.presence;
    ValueFn fn;
    if constexpr (std::is_same_v<F, std::string>) {
      fn = f.as_path ? member_reader(f.member, &read_path_text) : member_reader(f.member, &read_value<F>);
    } else {
      fn = member_reader(f.member, &read_value<F>);
    }
    if (f.secret) {
      fn = [inner = std::move(fn)](T& out, const nlohmann::json& v) {
        const RedactedValues redacted;
        return inner(out, v);
      };
    }
    fields_.push_back(Entry{f.key, presence, std::move(fn)});
  }

  std::string_view name() const { return name_; }

  // A record of its own: object or array form.
  Result<T> read(const nlohmann::json& v) const {
    if (v.is_object()) {
      std::vector<Member> members;
      members.reserve(v.size());
      for (const auto& [k, value] : v.items()) members.emplace_back(k, &value);
      return read_members(members);
    }
    if (v.is_array()) {
      const auto& values = v.get_ref<const nlohmann::json::array_t&>();
      auto out = read_sequence(values, expect_struct_elements(name_, fields_.size()));
      if (out && v.size() > fields_.size()) return fail(invalid_length(v.size(), expect::fewer_elements));
      return out;
    }
    return fail(invalid_type(describe(v), expect_struct(name_)));
  }

  // The fields of a tagged record's variant, object form.
  Result<T> read_members(std::span<const Member> members) const {
    T out{};
    std::vector<bool> seen(fields_.size(), false);
    for (const auto& [key, value] : members) {
      const std::size_t i = index_of(key);
      if (i == fields_.size()) {
        if (deny_unknown_) return fail(unknown_field(key, keys()));
        continue;
      }
      if (auto r = fields_[i].read(out, *value); !r) return std::unexpected(r.error());
      seen[i] = true;
    }
    for (std::size_t i = 0; i < fields_.size(); ++i) {
      if (!seen[i] && fields_[i].presence == Presence::required) return fail(missing_field(fields_[i].key));
    }
    return out;
  }

  // The fields of a tagged record's variant, array form (the values after the tag).
  Result<T> read_variant_values(std::span<const nlohmann::json> values, std::string_view enum_name,
                                std::string_view variant_name) const {
    auto out = read_sequence(values, expect_struct_variant_elements(enum_name, variant_name, fields_.size()));
    if (out && values.size() > fields_.size()) {
      return fail(invalid_length(values.size(), expect_elements_in_sequence(fields_.size())));
    }
    return out;
  }

 private:
  struct Entry {
    std::string_view key;
    Presence presence;
    ValueFn read;
  };

  template <class F, class Fn>
  static ValueFn member_reader(F T::* member, Fn reader) {
    return [member, reader = std::move(reader)](T& out, const nlohmann::json& v) -> Result<void> {
      auto value = reader(v);
      if (!value) return std::unexpected(value.error());
      out.*member = std::move(*value);
      return {};
    };
  }

  RecordReader&& add(std::string_view key, Presence presence, ValueFn fn) && {
    fields_.push_back(Entry{key, presence, std::move(fn)});
    return std::move(*this);
  }

  std::size_t index_of(std::string_view key) const {
    for (std::size_t i = 0; i < fields_.size(); ++i) {
      if (fields_[i].key == key) return i;
    }
    return fields_.size();
  }

  std::vector<std::string_view> keys() const {
    std::vector<std::string_view> out;
    for (const auto& f : fields_) out.push_back(f.key);
    return out;
  }

  Result<T> read_sequence(std::span<const nlohmann::json> values, const std::string& short_expect) const {
    T out{};
    for (std::size_t i = 0; i < fields_.size(); ++i) {
      if (i >= values.size()) {
        if (fields_[i].presence == Presence::defaulted) continue;
        // A missing optional value is reported where the first required one
        // after it would have stood.
        std::size_t at = i;
        while (at < fields_.size() && fields_[at].presence != Presence::required) ++at;
        return fail(invalid_length(at == fields_.size() ? i : at, short_expect));
      }
      if (auto r = fields_[i].read(out, values[i]); !r) return std::unexpected(r.error());
    }
    return out;
  }

  std::string_view name_;
  std::vector<Entry> fields_;
  bool deny_unknown_ = false;
};

// The reader of a record declared by a field table, built once.
template <Declared T>
const RecordReader<T>& declared_reader() {
  static const RecordReader<T> reader = [] {
    RecordReader<T> r(T::record.json_record_name());
    for_each_field<T>([&](const auto& f) { r.add_field(f); });
    if (T::record.json_unknown == UnknownKeys::refuse) r.refuse_unknown_fields();
    return r;
  }();
  return reader;
}

template <Declared T>
  requires(!SelfReading<T>)
struct ValueReader<T> {
  static constexpr std::string_view name = T::record.json_record_name();
  static Result<T> read(const nlohmann::json& v) { return declared_reader<T>().read(v); }
};

}  // namespace velmora::json

// Tagged unions declared by their alternatives read themselves too.
#include "velmora/json/tagged.hpp"  // IWYU pragma: export
