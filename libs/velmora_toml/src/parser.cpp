/*
 * Reads TOML text into a tree of Value objects in one forward pass, stopping at the first error.
 * Parser::run takes the text line by line: a header moves current_ to another table, and a
 * statement parses its key and value and inserts them there. All parse methods share the position
 * p_ and leave it just past what they consumed. Errors travel as a thrown Failure, which
 * parse_with_layout turns into a ParseError. ValueBuilder makes and edits the tree, and its finish
 * step sorts the tables once reading is done.
 */
#include "velmora/toml/parser.hpp"

#include <algorithm>
#include <cstring>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "layout.hpp"

namespace velmora::toml {

namespace detail {

// The parser's access to the private parts of Value.
struct ValueBuilder {
  using Index = std::unordered_map<std::string, std::uint32_t>;
  // Up to 48 entries a table is searched linearly; adding the 49th builds a hash index over all of
  // them.
  static constexpr std::size_t k_index_threshold = 48;

  // Tables get no emplace because entries() relies on a new Value already holding the table
  // alternative. Scalars, booleans included, hold the text alternative.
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
  // form_ stores either enum, so it can only be read together with the kind: a TableForm for
  // tables, a DatetimeForm for datetimes.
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

  // Returns null when the key is absent. The pointer goes into the table's entry vector, so the
  // next add to the same table may invalidate it.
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
  // The caller must have checked that the key is absent, since nothing here rejects a second
  // entry. The returned reference lasts until the next add to this table.
  static Value& add(Value& table, const std::string& key, SourceRange key_range, Value value, Indexes& indexes) {
    auto& entries = ValueBuilder::entries(table);
    entries.push_back(TableEntry{key, key_range, std::move(value)});
    if (table.index_ != 0) {
      // An indexed table must have each new entry recorded here as well, or find_entry would miss
      // it and let a duplicate through.
      indexes.all[table.index_ - 1].emplace(key, static_cast<std::uint32_t>(entries.size() - 1));
    } else if (entries.size() > k_index_threshold) {
      Index& index = indexes.all.emplace_back();
      index.reserve(entries.size() * 2);
      for (std::uint32_t i = 0; i < entries.size(); ++i) index.emplace(entries[i].key, i);
      // Stored after the emplace_back, so the first index gets number 1 and 0 keeps meaning "no
      // index".
      table.index_ = static_cast<std::uint32_t>(indexes.all.size());
    }
    return entries.back().value;
  }

  // Sorts every table's entries by key and drops the parse-time indexes.
  static void finish(Value& v, std::vector<std::uint32_t>& order) {
    if (v.kind_ == Kind::table) {
      // Sorting moves the entries, so the positions held in the index no longer match; the link
      // has to go first.
      v.index_ = 0;
      auto& entries = ValueBuilder::entries(v);
      sort_entries(entries, order);
      // `order` is only scratch space for sort_entries, which is done with it by now, so the
      // nested calls can reuse the same buffer.
      for (auto& e : entries) finish(e.value, order);
    } else if (v.kind_ == Kind::array) {
      for (auto& item : items(v)) finish(item, order);
    }
  }

  // Sorts positions rather than the large entries, then moves each entry
  // once along the cycles of the permutation.
  static bool key_less(const std::string& a, const std::string& b) {
    // Compares the first bytes before calling the full string comparison. They are taken as
    // unsigned, as std::string does, so the result equals a < b. An empty key counts as 0 here,
    // and the size then decides between it and a key that starts with a zero byte.
    const unsigned char x = a.empty() ? 0 : static_cast<unsigned char>(a[0]);
    const unsigned char y = b.empty() ? 0 : static_cast<unsigned char>(b[0]);
    if (x != y || a.empty() || b.empty()) return x != y ? x < y : a.size() < b.size();
    return a < b;
  }

