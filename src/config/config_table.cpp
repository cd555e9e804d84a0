/*
 * Converts between config.toml text and the in-memory table. Parsing is handed to the inventory
 * reader; writing is done here by TextWriter, which walks the table recursively and carries the
 * current key path. Plain values become "key = value" lines, while tables and non-empty arrays of
 * tables become header blocks. The text is produced from values alone, so comments and layout of
 * the original file do not survive a rewrite.
 */
#include "velmora/config/config_table.hpp"

#include <algorithm>
#include <utility>
#include <vector>

#include "velmora/inventory/toml_entries.hpp"
#include "velmora/toml/document.hpp"

namespace velmora::config {
namespace {

// Each key is formatted on its own before joining, so a dot inside a key is not mistaken for a
// separator.
std::string dotted(const std::vector<std::string>& path) {
  std::string out;
  for (const auto& key : path) {
    if (!out.empty()) out += '.';
    out += toml::key_text(key);
  }
  return out;
}

// Our reader takes TOML 1.1 times without seconds ("07:32"); the first ":"
// of a datetime literal is always the one between hour and minute.
std::string with_seconds(std::string literal) {
  // In "1979-05-27T07:32Z" the colon is at 13, so the minutes end at 16; "Z" stands there instead
  // of a colon, and the result is "1979-05-27T07:32:00Z". A plain date has no colon and passes
  // through unchanged.
  const auto colon = literal.find(':');
  if (colon == std::string::npos) return literal;
  const std::size_t after_minutes = colon + 3;
  if (after_minutes <= literal.size() && (after_minutes == literal.size() || literal[after_minutes] != ':')) {
    literal.insert(after_minutes, ":00");
  }
  return literal;
}

// A non-empty array of tables only: written as [[name]] blocks.
bool is_table_array(const ConfigValue& v) {
  // all_of is true for an empty array, hence the separate test; an empty array has to be written
  // inline as [], since no block could stand for it.
  const auto* items = std::get_if<ConfigArray>(&v.value);
  return items != nullptr && !items->empty() && std::all_of(items->begin(), items->end(), [](const ConfigValue& i) {
           return std::holds_alternative<ConfigTable>(i.value);
         });
}

bool is_block(const ConfigValue& v) { return std::holds_alternative<ConfigTable>(v.value) || is_table_array(v); }

// Declared ahead because tables and values nest in each other and the two functions call each
// other.
std::string inline_text(const ConfigValue& v);

std::string inline_table(const ConfigTable& table) {
  if (table.empty()) return "{}";
  std::string out = "{ ";
  bool first = true;
  for (const auto& [key, value] : table) {
    if (!first) out += ", ";
    first = false;
    out += toml::key_text(key) + " = " + inline_text(value);
  }
  return out + " }";
}

std::string inline_text(const ConfigValue& v) {
  // One overload per alternative, so a new value type without an overload fails to compile.
  struct Visit {
    std::string operator()(const std::string& s) const { return toml::NewValue::string(s).text(); }
    std::string operator()(std::int64_t n) const { return toml::NewValue::integer(n).text(); }
    std::string operator()(double x) const { return toml::NewValue::floating(x).text(); }
    std::string operator()(bool b) const { return b ? "true" : "false"; }
    std::string operator()(const inventory::TomlDatetime& d) const { return with_seconds(d.text); }
    std::string operator()(const ConfigArray& items) const {
      std::string out = "[";
      for (std::size_t i = 0; i < items.size(); ++i) {
        if (i != 0) out += ", ";
        out += inline_text(items[i]);
      }
      return out + "]";
    }
    std::string operator()(const ConfigTable& table) const { return inline_table(table); }
  };
  return std::visit(Visit{}, v.value);
}

// Collects the whole text in one string while path holds the keys from the root to the table being
// written.
class TextWriter {
 public:
  void body(const ConfigTable& table, std::vector<std::string>& path) {
    // Plain keys must come before all blocks: in TOML a key after a header belongs to that
    // header's table, so "a = 1" written after "[b]" would read back as b.a.
    for (const auto& [key, value] : table) {
      if (!is_block(value)) out_ += toml::key_text(key) + " = " + inline_text(value) + "\n";
    }
    for (const auto& [key, value] : table) {
      if (!is_block(value)) continue;
      path.push_back(key);
      if (const auto* sub = std::get_if<ConfigTable>(&value.value)) {
        // A table that holds only tables needs no header of its own.
        const bool only_blocks = !sub->empty() && std::all_of(sub->begin(), sub->end(),
                                                              [](const auto& e) { return is_block(e.second); });
        if (!only_blocks) header("[" + dotted(path) + "]");
        body(*sub, path);
      } else {
        // Every element repeats the same header, and its subtables follow at once, because TOML
        // attaches them to the latest element.
        for (const auto& element : std::get<ConfigArray>(value.value)) {
          header("[[" + dotted(path) + "]]");
          body(std::get<ConfigTable>(element.value), path);
        }
      }
      // Restores the path for the next sibling; each push above is matched here.
      path.pop_back();
    }
  }

  // Callable only on an expiring writer, since it moves the text out.
  std::string take() && { return std::move(out_); }

 private:
  void header(const std::string& line) {
    // Puts a blank line between blocks but none at the top of the file.
    if (!out_.empty()) out_ += '\n';
    out_ += line + "\n";
  }
  std::string out_;
};

}  // namespace

Result<ConfigTable> parse_config_text(std::string_view text) {
  auto root = inventory::parse_config_toml(text);
  if (!root) return fail(root.error().text_form());
  return std::move(*root);
}

std::string write_config_text(const ConfigTable& root) {
  TextWriter writer;
  std::vector<std::string> path;
  writer.body(root, path);
  return std::move(writer).take();
}

}  // namespace velmora::config
