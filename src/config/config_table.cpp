#include "velmora/config/config_table.hpp"

#include <string>
#include <utility>

#include "velmora/toml/document.hpp"
#include "velmora/toml/parser.hpp"
#include "velmora/toml/value.hpp"

namespace velmora::config {
namespace {

std::string dotted(const std::vector<std::string>& path) {
  std::string out;
  for (const auto& key : path) {
    if (!out.empty()) out += '.';
    out += toml::key_text(key);
  }
  return out;
}

// Our reader accepts times without seconds (TOML 1.1); readers of TOML 1.0
// do not, so the rewritten file spells the seconds out.
std::string with_seconds(std::string literal, toml::DatetimeForm form) {
  std::size_t time = std::string::npos;
  if (form == toml::DatetimeForm::local_time) {
    time = 0;
  } else if (form != toml::DatetimeForm::local_date) {
    time = 11;  // after YYYY-MM-DD and the separator
  }
  if (time == std::string::npos || literal.size() < time + 5) return literal;
  if (literal.size() == time + 5 || literal[time + 5] != ':') literal.insert(time + 5, ":00");
  return literal;
}

ConfigValue convert(const toml::Value& v) {
  switch (v.kind()) {
    case toml::Kind::string:
      return ConfigValue::string(v.as_string());
    case toml::Kind::integer:
      return ConfigValue::integer_literal(v.literal());
    case toml::Kind::floating:
      return ConfigValue::float_literal(v.literal());
    case toml::Kind::boolean:
      return ConfigValue::boolean(v.as_bool());
    case toml::Kind::datetime:
      return ConfigValue::datetime_literal(with_seconds(v.literal(), v.datetime_form()));
    case toml::Kind::array: {
      ConfigArray items;
      items.reserve(v.items().size());
      for (const auto& item : v.items()) items.push_back(convert(item));
      return ConfigValue(std::move(items));
    }
    case toml::Kind::table:
      break;
  }
  return ConfigValue(to_config_table(v));
}

// A non-empty array of tables only: written as [[name]] blocks.
bool is_table_array(const ConfigValue& v) {
  const auto* items = v.as_array();
  if (items == nullptr || items->empty()) return false;
  for (const auto& item : *items) {
    if (item.as_table() == nullptr) return false;
  }
  return true;
}

bool is_block(const ConfigValue& v) { return v.as_table() != nullptr || is_table_array(v); }

class TextWriter {
 public:
  void body(const ConfigTable& table, std::vector<std::string>& path) {
    for (const auto& [key, value] : table) {
      if (!is_block(value)) out_ += toml::key_text(key) + " = " + value.inline_text() + "\n";
    }
    for (const auto& [key, value] : table) {
      if (!is_block(value)) continue;
      path.push_back(key);
      if (const auto* sub = value.as_table()) {
        // A table that holds only tables needs no header of its own.
        bool only_blocks = !sub->empty();
        for (const auto& [k, v] : *sub) only_blocks = only_blocks && is_block(v);
        if (!only_blocks) header("[" + dotted(path) + "]");
        body(*sub, path);
      } else {
        for (const auto& element : *value.as_array()) {
          header("[[" + dotted(path) + "]]");
          body(*element.as_table(), path);
        }
      }
      path.pop_back();
    }
  }

  std::string take() && { return std::move(out_); }

 private:
  void header(const std::string& line) {
    if (!out_.empty()) out_ += '\n';
    out_ += line + "\n";
  }
  std::string out_;
};

}  // namespace

ConfigValue ConfigValue::string(std::string text) { return ConfigValue(Text{std::move(text)}); }
ConfigValue ConfigValue::boolean(bool value) { return ConfigValue(value); }
ConfigValue ConfigValue::integer(std::int64_t value) { return ConfigValue(Literal{Kind::integer, std::to_string(value)}); }
ConfigValue ConfigValue::integer_literal(std::string literal) {
  return ConfigValue(Literal{Kind::integer, std::move(literal)});
}
ConfigValue ConfigValue::float_literal(std::string literal) {
  return ConfigValue(Literal{Kind::floating, std::move(literal)});
}
ConfigValue ConfigValue::datetime_literal(std::string literal) {
  return ConfigValue(Literal{Kind::datetime, std::move(literal)});
}

ConfigValue::Kind ConfigValue::kind() const {
  switch (data_.index()) {
    case 0:
      return Kind::string;
    case 1:
      return Kind::boolean;
    case 2:
      return std::get<Literal>(data_).kind;
    case 3:
      return Kind::array;
    default:
      return Kind::table;
  }
}

const std::string* ConfigValue::as_string() const {
  const auto* text = std::get_if<Text>(&data_);
  return text != nullptr ? &text->text : nullptr;
}

std::optional<bool> ConfigValue::as_bool() const {
  const auto* b = std::get_if<bool>(&data_);
  return b != nullptr ? std::optional<bool>(*b) : std::nullopt;
}

std::optional<toml::Integer> ConfigValue::as_integer() const {
  const auto* literal = std::get_if<Literal>(&data_);
  if (literal == nullptr || literal->kind != Kind::integer) return std::nullopt;
  auto value = toml::convert_integer(literal->text);
  return value ? std::optional<toml::Integer>(*value) : std::nullopt;
}

const ConfigArray* ConfigValue::as_array() const { return std::get_if<ConfigArray>(&data_); }
const ConfigTable* ConfigValue::as_table() const { return std::get_if<ConfigTable>(&data_); }
ConfigTable* ConfigValue::as_table() { return std::get_if<ConfigTable>(&data_); }

std::string ConfigValue::inline_text() const {
  if (const auto* s = as_string()) return toml::NewValue::string(*s).text();
  if (const auto b = as_bool()) return *b ? "true" : "false";
  if (const auto* literal = std::get_if<Literal>(&data_)) return literal->text;
  std::string out;
  if (const auto* items = as_array()) {
    out = "[";
    for (std::size_t i = 0; i < items->size(); ++i) {
      if (i != 0) out += ", ";
      out += (*items)[i].inline_text();
    }
    return out + "]";
  }
  const auto& table = std::get<ConfigTable>(data_);
  if (table.empty()) return "{}";
  out = "{ ";
  bool first = true;
  for (const auto& [key, value] : table) {
    if (!first) out += ", ";
    first = false;
    out += toml::key_text(key) + " = " + value.inline_text();
  }
  return out + " }";
}

ConfigTable to_config_table(const toml::Value& root) {
  ConfigTable table;
  for (const auto& entry : root.entries()) table.emplace(entry.key, convert(entry.value));
  return table;
}

Result<ConfigTable> parse_config_text(std::string_view text) {
  auto parsed = toml::parse(text);
  if (!parsed) return fail(parsed.error().text_form(text));
  return to_config_table(*parsed);
}

std::string write_config_text(const ConfigTable& root) {
  TextWriter writer;
  std::vector<std::string> path;
  writer.body(root, path);
  return std::move(writer).take();
}

}  // namespace velmora::config