  // std::sort does not keep equal elements in order, which does not matter here because the keys
  // within a table are unique.
  static void sort_entries(std::vector<TableEntry>& entries, std::vector<std::uint32_t>& order) {
    const std::size_t n = entries.size();
    if (n < 2) return;
    bool sorted = true;
    // Keys already in order, as in a file written sorted, cost one pass and no moves.
    for (std::size_t i = 1; i < n && sorted; ++i) sorted = !key_less(entries[i].key, entries[i - 1].key);
    if (sorted) return;
    order.resize(n);
    for (std::uint32_t i = 0; i < n; ++i) order[i] = i;
    std::sort(order.begin(), order.end(),
              [&](std::uint32_t a, std::uint32_t b) { return key_less(entries[a].key, entries[b].key); });
    // order[i] is the entry that belongs at position i.
    for (std::size_t i = 0; i < n; ++i) {
      if (order[i] == i) continue;
      // Follows one cycle with a single entry held aside. For keys c, a, b the order is 1, 2, 0: c
      // is held, a moves to 0, b moves to 1, and c lands at 2.
      TableEntry held = std::move(entries[i]);
      std::size_t at = i;
      while (order[at] != i) {
        const std::size_t from = order[at];
        entries[at] = std::move(entries[from]);
        // Marks the position as settled, so the outer loop skips it when it gets there.
        order[at] = static_cast<std::uint32_t>(at);
        at = from;
      }
      entries[at] = std::move(held);
      order[at] = static_cast<std::uint32_t>(at);
    }
  }
};

}  // namespace detail

namespace {

using detail::LayoutItem;
using VB = detail::ValueBuilder;

// Bounds the recursion of parse_value and of finish. Depth counts headers and dotted key parts as
// well as brackets, because each of them adds a level to the tree.
constexpr std::size_t k_max_depth = 128;

// Thrown by Parser::fail and caught in parse_with_layout. The range holds byte offsets into the
// text, a byte order mark included.
struct Failure {
  std::string message;
  SourceRange range;
};

struct KeyPart {
  std::string text;
  SourceRange range;
};
using Key = std::vector<KeyPart>;

bool is_digit(unsigned char c) { return c >= '0' && c <= '9'; }
bool is_hex(unsigned char c) {
  return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}
bool is_bare_char(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || is_digit(c) || c == '_' || c == '-';
}
// Expects a character that passed is_hex; whatever is not a digit or a lower-case letter is taken
// as upper case.
int hex_value(unsigned char c) {
  if (is_digit(c)) return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return c - 'A' + 10;
}

// Expects a valid scalar value, which parse_escape checks beforehand. For 0xE9 the two-byte branch
// gives 0xC0 | 3 = 0xC3 and 0x80 | 0x29 = 0xA9.
void append_utf8(std::string& out, std::uint32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

bool leap_year(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }
// `m` must be 1 to 12, as it indexes the array. February has 29 days in 2000 but 28 in 1900.
int days_in_month(int y, int m) {
  static constexpr int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return m == 2 && leap_year(y) ? 29 : days[m - 1];
}

// Joins all parts of the base keys and then the first extra_count parts of `extra` with dots. The
// result is empty for the document root.
std::string display_path(const std::vector<const Key*>& base, const Key* extra, std::size_t extra_count) {
  std::string out;
  auto add = [&](const std::string& k) {
    if (!out.empty()) out.push_back('.');
    detail::append_key(out, k);
  };
  for (const Key* k : base) {
    for (const auto& part : *k) add(part.text);
  }
  if (extra != nullptr) {
    for (std::size_t i = 0; i < extra_count; ++i) add((*extra)[i].text);
  }
  return out;
}

// Good for one run: the result is moved out of root_, and a thrown Failure leaves the state half
// updated.
class Parser {
 public:
  // The text is not copied, so it must outlive the parser. Reading it as unsigned bytes makes
  // tests such as c >= 0x7F hold for non-ASCII input. `layout` may be null.
  Parser(std::string_view text, std::vector<LayoutItem>* layout)
      : s_(reinterpret_cast<const unsigned char*>(text.data())), n_(text.size()), layout_(layout) {}

  Value run() {
    root_ = VB::make_table(TableForm::root, {0, n_}, 0);
    current_ = &root_;
    current_depth_ = 0;
    // Skips a UTF-8 byte order mark, which would otherwise fail as an unexpected character in a
    // key.
    if (n_ >= 3 && s_[0] == 0xEF && s_[1] == 0xBB && s_[2] == 0xBF) p_ = 3;
    while (p_ < n_) {
      const std::size_t line_start = p_;
      skip_ws();
      if (p_ >= n_) break;
      const unsigned char c = s_[p_];
      if (c == '\n') {
        ++p_;
        continue;
      }
      if (c == '\r') {
        expect_newline();
        continue;
      }
      if (c == '#') {
        skip_comment();
        if (p_ < n_) expect_newline();
        continue;
      }
      LayoutItem::Kind kind = LayoutItem::Kind::key_value;
      if (c == '[') {
        kind = parse_header();
      } else {
        parse_statement();
      }
      // The item runs from the start of the line, indentation included, past its comment and line
      // break. Blank and comment-only lines took a `continue` above and leave no item.
      if (layout_ != nullptr) layout_->push_back(LayoutItem{line_start, p_, kind});
    }
    std::vector<std::uint32_t> order;
    // Has to wait until the whole text is read: sorting moves entries, which breaks current_ and
    // the indexes.
    VB::finish(root_, order);
    return std::move(root_);
  }

 private:
  [[noreturn]] void fail(std::string message, std::size_t start, std::size_t end) {
    throw Failure{std::move(message), {start, end}};
  }
  [[noreturn]] void fail_here(std::string message) {
    // Marks the single byte at p_, or an empty range at the end of the text.
    fail(std::move(message), p_, p_ < n_ ? p_ + 1 : p_);
  }

  // False beyond the end, so callers can look several bytes ahead without their own bounds check.
  bool at(std::size_t i, unsigned char c) const { return i < n_ && s_[i] == c; }

  void skip_ws() {
    while (p_ < n_ && (s_[p_] == ' ' || s_[p_] == '\t')) ++p_;
  }

  // Consumes a line break, which must be next.
  void expect_newline() {
    if (at(p_, '\n')) {
      ++p_;
    } else if (at(p_, '\r') && at(p_ + 1, '\n')) {
      p_ += 2;
    } else if (at(p_, '\r')) {
      fail_here("carriage return without a line feed");
    } else {
      fail_here("expected a newline");
    }
  }

  // After a statement or header: blanks, an optional comment, then a line
  // break or the end of the text.
  void expect_line_end(const char* what) {
    skip_ws();
    // skip_comment stops in front of the line break, which is then consumed below.
    if (at(p_, '#')) skip_comment();
    if (p_ >= n_) return;
    if (s_[p_] == '\n' || s_[p_] == '\r') {
      expect_newline();
      return;
    }
    fail_here(std::string("expected a newline after ") + what);
  }

  // Length of the valid UTF-8 sequence at i (non-ASCII lead byte), or 0.
  std::size_t utf8_length(std::size_t i) const {
    const unsigned char c = s_[i];
    std::size_t len;
    std::uint32_t cp;
    // Lead bytes 0xC0 and 0xC1 are left out because they could only begin overlong forms of ASCII,
    // and those above 0xF4 because they exceed U+10FFFF.
    if (c >= 0xC2 && c <= 0xDF) {
      len = 2;
      cp = c & 0x1F;
    } else if (c >= 0xE0 && c <= 0xEF) {
      len = 3;
      cp = c & 0x0F;
    } else if (c >= 0xF0 && c <= 0xF4) {
      len = 4;
      cp = c & 0x07;
    } else {
      return 0;
    }
    if (i + len > n_) return 0;
    for (std::size_t k = 1; k < len; ++k) {
      if ((s_[i + k] & 0xC0) != 0x80) return 0;
      cp = (cp << 6) | (s_[i + k] & 0x3F);
    }
    // Rejects overlong forms and surrogates: E0 80 80 decodes to 0, and ED A0 80 to 0xD800.
    if (len == 3 && (cp < 0x800 || (cp >= 0xD800 && cp <= 0xDFFF))) return 0;
    // The lead byte alone does not settle the upper limit: F4 90 80 80 decodes to 0x110000.
    if (len == 4 && (cp < 0x10000 || cp > 0x10FFFF)) return 0;
    return len;
  }

  // Checks a non-ASCII character at p_ and steps over it.
  void step_utf8() {
    const std::size_t len = utf8_length(p_);
    if (len == 0) fail_here("invalid UTF-8");
    p_ += len;
  }

  void skip_comment() {
    ++p_;  // '#'
    while (p_ < n_) {
      const unsigned char c = s_[p_];
      if (c == '\n') return;
      if (c == '\r') {
        // The line break stays unread, because callers need it to see that the line has ended.
        if (at(p_ + 1, '\n')) return;
        fail_here("carriage return without a line feed");
      }
      if (c < 0x80) {
        if ((c < 0x20 && c != '\t') || c == 0x7F) fail_here("control character in a comment");
        ++p_;
      } else {
        step_utf8();
      }
    }
  }

  // Blanks, line breaks and comments between array elements or inline table
  // entries.
  void skip_trivia() {
    for (;;) {
      skip_ws();
      if (p_ >= n_) return;
      const unsigned char c = s_[p_];
      if (c == '\n' || c == '\r') {
        expect_newline();
      } else if (c == '#') {
        skip_comment();
      } else {
        return;
      }
    }
  }

  // ---- keys ----

  // Reads a dotted key into `key`; the strings of earlier keys are reused.
  void parse_key(Key& key) {
    std::size_t count = 0;
    for (;;) {
      const std::size_t start = p_;
      if (count == key.size()) key.emplace_back();
      KeyPart& part = key[count];
      // parse_basic_string appends, so text left from an earlier key must be cleared first.
      part.text.clear();
      if (p_ < n_ && is_bare_char(s_[p_])) {
        while (p_ < n_ && is_bare_char(s_[p_])) ++p_;
        part.text.assign(reinterpret_cast<const char*>(s_ + start), p_ - start);
      } else if (at(p_, '"')) {
        // Without this check `"""` would read as an empty key followed by a stray quote and give a
        // misleading message.
        if (at(p_ + 1, '"') && at(p_ + 2, '"')) fail(std::string("a key cannot be a multi-line string"), p_, p_ + 3);
        parse_basic_string(part.text);
      } else if (at(p_, '\'')) {
        if (at(p_ + 1, '\'') && at(p_ + 2, '\'')) fail(std::string("a key cannot be a multi-line string"), p_, p_ + 3);
        parse_literal_string(part.text);
      } else {
        key.resize(count);
        fail_here("expected a key");
      }
      // Taken before skip_ws, so the range covers quotes but no blanks around the dots.
      part.range = {start, p_};
      ++count;
      if (count > k_max_depth) fail("key has too many parts", start, p_);
      skip_ws();
      if (!at(p_, '.')) break;
      ++p_;
      skip_ws();
    }
    // Drops parts left from a longer earlier key. At this point p_ is past any blanks, so callers
    // can test for `=` or `]` directly.
    key.resize(count);
  }

  // ---- strings ----

  void parse_escape(std::string& out) {
    const std::size_t start = p_;
    ++p_;  // backslash
    if (p_ >= n_) fail("invalid escape sequence", start, p_);
    const unsigned char c = s_[p_++];
    switch (c) {
      case 'b': out.push_back('\b'); return;
      case 't': out.push_back('\t'); return;
      case 'n': out.push_back('\n'); return;
      case 'f': out.push_back('\f'); return;
      case 'r': out.push_back('\r'); return;
      case 'e': out.push_back('\x1B'); return;
      case '"': out.push_back('"'); return;
      case '\\': out.push_back('\\'); return;
      case 'x':
      case 'u':
      case 'U': {
        const std::size_t digits = c == 'x' ? 2 : c == 'u' ? 4 : 8;
        std::uint32_t cp = 0;
        for (std::size_t k = 0; k < digits; ++k) {
          if (p_ >= n_ || !is_hex(s_[p_])) fail("invalid escape sequence", start, p_ < n_ ? p_ + 1 : p_);
          cp = (cp << 4) | static_cast<std::uint32_t>(hex_value(s_[p_++]));
        }
        if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
          fail("escape is not a Unicode scalar value", start, p_);
        }
        append_utf8(out, cp);
        return;
      }
      default:
        fail("invalid escape sequence", start, p_);
    }
  }

  // A single-line basic string at p_ (opening quote); appends its content.
  void parse_basic_string(std::string& out) {
    const std::size_t start = p_;
    ++p_;
    for (;;) {
      const std::size_t run = p_;
      while (p_ < n_) {
        const unsigned char c = s_[p_];
        // Plain ASCII is gathered into one run and appended in a single call. Anything else ends
        // the run and is handled below, including a tab, which is allowed but lies under 0x20.
        if (c == '"' || c == '\\' || c < 0x20 || c >= 0x7F) break;
        ++p_;
      }
      out.append(reinterpret_cast<const char*>(s_ + run), p_ - run);
      if (p_ >= n_) fail("unterminated string", start, p_);
      const unsigned char c = s_[p_];
      if (c == '"') {
        ++p_;
        return;
      }
      if (c == '\\') {
        parse_escape(out);
      } else if (c == '\n' || c == '\r') {
        fail("unterminated string", start, p_);
      } else if (c == '\t') {
        out.push_back('\t');
        ++p_;
      } else if (c < 0x80) {
        fail_here("control character in a string");
      } else {
        const std::size_t from = p_;
        step_utf8();
        out.append(reinterpret_cast<const char*>(s_ + from), p_ - from);
      }
    }
  }

  void parse_literal_string(std::string& out) {
    const std::size_t start = p_;
    ++p_;
    const std::size_t content = p_;
    for (;;) {
      if (p_ >= n_) fail("unterminated string", start, p_);
      const unsigned char c = s_[p_];
      if (c == '\'') break;
      if (c == '\n' || c == '\r') fail("unterminated string", start, p_);
      if (c < 0x80) {
        if ((c < 0x20 && c != '\t') || c == 0x7F) fail_here("control character in a string");
        ++p_;
      } else {
        step_utf8();
      }
    }
    // There are no escapes, so the content is one slice of the source. Unlike parse_basic_string
    // this replaces what `out` held.
    out.assign(reinterpret_cast<const char*>(s_ + content), p_ - content);
    ++p_;
  }

  // Multi-line strings: p_ at the first of the three opening quotes.
  void parse_multiline(std::string& out, unsigned char quote) {
    const std::size_t start = p_;
    p_ += 3;
    // A line break directly after the opening quotes is not part of the string.
    if (at(p_, '\n')) {
      ++p_;
    } else if (at(p_, '\r') && at(p_ + 1, '\n')) {
      p_ += 2;
    }
    for (;;) {
      if (p_ >= n_) fail("unterminated string", start, p_);
      const unsigned char c = s_[p_];
      if (c == quote) {
        std::size_t count = 0;
        while (at(p_ + count, quote)) ++count;
        // One or two quotes in a row are ordinary content.
        if (count < 3) {
          out.append(count, static_cast<char>(quote));
          p_ += count;
          continue;
        }
        // The last three quotes close the string and up to two before them belong to it: five in a
        // row add two quotes to the content, six are an error.
        if (count > 5) fail("too many quotes at the end of a multi-line string", p_, p_ + count);
        out.append(count - 3, static_cast<char>(quote));
        p_ += count;
        return;
      }
      if (c == '\\' && quote == '"') {
        // A backslash at the end of a line trims the line break and all
        // blanks and line breaks after it.
        std::size_t q = p_ + 1;
        while (q < n_ && (s_[q] == ' ' || s_[q] == '\t')) ++q;
        if (at(q, '\n') || (at(q, '\r') && at(q + 1, '\n'))) {
          p_ = q;
          for (;;) {
            if (at(p_, ' ') || at(p_, '\t') || at(p_, '\n')) {
              ++p_;
            } else if (at(p_, '\r') && at(p_ + 1, '\n')) {
              p_ += 2;
            } else {
              break;
            }
          }
          if (at(p_, '\r')) fail_here("carriage return without a line feed");
          continue;
        }
        parse_escape(out);
        continue;
      }
      if (c == '\n') {
        out.push_back('\n');
        ++p_;
      } else if (c == '\r') {
        if (!at(p_ + 1, '\n')) fail_here("carriage return without a line feed");
        // CRLF is stored as a plain line feed, so the value does not depend on the file's line
        // endings.
        out.push_back('\n');
        p_ += 2;
      } else if (c < 0x80) {
        if ((c < 0x20 && c != '\t') || c == 0x7F) fail_here("control character in a string");
        out.push_back(static_cast<char>(c));
        ++p_;
      } else {
        const std::size_t from = p_;
        step_utf8();
        out.append(reinterpret_cast<const char*>(s_ + from), p_ - from);
      }
    }
  }

  // ---- numbers and datetimes ----

  // Digits with single underscores between them; `digit` tells which count.
  template <class Pred>
  void digits(Pred digit, const char* what) {
    // Needing a digit at the start and after each underscore rules out `_1`, `1__0` and `1_`.
    if (p_ >= n_ || !digit(s_[p_])) fail_here(std::string("expected a digit in ") + what);
    for (;;) {
      while (p_ < n_ && digit(s_[p_])) ++p_;
      if (!at(p_, '_')) return;
      ++p_;
      if (p_ >= n_ || !digit(s_[p_])) fail("an underscore must stand between digits", p_ - 1, p_);
    }
  }

  // Checks the syntax only. The value keeps its source spelling, so `+1_000` is stored with sign
  // and underscore, and a number too large for an integer type is not noticed here.
  Value parse_number() {
    const std::size_t start = p_;
    bool sign = false;
    if (at(p_, '+') || at(p_, '-')) {
      sign = true;
      ++p_;
    }
    auto finish = [&](Kind kind) {
      Value v = VB::make(kind, {start, p_});
      VB::text(v).assign(reinterpret_cast<const char*>(s_ + start), p_ - start);
      return v;
    };
    // Only the three letters are consumed. In `infx` the x is left over and fails in the caller,
    // which expects a separator or the end of the line.
    if (p_ + 3 <= n_ && (std::memcmp(s_ + p_, "inf", 3) == 0 || std::memcmp(s_ + p_, "nan", 3) == 0)) {
      p_ += 3;
      return finish(Kind::floating);
    }
    if (at(p_, '0') && (at(p_ + 1, 'x') || at(p_ + 1, 'o') || at(p_ + 1, 'b'))) {
      if (sign) fail("a sign is not allowed before 0x, 0o or 0b", start, p_ + 2);
      const unsigned char base = s_[p_ + 1];
      p_ += 2;
      if (base == 'x') {
        digits(is_hex, "a hexadecimal integer");
      } else if (base == 'o') {
        digits([](unsigned char c) { return c >= '0' && c <= '7'; }, "an octal integer");
      } else {
        digits([](unsigned char c) { return c == '0' || c == '1'; }, "a binary integer");
      }
      return finish(Kind::integer);
    }
    if (at(p_, '0')) {
      ++p_;
      // `0`, `0.5` and `0e1` pass, while `012` and `0_1` are refused.
      if (p_ < n_ && (is_digit(s_[p_]) || s_[p_] == '_')) fail("leading zeros are not allowed", start, p_ + 1);
    } else if (p_ < n_ && is_digit(s_[p_])) {
      digits(is_digit, "a number");
    } else {
      fail_here("expected a value");
    }
    bool is_float = false;
    if (at(p_, '.')) {
      ++p_;
      digits(is_digit, "the fraction of a float");
      is_float = true;
    }
    if (at(p_, 'e') || at(p_, 'E')) {
      ++p_;
      if (at(p_, '+') || at(p_, '-')) ++p_;
      digits(is_digit, "the exponent of a float");
      is_float = true;
    }
    return finish(is_float ? Kind::floating : Kind::integer);
  }

  bool digits_at(std::size_t i, std::size_t count) const {
    if (i + count > n_) return false;
    for (std::size_t k = 0; k < count; ++k) {
      if (!is_digit(s_[i + k])) return false;
    }
    return true;
  }
  int two_digits(std::size_t i) const { return (s_[i] - '0') * 10 + (s_[i + 1] - '0'); }

  // HH:MM[:SS[.fraction]] at p_.
  void parse_time(std::size_t start) {
    // `start` is only for messages: after a date it points at the date, so the error marks the
    // whole value.
    if (!digits_at(p_, 2) || !at(p_ + 2, ':') || !digits_at(p_ + 3, 2)) fail_here("invalid time");
    const int hour = two_digits(p_);
    const int minute = two_digits(p_ + 3);
    p_ += 5;
    int second = 0;
    if (at(p_, ':')) {
      if (!digits_at(p_ + 1, 2)) fail_here("invalid time");
      second = two_digits(p_ + 1);
      p_ += 3;
      if (at(p_, '.')) {
        ++p_;
        if (!digits_at(p_, 1)) fail_here("invalid time");
        while (p_ < n_ && is_digit(s_[p_])) ++p_;
      }
    }
    // A second of 60 is accepted for leap seconds.
    if (hour > 23 || minute > 59 || second > 60) fail("invalid time", start, p_);
  }

  Value parse_datetime() {
    const std::size_t start = p_;
    DatetimeForm form = DatetimeForm::local_time;
    if (digits_at(p_, 4) && at(p_ + 4, '-')) {
      if (!digits_at(p_ + 5, 2) || !at(p_ + 7, '-') || !digits_at(p_ + 8, 2)) fail("invalid date", start, p_ + 4);
      const int year = (s_[p_] - '0') * 1000 + (s_[p_ + 1] - '0') * 100 + two_digits(p_ + 2);
      const int month = two_digits(p_ + 5);
      const int day = two_digits(p_ + 8);
      p_ += 10;
      // The month must be tested before days_in_month uses it as an index; the short-circuit
      // ensures that.
      if (month < 1 || month > 12 || day < 1 || day > days_in_month(year, month)) fail("invalid date", start, p_);
      form = DatetimeForm::local_date;
      const bool t = at(p_, 'T') || at(p_, 't');
      // A blank joins date and time only if something like `07:` follows. In `1979-05-27 # note`
      // the value ends as a local date and the blank is left to the caller.
      const bool blank_time = at(p_, ' ') && digits_at(p_ + 1, 2) && at(p_ + 3, ':');
      if (t || blank_time) {
        ++p_;
        parse_time(start);
        form = DatetimeForm::local_date_time;
        // Reached only after a date, so an offset behind a bare time is left unread and the caller
        // rejects it.
        if (at(p_, 'Z') || at(p_, 'z')) {
          ++p_;
          form = DatetimeForm::offset_date_time;
        } else if (at(p_, '+') || at(p_, '-')) {
          if (!digits_at(p_ + 1, 2) || !at(p_ + 3, ':') || !digits_at(p_ + 4, 2)) fail_here("invalid time offset");
          if (two_digits(p_ + 1) > 23 || two_digits(p_ + 4) > 59) fail("invalid time offset", p_, p_ + 6);
          p_ += 6;
          form = DatetimeForm::offset_date_time;
        }
      }
    } else {
      parse_time(start);
    }
    Value v = VB::make(Kind::datetime, {start, p_});
    VB::set_form(v, form);
    VB::text(v).assign(reinterpret_cast<const char*>(s_ + start), p_ - start);
    return v;
  }

  // ---- values ----

  Value parse_value(std::size_t depth) {
    if (p_ >= n_) fail_here("expected a value");
    const unsigned char c = s_[p_];
    const std::size_t start = p_;
    switch (c) {
      case '"':
      case '\'': {
        // The range is filled in afterwards, since the end is known only once the string is read.
        Value v = VB::make(Kind::string, {});
        if (at(p_ + 1, c) && at(p_ + 2, c)) {
          parse_multiline(VB::text(v), c);
        } else if (c == '"') {
          parse_basic_string(VB::text(v));
        } else {
          parse_literal_string(VB::text(v));
        }
        VB::range(v) = {start, p_};
        return v;
      }
      case 't':
      case 'f': {
        const bool value = c == 't';
        const std::size_t len = value ? 4 : 5;
        if (p_ + len > n_ || std::memcmp(s_ + p_, value ? "true" : "false", len) != 0) fail_here("expected a value");
        p_ += len;
        Value v = VB::make(Kind::boolean, {start, p_});
        VB::flag(v) = value;
        return v;
      }
      case '[':
        return parse_array(depth);
      case '{':
        return parse_inline_table(depth);
      default:
        break;
    }
    // Has to come before parse_number, which would take `1979` from `1979-05-27` as an integer and
    // leave the rest behind.
    if (is_digit(c) && ((digits_at(p_, 4) && at(p_ + 4, '-')) || (digits_at(p_, 2) && at(p_ + 2, ':')))) {
      return parse_datetime();
    }
    if (is_digit(c) || c == '+' || c == '-' || c == 'i' || c == 'n') return parse_number();
    fail_here("expected a value");
  }

  Value parse_array(std::size_t depth) {
    if (depth >= k_max_depth) fail_here("values are nested too deeply");
    Value arr = VB::make(Kind::array, {p_, p_});
    ++p_;
    auto& items = VB::items(arr);
    for (;;) {
      skip_trivia();
      if (p_ >= n_) fail_here("unterminated array");
      // Testing for the bracket at the top of the loop accepts both `[]` and a trailing comma,
      // while `[,]` fails in parse_value.
      if (s_[p_] == ']') break;
      items.push_back(parse_value(depth + 1));
      skip_trivia();
      if (at(p_, ',')) {
        ++p_;
        continue;
      }
      if (at(p_, ']')) break;
      fail_here("expected `,` or `]` in an array");
    }
    ++p_;
    VB::range(arr).end = p_;
    return arr;
  }

  Value parse_inline_table(std::size_t depth) {
    if (depth >= k_max_depth) fail_here("values are nested too deeply");
    // A block number of its own means dotted tables created between these braces can be extended
    // only from between them.
    Value table = VB::make_table(TableForm::inline_table, {p_, p_}, next_block_++);
    ++p_;
    // Local rather than key_, because inline tables nest and the outer statement still needs its
    // key for the insert.
    Key key;
    for (;;) {
      skip_trivia();
      if (p_ >= n_) fail_here("unterminated inline table");
      if (s_[p_] == '}') break;
      parse_key(key);
      if (!at(p_, '=')) fail_here("expected `=` after a key");
      ++p_;
      skip_ws();
      if (depth + key.size() >= k_max_depth) fail("values are nested too deeply", key[0].range.start, p_);
      // Lets an error inside the value name its full path. It is popped before insert, because
      // duplicate() adds the key itself.
      context_.push_back(&key);
      Value v = parse_value(depth + key.size());
      context_.pop_back();
      insert(table, key, std::move(v), VB::block(table));
      skip_trivia();
      if (at(p_, ',')) {
        ++p_;
        continue;
      }
      if (at(p_, '}')) break;
      fail_here("expected `,` or `}` in an inline table");
    }
    ++p_;
    VB::range(table).end = p_;
    // From here on insert and parse_header refuse to add to this table.
    VB::frozen(table) = true;
    return table;
  }

  // ---- tables ----

  [[noreturn]] void duplicate(const Key& key, std::size_t index) {
    // `index` is the part that clashed, and the parts before it complete the path. A second `a.b`
    // under `[t]` gives: duplicate key `b` in table `t.a`.
    std::string path = display_path(context_, &key, index);
    std::string message = "duplicate key `";
    detail::append_key(message, key[index].text);
    message += path.empty() ? "` in document root" : "` in table `" + path + "`";
    fail(std::move(message), key[index].range.start, key[index].range.end);
  }

  // Puts `value` under the dotted `key` into `table`, creating the tables in
  // between. `block` is the header block or inline table being read: dotted
  // tables can only be extended from the place that created them.
  void insert(Value& table, const Key& key, Value value, std::uint32_t block) {
    Value* t = &table;
    // With `a.b = 1` the table `a` is created as dotted and stamped with the block. `a.c = 2` in
    // the same block extends it, while a dotted key from another block fails.
    for (std::size_t i = 0; i + 1 < key.size(); ++i) {
      Value* child = VB::find(*t, key[i].text, indexes_);
      if (child == nullptr) {
        child = &VB::add(*t, key[i].text, key[i].range, VB::make_table(TableForm::dotted, key[i].range, block), indexes_);
      } else if (child->kind() == Kind::table && !VB::frozen(*child)) {
        const TableForm form = VB::form(*child);
        if (form == TableForm::implicit) {
          // A table known only from a longer header such as `[a.b.c]` is claimed by the first
          // dotted key that goes through it. It is no longer implicit, so a later header naming it
          // is refused.
          VB::set_form(*child, TableForm::dotted);
          VB::block(*child) = block;
        } else if ((form != TableForm::dotted && form != TableForm::inline_table) || VB::block(*child) != block) {
          duplicate(key, i);
        }
      } else {
        duplicate(key, i);
      }
      t = child;
    }
    const KeyPart& last = key.back();
    if (VB::find(*t, last.text, indexes_) != nullptr) duplicate(key, key.size() - 1);
    VB::add(*t, last.text, last.range, std::move(value), indexes_);
  }

  void parse_statement() {
    parse_key(key_);
    if (!at(p_, '=')) fail_here("expected `=` after a key");
    ++p_;
    skip_ws();
    // Counts the parts of the key too, so `a.b = []` at the root parses its value at depth 2.
    const std::size_t depth = current_depth_ + key_.size();
    if (depth >= k_max_depth) fail("values are nested too deeply", key_[0].range.start, p_);
    context_.push_back(&key_);
    Value v = parse_value(depth);
    context_.pop_back();
    // current_ stays valid across this call, because only entries below it are added or moved.
    insert(*current_, key_, std::move(v), block_);
    expect_line_end("a value");
  }

  LayoutItem::Kind parse_header() {
    const std::size_t start = p_;
    const bool array = at(p_ + 1, '[');
    p_ += array ? 2 : 1;
    skip_ws();
    parse_key(header_);
    if (!at(p_, ']')) fail_here("expected `]` after a table name");
    ++p_;
    if (array) {
      if (!at(p_, ']')) fail_here("expected `]]` after an array-of-tables name");
      ++p_;
    }
    // Saved now because expect_line_end moves p_ past the comment and line break.
    const SourceRange range{start, p_};
    expect_line_end(array ? "an array-of-tables header" : "a table header");
    // Each header opens a new block, which closes the dotted tables of the block before to further
    // dotted keys.
    block_ = next_block_++;
    // Header paths start at the root, so the path of the previous table must not appear in
    // messages.
    context_.clear();

    Value* t = &root_;
    std::size_t depth = 0;
    for (std::size_t i = 0; i + 1 < header_.size(); ++i) {
      const KeyPart& part = header_[i];
      Value* child = VB::find(*t, part.text, indexes_);
      if (child == nullptr) {
        child = &VB::add(*t, part.text, part.range, VB::make_table(TableForm::implicit, part.range, 0), indexes_);
      } else if (child->kind() == Kind::table && !VB::frozen(*child)) {
        // any table that is not inline can take sub-tables
      } else if (child->is_array_of_tables()) {
        // A path through an array of tables means its latest element. There is one, because the
        // header that creates the array also adds an element. The array counts as an extra level.
        child = &VB::items(*child).back();
        ++depth;
      } else {
        duplicate(header_, i);
      }
      t = child;
      context_.clear();
      ++depth;
    }
    const KeyPart& last = header_.back();
    TableEntry* existing = VB::find_entry(*t, last.text, indexes_);
    context_.clear();
    if (!array) {
      Value* table = nullptr;
      if (existing == nullptr) {
        table = &VB::add(*t, last.text, last.range, VB::make_table(TableForm::header, range, 0), indexes_);
      } else if (existing->value.kind() == Kind::table && !VB::frozen(existing->value) &&
                 VB::form(existing->value) == TableForm::implicit) {
        // `[a.b]` followed by `[a]` is allowed once: the implicit table becomes a header table and
        // takes its ranges from its own header. A second `[a]` no longer finds it implicit and
        // fails.
        table = &existing->value;
        VB::set_form(*table, TableForm::header);
        VB::range(*table) = range;
        existing->key_range = last.range;
      } else {
        header_context_fail(header_.size() - 1);
      }
      current_ = table;
      current_depth_ = depth + 1;
    } else {
      Value* arr = nullptr;
      if (existing == nullptr) {
        arr = &VB::add(*t, last.text, last.range, VB::make(Kind::array, range), indexes_);
        // Among arrays, only those made by a header get this flag; parse_array leaves it unset.
        VB::flag(*arr) = true;
      } else if (existing->value.is_array_of_tables()) {
        arr = &existing->value;
        // The range stretches from the first header of the array to the latest one.
        VB::range(*arr).end = range.end;
      } else {
        header_context_fail(header_.size() - 1);
      }
      auto& elements = VB::items(*arr);
      // Elements of one array tend to have the same keys: size the new one
      // like the one before to spare the growing.
      const std::size_t expected = elements.empty() ? 0 : VB::entries(elements.back()).size();
      elements.push_back(VB::make_table(TableForm::array_element, range, 0));
      // Taken after the push_back, which may have moved the earlier elements.
      current_ = &elements.back();
      VB::entries(*current_).reserve(expected);
      // One level for the array and one for its element, so `[[a]]` at the root gives 2 where
      // `[a]` gives 1.
      current_depth_ = depth + 2;
    }
    if (current_depth_ >= k_max_depth) fail("tables are nested too deeply", start, p_);
    context_.push_back(&header_path_);
    // context_ holds pointers, so it refers to a member that lives as long as the parser. The copy
    // keeps this path apart from header_, which the next header overwrites.
    header_path_ = header_;
    return array ? LayoutItem::Kind::array_table : LayoutItem::Kind::table;
  }

  [[noreturn]] void header_context_fail(std::size_t index) { duplicate(header_, index); }

  const unsigned char* s_;
  std::size_t n_;
  std::size_t p_ = 0;
  std::vector<LayoutItem>* layout_;
  Value root_;
  // Points into the tree under root_ and is set anew by each header, since adding tables elsewhere
  // can move the one it refers to.
  Value* current_ = nullptr;
  std::size_t current_depth_ = 0;
  // 0 stands for the statements before the first header. Headers and inline tables both draw from
  // next_block_, so they do not share a number.
  std::uint32_t block_ = 0;
  std::uint32_t next_block_ = 1;
  // Kept as members so that the strings and vectors are reused from line to line instead of being
  // allocated again.
  Key key_;
  Key header_;
  Key header_path_;
  VB::Indexes indexes_;
  // The keys that lead to the table being filled, for messages.
  std::vector<const Key*> context_;
};

}  // namespace

namespace detail {

// Only Failure becomes an error result; other exceptions, such as a failed allocation, pass
// through. After an error `layout` still holds the items of the lines read before it.
std::expected<Value, ParseError> parse_with_layout(std::string_view text, std::vector<LayoutItem>* layout) {
  try {
    Parser parser(text, layout);
    return parser.run();
  } catch (Failure& f) {
    return std::unexpected(ParseError{std::move(f.message), f.range});
  }
}

}  // namespace detail

std::expected<Value, ParseError> parse(std::string_view text) { return detail::parse_with_layout(text, nullptr); }

}  // namespace velmora::toml
