#pragma once

// Internally tagged records: one object whose tag key (anywhere among its keys)
// holds the variant's tag text beside the variant's own keys, or an array whose
// first element is the tag text followed by the variant's values in order.
//
//   struct ExportEncryption {
//     struct None {};
//     struct AgePassphrase { std::string passphrase; };
//     std::variant<None, AgePassphrase> value;
//   };
//   static const auto reader = TaggedReader<ExportEncryption>("ExportEncryption", "kind")
//       .unit<ExportEncryption::None>("none")
//       .fields<ExportEncryption::AgePassphrase>("age_passphrase", "AgePassphrase",
//           RecordReader<ExportEncryption::AgePassphrase>("AgePassphrase")
//               .field("passphrase", &ExportEncryption::AgePassphrase::passphrase));
//
// R must be constructible from each variant's type (R{Alt{...}}). Variant
// bodies ignore keys they do not know unless their RecordReader refuses them.
//
// Texts (tag key `kind`, the variants above):
//   neither object nor array        "invalid type: <found>, expected internally tagged enum ExportEncryption"
//   no tag key / empty array        "missing field `kind`"
//   tag value not text              "invalid type: <found>, expected variant identifier"
//   unknown tag text                "unknown variant, expected `none` or `age_passphrase`"
//   array ends before a field       "invalid length 0, expected struct variant ExportEncryption::AgePassphrase with 1 element"
//   values left over                "invalid length N, expected K elements in sequence"

#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <vector>

#include <nlohmann/json.hpp>

#include "velmora/core/error.hpp"
#include "velmora/json/messages.hpp"
#include "velmora/json/record_reader.hpp"
#include "velmora/json/value_reader.hpp"

namespace velmora::json {

template <class R>
class TaggedReader {
 public:
  TaggedReader(std::string_view enum_name, std::string_view tag_key) : name_(enum_name), tag_(tag_key) {}

  template <class Alt>
  TaggedReader&& unit(std::string_view tag_text) && {
    variants_.push_back(Variant{tag_text, [](std::span<const Member>) -> Result<R> { return R{Alt{}}; },
                                [](std::span<const nlohmann::json> rest) -> Result<R> {
                                  if (!rest.empty())
                                    return fail(invalid_length(rest.size(), expect_elements_in_sequence(0)));
                                  return R{Alt{}};
                                }});
    return std::move(*this);
  }

  template <class Alt>
  TaggedReader&& fields(std::string_view tag_text, std::string_view variant_name, RecordReader<Alt> body) && {
    auto shared = std::make_shared<const RecordReader<Alt>>(std::move(body));
    const std::string_view enum_name = name_;
    variants_.push_back(Variant{tag_text,
                                [shared](std::span<const Member> members) -> Result<R> {
                                  auto alt = shared->read_members(members);
                                  if (!alt) return std::unexpected(alt.error());
                                  return R{std::move(*alt)};
                                },
                                [shared, enum_name, variant_name](std::span<const nlohmann::json> rest) -> Result<R> {
                                  auto alt = shared->read_variant_values(rest, enum_name, variant_name);
                                  if (!alt) return std::unexpected(alt.error());
                                  return R{std::move(*alt)};
                                }});
    return std::move(*this);
  }

  // One alternative from its two readers (object members, values after the tag).
  void add_variant(std::string_view tag_text, std::function<Result<R>(std::span<const Member>)> from_members,
                   std::function<Result<R>(std::span<const nlohmann::json>)> from_values) {
    variants_.push_back(Variant{tag_text, std::move(from_members), std::move(from_values)});
  }

  std::string_view name() const { return name_; }

