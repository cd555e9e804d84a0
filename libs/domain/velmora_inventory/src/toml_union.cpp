/*
 * Gathers the TOML value of a tagged union into JSON for the union's JSON reader.
 * toml_union_content picks out the tag, by key in a table or as the first element of an array, and
 * passes it to read_tag, which checks it against the shape; the other values go through the
 * recursive to_content. The first error met ends the walk and keeps the range of the TOML value it
 * concerns. A tag that is absent is not noticed here but left to the JSON reader.
 */
#include "toml_union.hpp"

#include <algorithm>
#include <string>
#include <utility>

namespace velmora::inventory {

namespace {

using Json = nlohmann::json;

// One value of a union's content as the tagged reader sees it. The content
// holds numbers only in the 64-bit ranges: a wider integer is refused here,
// wherever it stands, even under a key the variant ignores.
TomlResult<Json> to_content(const toml::Value& v) {
  switch (v.kind()) {
    case toml::Kind::string: return Json(v.as_string());
    case toml::Kind::integer: {
      auto n = v.to_integer();
      if (!n) return toml_fail(n.error().message, v.range());
      // The signed form is tried first, so 9223372036854775808, one above the i64 maximum, is the
      // smallest value stored as unsigned.
      if (auto i = n->to_i64()) return Json(*i);
      if (auto u = n->to_u64()) return Json(*u);
      return toml_invalid_type(v, json::expect::any_value);
    }
    case toml::Kind::floating: {
      auto x = v.to_float();
      if (!x) return toml_fail(x.error().message, v.range());
      return Json(*x);
    }
    case toml::Kind::boolean: return Json(v.as_bool());
    case toml::Kind::datetime: {
      Json out = Json::object();
      // A datetime becomes an object with the marker as its single key, which is why a union
      // reader finds a table without its tag.
      out[std::string(k_datetime_marker)] = v.literal();
      return out;
    }
    case toml::Kind::array: {
      Json out = Json::array();
      for (const toml::Value& item : v.items()) {
        auto c = to_content(item);
        // An error from a nested value is passed up unchanged, so its range still points at the
        // inner value.
        if (!c) return c;
        out.push_back(std::move(*c));
      }
      return out;
    }
    case toml::Kind::table: {
      Json out = Json::object();
      for (const toml::TableEntry& e : v.entries()) {
        auto c = to_content(e.value);
        if (!c) return c;
        out[e.key] = std::move(*c);
      }
      return out;
    }
  }
  return Json();
}

// The tag, positioned at its own value. An integer in the upper half of the
// unsigned 64-bit range is taken as a variant index, which never fits.
TomlResult<std::string> read_tag(const toml::Value& tag, const TomlUnionShape& u) {
  // Runs before the kind tests so that an overflowing number reports its own fault and not a bad
  // tag type.
  if (auto c = check_number(tag); !c) return std::unexpected(std::move(c.error()));
  if (tag.is_string()) {
    const std::string& text = tag.as_string();
    if (std::find(u.tags.begin(), u.tags.end(), text) == u.tags.end()) {
      return toml_fail(json::unknown_variant(u.tags), tag.range());
    }
    return text;
  }
  if (tag.is_integer()) {
    const auto n = tag.to_integer();
    // Integers of other widths fall through to the type error: scheme = 1 gives "integer `1`,
    // expected variant identifier".
    if (n && n->width() == toml::IntegerWidth::u64) {
      return toml_fail(json::invalid_value(json::found_integer(*n->to_u64()), json::expect_variant_index(u.tags.size())),
                       tag.range());
    }
  }
  return toml_invalid_type(tag, json::expect::variant_identifier);
}

}  // namespace

TomlResult<Json> toml_union_content(const toml::Value& v, const TomlUnionShape& u) {
  // An overflowing number in place of the union must report the overflow, not the mismatch raised
  // in the last branch.
  if (auto c = check_number(v); !c) return std::unexpected(std::move(c.error()));
  Json content;
  if (v.is_table()) {
    content = Json::object();
    for (const toml::TableEntry& e : v.entries()) {
      if (e.key == u.tag) {
        auto tag = read_tag(e.value, u);
        if (!tag) return std::unexpected(std::move(tag.error()));
        content[e.key] = std::move(*tag);
      } else {
        auto c = to_content(e.value);
        if (!c) return std::unexpected(std::move(c.error()));
        content[e.key] = std::move(*c);
      }
    }
  } else if (v.is_array()) {
    content = Json::array();
    const auto items = v.items();
    for (std::size_t i = 0; i < items.size(); ++i) {
      // An empty array never gets here, so it reaches the JSON reader as an empty array with no
      // tag checked.
      if (i == 0) {
        auto tag = read_tag(items[0], u);
        if (!tag) return std::unexpected(std::move(tag.error()));
        content.push_back(std::move(*tag));
      } else {
        auto c = to_content(items[i]);
        if (!c) return std::unexpected(std::move(c.error()));
        content.push_back(std::move(*c));
      }
    }
  } else if (v.is_datetime()) {
    auto c = to_content(v);
    if (!c) return std::unexpected(std::move(c.error()));
    content = std::move(*c);
  } else {
    return toml_invalid_type(v, json::expect_tagged_enum(u.name));
  }
  return content;
}

}  // namespace velmora::inventory
