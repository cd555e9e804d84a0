#pragma once

// The parser's stages, each a class over the one before: the scanner
// (position, blanks, comments, UTF-8, failures) and the literal reader (keys,
// strings, numbers, date-times). The table rules that build the document from
// them are in parser.cpp.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "layout.hpp"
#include "velmora/toml/value.hpp"

namespace velmora::toml::detail {

// The parser's access to the private parts of Value.
struct ValueBuilder {
  using Index = std::unordered_map<std::string, std::uint32_t>;
  static constexpr std::size_t k_index_threshold = 48;

  static Value make(Kind kind, SourceRange range) {
    Value v;
    v.kind_ = kind;
    v.range_ = range;
    if (kind == Kind::array) {
      v.data_.emplace<Value::k_array>();
    } else if (kind != Kind::table) {
      v.data_.emplace<Value::k_text>();
    }
    return v;
  }
  static Value make_table(TableForm form, SourceRange range, std::uint32_t block) {
    Value v = make(Kind::table, range);
    v.form_ = static_cast<std::uint8_t>(form);
    v.block_ = block;
    return v;
  }
  static TableForm form(const Value& v) { return static_cast<TableForm>(v.form_); }
  static void set_form(Value& v, TableForm f) { v.form_ = static_cast<std::uint8_t>(f); }
  static void set_form(Value& v, DatetimeForm f) { v.form_ = static_cast<std::uint8_t>(f); }
  static std::uint32_t& block(Value& v) { return v.block_; }
  static bool& frozen(Value& v) { return v.frozen_; }
  static bool& flag(Value& v) { return v.flag_; }
  static SourceRange& range(Value& v) { return v.range_; }
  static std::string& text(Value& v) { return std::get<Value::k_text>(v.data_); }
  static std::vector<Value>& items(Value& v) { return std::get<Value::k_array>(v.data_); }
  static std::vector<TableEntry>& entries(Value& v) { return std::get<Value::k_table>(v.data_); }

  // Key indexes of large tables while reading; a table refers to its index
  // by position + 1 so that moving the table keeps the link.
  struct Indexes {
    std::vector<Index> all;
  };

  static TableEntry* find_entry(Value& table, std::string_view key, Indexes& indexes) {
    auto& entries = ValueBuilder::entries(table);
    if (table.index_ != 0) {
      auto& index = indexes.all[table.index_ - 1];
      auto it = index.find(std::string(key));
      return it == index.end() ? nullptr : &entries[it->second];
    }
    for (auto& e : entries) {
      if (e.key.size() == key.size() && std::memcmp(e.key.data(), key.data(), key.size()) == 0) return &e;
    }
    return nullptr;
  }
  static Value* find(Value& table, std::string_view key, Indexes& indexes) {
    TableEntry* e = find_entry(table, key, indexes);
    return e == nullptr ? nullptr : &e->value;
  }
  static Value& add(Value& table, const std::string& key, SourceRange key_range, Value value, Indexes& indexes) {
    auto& entries = ValueBuilder::entries(table);
    entries.push_back(TableEntry{key, key_range, std::move(value)});
    if (table.index_ != 0) {
      indexes.all[table.index_ - 1].emplace(key, static_cast<std::uint32_t>(entries.size() - 1));
    } else if (entries.size() > k_index_threshold) {
      Index& index = indexes.all.emplace_back();
      index.reserve(entries.size() * 2);
      for (std::uint32_t i = 0; i < entries.size(); ++i) index.emplace(entries[i].key, i);
      table.index_ = static_cast<std::uint32_t>(indexes.all.size());
    }
    return entries.back().value;
  }

  // Sorts every table's entries by key and drops the parse-time indexes.
  static void finish(Value& v, std::vector<std::uint32_t>& order) {
    if (v.kind_ == Kind::table) {
      v.index_ = 0;
      auto& entries = ValueBuilder::entries(v);
      sort_entries(entries, order);
      for (auto& e : entries) finish(e.value, order);
    } else if (v.kind_ == Kind::array) {
      for (auto& item : items(v)) finish(item, order);
    }
  }

