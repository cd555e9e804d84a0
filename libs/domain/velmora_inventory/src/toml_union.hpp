#pragma once

// Reading a tagged union declared by its alternatives from TOML: the value's
// content is gathered into JSON and read by the union's JSON reader, so both
// forms follow one set of rules and texts. A table holds the tag key anywhere
// among its keys, an array holds the tag first and then the alternative's
// values in table order; a datetime reads as a table without the tag
// ("missing field `backend`").
//
// Positions: an error of the tag itself is placed at the tag's value, an
// error of an alternative's key at the whole union value (the gathered
// content keeps no positions).
//
// The .cpp beside a union instantiates its reader once:
//   template TomlResult<SecretRef> read_toml_union<SecretRef>(const toml::Value&);

#include <span>
#include <string_view>

#include <nlohmann/json.hpp>

#include "velmora/inventory/toml_read.hpp"
#include "velmora/json/tagged.hpp"

namespace velmora::inventory {

struct TomlUnionShape {
  std::string_view name;  // "SecretRef"
  std::string_view tag;   // "backend"
  std::span<const std::string_view> tags;
};

// The JSON content of a union's value, its tag checked against the shape.
TomlResult<nlohmann::json> toml_union_content(const toml::Value& v, const TomlUnionShape& shape);

template <json::DeclaredUnion T>
TomlResult<T> read_toml_union(const toml::Value& v) {
  static constexpr auto tags = json::union_tags<T>();
  auto content = toml_union_content(v, TomlUnionShape{T::union_info.name, T::union_info.tag, tags});
  if (!content) return std::unexpected(std::move(content.error()));
  auto out = json::declared_union_reader<T>().read(*content);
  if (!out) return toml_fail(std::move(out.error().message), v.range());
  return std::move(*out);
}

}  // namespace velmora::inventory
