#include "velmora/inventory/generic_table.hpp"

namespace velmora::inventory {

namespace {

TomlResult<TomlValue> read_generic(const toml::Value& v);

TomlResult<TomlTable> read_table(const toml::Value& v) {
  TomlTable out;
  for (const toml::TableEntry& entry : v.entries()) {
    auto value = read_generic(entry.value);
    if (!value) {
      TomlReadError e = at_range(std::move(value.error()), entry.value.range());
      e.keys.insert(e.keys.begin(), entry.key);
      return std::unexpected(std::move(e));
    }
    out.emplace_hint(out.end(), entry.key, std::move(*value));
  }
  return out;
}

TomlResult<TomlValue> read_generic(const toml::Value& v) {
  switch (v.kind()) {
    case toml::Kind::string: return TomlValue{v.as_string()};
    case toml::Kind::integer: {
      auto n = v.to_integer();
      if (!n) return toml_fail(n.error().message, v.range());
      if (auto i = n->to_i64()) return TomlValue{*i};
      if (n->width() == toml::IntegerWidth::u64) {
        return toml_fail(std::string(json::toml_text::u64_too_large), v.range());
      }
      return toml_invalid_type(v, json::expect::any_toml_value);
    }
    case toml::Kind::floating: {
      auto x = v.to_float();
      if (!x) return toml_fail(x.error().message, v.range());
      return TomlValue{*x};
    }
    case toml::Kind::boolean: return TomlValue{v.as_bool()};
    case toml::Kind::datetime: return TomlValue{TomlDatetime{v.literal()}};
    case toml::Kind::array: {
      TomlArray out;
      out.reserve(v.items().size());
      for (const toml::Value& item : v.items()) {
        auto value = read_generic(item);
        if (!value) return std::unexpected(at_range(std::move(value.error()), item.range()));
        out.push_back(std::move(*value));
      }
      return TomlValue{std::move(out)};
    }
    case toml::Kind::table: {
      auto table = read_table(v);
      if (!table) return std::unexpected(std::move(table.error()));
      return TomlValue{std::move(*table)};
    }
  }
  return TomlValue{TomlTable{}};
}

}  // namespace

TomlResult<TomlTable> read_generic_table(const toml::Value& root) { return read_table(root); }

}  // namespace velmora::inventory