  // Sorts positions rather than the large entries, then moves each entry
  // once along the cycles of the permutation.
  static bool key_less(const std::string& a, const std::string& b) {
    const unsigned char x = a.empty() ? 0 : static_cast<unsigned char>(a[0]);
    const unsigned char y = b.empty() ? 0 : static_cast<unsigned char>(b[0]);
    if (x != y || a.empty() || b.empty()) return x != y ? x < y : a.size() < b.size();
    return a < b;
  }

  static void sort_entries(std::vector<TableEntry>& entries, std::vector<std::uint32_t>& order) {
    const std::size_t n = entries.size();
    if (n < 2) return;
    bool sorted = true;
    for (std::size_t i = 1; i < n && sorted; ++i) sorted = !key_less(entries[i].key, entries[i - 1].key);
    if (sorted) return;
    order.resize(n);
    for (std::uint32_t i = 0; i < n; ++i) order[i] = i;
    std::sort(order.begin(), order.end(),
              [&](std::uint32_t a, std::uint32_t b) { return key_less(entries[a].key, entries[b].key); });
    // order[i] is the entry that belongs at position i.
    for (std::size_t i = 0; i < n; ++i) {
      if (order[i] == i) continue;
      TableEntry held = std::move(entries[i]);
      std::size_t at = i;
      while (order[at] != i) {
        const std::size_t from = order[at];
        entries[at] = std::move(entries[from]);
        order[at] = static_cast<std::uint32_t>(at);
        at = from;
      }
      entries[at] = std::move(held);
      order[at] = static_cast<std::uint32_t>(at);
    }
  }
};

constexpr std::size_t k_max_depth = 128;

struct Failure {
  std::string message;
  SourceRange range;
};

struct KeyPart {
  std::string text;
  SourceRange range;
};
using Key = std::vector<KeyPart>;

inline bool is_digit(unsigned char c) { return c >= '0' && c <= '9'; }
inline bool is_hex(unsigned char c) { return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
inline bool is_bare_char(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || is_digit(c) || c == '_' || c == '-';
}

class Scanner {
 public:
  explicit Scanner(std::string_view text) : s_(reinterpret_cast<const unsigned char*>(text.data())), n_(text.size()) {}

 protected:
  [[noreturn]] void fail(std::string message, std::size_t start, std::size_t end) {
    throw Failure{std::move(message), {start, end}};
  }
  [[noreturn]] void fail_here(std::string message) { fail(std::move(message), p_, p_ < n_ ? p_ + 1 : p_); }
  void skip_ws() {
    while (p_ < n_ && (s_[p_] == ' ' || s_[p_] == '\t')) ++p_;
  }
  bool at(std::size_t i, unsigned char c) const { return i < n_ && s_[i] == c; }
  // Consumes a line break, which must be next.
  void expect_newline();
  // After a statement or header: blanks, an optional comment, then a line
  // break or the end of the text.
  void expect_line_end(const char* what);
  // Length of the valid UTF-8 sequence at i (non-ASCII lead byte), or 0.
  std::size_t utf8_length(std::size_t i) const;
  // Checks a non-ASCII character at p_ and steps over it.
  void step_utf8();
  void skip_comment();
  // Blanks, line breaks and comments between array elements or inline table
  // entries.
  void skip_trivia();

  const unsigned char* s_;
  std::size_t n_;
  std::size_t p_ = 0;
};

class LiteralReader : public Scanner {
 public:
  using Scanner::Scanner;

 protected:
  // Reads a dotted key into `key`; the strings of earlier keys are reused.
  void parse_key(Key& key);
  void parse_escape(std::string& out);
  // A single-line basic string at p_ (opening quote); appends its content.
  void parse_basic_string(std::string& out);
  void parse_literal_string(std::string& out);
  // Multi-line strings: p_ at the first of the three opening quotes.
  void parse_multiline(std::string& out, unsigned char quote);
  // Digits with single underscores between them; `digit` tells which count.
  template <class Pred> void digits(Pred digit, const char* what);
  Value parse_number();
  bool digits_at(std::size_t i, std::size_t count) const;
  // HH:MM[:SS[.fraction]] at p_.
  void parse_time(std::size_t start);
  Value parse_datetime();
  int two_digits(std::size_t i) const { return (s_[i] - '0') * 10 + (s_[i + 1] - '0'); }
};

}  // namespace velmora::toml::detail