  Result<R> read(const nlohmann::json& v) const {
    if (v.is_object()) {
      const nlohmann::json* tag = nullptr;
      std::vector<Member> others;
      others.reserve(v.size());
      for (const auto& [k, value] : v.items()) {
        if (k == tag_) {
          tag = &value;
        } else {
          others.emplace_back(k, &value);
        }
      }
      if (tag == nullptr) return fail(missing_field(tag_));
      auto variant = find_variant(*tag);
      if (!variant) return std::unexpected(variant.error());
      return (*variant)->from_members(others);
    }
    if (v.is_array()) {
      const auto& values = v.get_ref<const nlohmann::json::array_t&>();
      if (values.empty()) return fail(missing_field(tag_));
      auto variant = find_variant(values.front());
      if (!variant) return std::unexpected(variant.error());
      return (*variant)->from_values(std::span<const nlohmann::json>(values).subspan(1));
    }
    return fail(invalid_type(describe(v), expect_tagged_enum(name_)));
  }

 private:
  struct Variant {
    std::string_view tag_text;
    std::function<Result<R>(std::span<const Member>)> from_members;
    std::function<Result<R>(std::span<const nlohmann::json>)> from_values;
  };

  Result<const Variant*> find_variant(const nlohmann::json& tag) const {
    if (!tag.is_string()) return fail(invalid_type(describe(tag), expect::variant_identifier));
    const auto& text = tag.get_ref<const std::string&>();
    for (const auto& variant : variants_) {
      if (variant.tag_text == text) return &variant;
    }
    std::vector<std::string_view> names;
    for (const auto& variant : variants_) names.push_back(variant.tag_text);
    return fail(unknown_variant(names));
  }

  std::string_view name_;
  std::string_view tag_;
  std::vector<Variant> variants_;
};

// The reader of a tagged union declared by its alternatives (fields.hpp), built once.
template <DeclaredUnion T>
const TaggedReader<T>& declared_union_reader() {
  static const TaggedReader<T> reader = [] {
    TaggedReader<T> r(T::union_info.name, T::union_info.tag);
    for_each_alternative<T>([&r](const auto& alt) {
      constexpr UnionInfo info = T::union_info;
      using A = std::remove_cvref_t<decltype(alt)>;
      if constexpr (is_held_v<A>) {
        using Alt = typename A::alt_type;
        RecordReader<Alt> body(Alt::record.json_record_name());
        for_each_field<Alt>([&](const auto& f) { body.add_field(f); });
        if (info.json_unknown == UnknownKeys::refuse) body.refuse_unknown_fields();
        std::move(r).template fields<Alt>(alt.tag, Alt::record.name, std::move(body));
      } else {
        auto body = std::make_shared<RecordReader<T>>(alt.tag);
        std::apply([&](const auto&... f) { (body->add_field(f), ...); }, alt.fields);
        if (info.json_unknown == UnknownKeys::refuse) body->refuse_unknown_fields();
        const auto set_tag = [alt](Result<T> out) -> Result<T> {
          if (out) (*out).*(alt.member) = alt.value;
          return out;
        };
        r.add_variant(
            alt.tag, [body, set_tag](std::span<const Member> members) { return set_tag(body->read_members(members)); },
            [body, set_tag, name = info.name, tag = alt.tag](std::span<const nlohmann::json> rest) {
              return set_tag(body->read_variant_values(rest, name, tag));
            });
      }
    });
    return r;
  }();
  return reader;
}

template <DeclaredUnion T>
  requires(!SelfReading<T>)
struct ValueReader<T> {
  static constexpr std::string_view name = T::union_info.name;
  static Result<T> read(const nlohmann::json& v) { return declared_union_reader<T>().read(v); }
};

// A plain enumeration: its variant text, or an object whose only key is that
// text holding null. Returns the index of the variant in `names`.
//   "CSV"            → "unknown variant, expected one of `ssh_config`, ..."
//   {} / two keys    → "invalid value: map, expected map with a single key"
//   {"csv": true}    → "invalid type: boolean `true`, expected unit"
//   1, null, [..]    → "invalid type: integer `1`, expected string or map"
Result<std::size_t> read_text_or_map(const nlohmann::json& v, std::span<const std::string_view> names);

}  // namespace velmora::json
