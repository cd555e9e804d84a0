/*
 * Builds the Value tree of a TOML document in one pass over the text. run() takes one header or
 * statement at a time: a header selects the table that current_ points to, and a statement parses
 * its value first and then inserts it there under its dotted key. The form and block number of a
 * table decide whether a later header or key may still extend it. Syntax and table errors are
 * thrown as Failure where they are found, and parse_with_layout() turns them into the returned
 * ParseError.
 */
#include "velmora/toml/parser.hpp"

#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "layout.hpp"
#include "parse_stages.hpp"

namespace velmora::toml {
namespace {

using detail::Failure;
using detail::is_digit;
using detail::Key;
using detail::KeyPart;
using detail::LayoutItem;
using detail::k_max_depth;
using VB = detail::ValueBuilder;

// Joins the keys in base and then the first extra_count parts of extra with dots. With no parts
// the result is empty, which duplicate() takes to mean the document root.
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

// The table rules: statements, headers and the values that hold tables.
class Parser : public detail::LiteralReader {
 public:
  Parser(std::string_view text, std::vector<LayoutItem>* layout) : LiteralReader(text), layout_(layout) {}

  Value run() {
    root_ = VB::make_table(TableForm::root, {0, n_}, 0);
    current_ = &root_;
    current_depth_ = 0;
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
      // p_ is past the line break by now, so an item spans the leading blanks, any trailing
      // comment and the break. Blank and comment-only lines get no item.
      if (layout_ != nullptr) layout_->push_back(LayoutItem{line_start, p_, kind});
    }
    std::vector<std::uint32_t> order;
    // Sorting waits until here because current_ and the key indexes depend on entries keeping
    // their places while reading.
    VB::finish(root_, order);
    return std::move(root_);
  }


 private:
  // ---- values ----

  Value parse_value(std::size_t depth) {
    if (p_ >= n_) fail_here("expected a value");
    const unsigned char c = s_[p_];
    const std::size_t start = p_;
    switch (c) {
      case '"':
      case '\'': {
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
      case '[': return parse_array(depth);
      case '{': return parse_inline_table(depth);
      default: break;
    }
    // Dates and times also start with digits, so they are tested before numbers: 1979-05-27 has a
    // dash after four digits, 07:32 a colon after two.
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
      // Tested again after each comma, which allows a trailing one. A comma with no value before
      // it reaches parse_value() and fails there.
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
    // The fresh block number ties dotted tables made inside the braces to this table, so in { a.b
    // = 1, a.c = 2 } the second key may extend a.
    Value table = VB::make_table(TableForm::inline_table, {p_, p_}, next_block_++);
    ++p_;
    // Each nesting level has its own key, since context_ points to it while the value, perhaps
    // another inline table, is read.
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
    // Once closed, the table takes no more entries: insert() and parse_header() report a key that
    // leads into a frozen table as a duplicate.
    VB::frozen(table) = true;
    return table;
  }

  // ---- tables ----

  [[noreturn]] void duplicate(const Key& key, std::size_t index) {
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
    // Each step adds to the table at t and only then moves into the child, so the growth of one
    // entry vector does not move a table still in use.
    Value* t = &table;
    for (std::size_t i = 0; i + 1 < key.size(); ++i) {
      Value* child = VB::find(*t, key[i].text, indexes_);
      if (child == nullptr) {
        child = &VB::add(*t, key[i].text, key[i].range, VB::make_table(TableForm::dotted, key[i].range, block),
                         indexes_);
      } else if (child->kind() == Kind::table && !VB::frozen(*child)) {
        const TableForm form = VB::form(*child);
        // A table that exists only because of a longer header, as a.b does after [a.b.c], is
        // claimed by the first block that reaches it through a dotted key. A later [a.b] is then a
        // duplicate.
        if (form == TableForm::implicit) {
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
    const std::size_t depth = current_depth_ + key_.size();
    // A dotted key nests one table per part without recursion here, so its length has to count
    // towards the depth that VB::finish() later recurses through.
    if (depth >= k_max_depth) fail("values are nested too deeply", key_[0].range.start, p_);
    context_.push_back(&key_);
    Value v = parse_value(depth);
    context_.pop_back();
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
    const SourceRange range{start, p_};
    expect_line_end(array ? "an array-of-tables header" : "a table header");
    // A new number for each header closes the dotted tables of earlier blocks to dotted keys from
    // this one.
    block_ = next_block_++;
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
        // After [[a]], a header [a.b] puts b into the newest element of a. An array made from
        // headers has at least one element, because its creation below is followed at once by a
        // push_back. The element counts as a level of its own.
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
        // Only an implicit table can be opened by its own header, and only once: its form changes
        // here, so a second [a] ends as a duplicate. The range now covers this header instead of
        // the name inside the longer one.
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
        // Only arrays built from headers are marked here; parse_array() does not set the mark on a
        // literal one.
        VB::flag(*arr) = true;
      } else if (existing->value.is_array_of_tables()) {
        arr = &existing->value;
        VB::range(*arr).end = range.end;
      } else {
        header_context_fail(header_.size() - 1);
      }
      auto& elements = VB::items(*arr);
      // Elements of one array tend to have the same keys: size the new one
      // like the one before to spare the growing.
      const std::size_t expected = elements.empty() ? 0 : VB::entries(elements.back()).size();
      elements.push_back(VB::make_table(TableForm::array_element, range, 0));
      current_ = &elements.back();
      VB::entries(*current_).reserve(expected);
      // The array and its element are a level each: [[a]] gives 0 + 2, where [a] gives 0 + 1.
      current_depth_ = depth + 2;
    }
    if (current_depth_ >= k_max_depth) fail("tables are nested too deeply", start, p_);
    context_.push_back(&header_path_);
    header_path_ = header_;
    return array ? LayoutItem::Kind::array_table : LayoutItem::Kind::table;
  }

  [[noreturn]] void header_context_fail(std::size_t index) { duplicate(header_, index); }

  std::vector<LayoutItem>* layout_;
  Value root_;
  // Points into the tree under root_. Statements only add below it, so it stays valid until the
  // next header replaces it.
  Value* current_ = nullptr;
  std::size_t current_depth_ = 0;
  // 0 belongs to the statements before the first header; headers and inline tables share the
  // numbers from 1 up.
  std::uint32_t block_ = 0;
  std::uint32_t next_block_ = 1;
  Key key_;
  Key header_;
  Key header_path_;
  VB::Indexes indexes_;
  // The keys that lead to the table being filled, for messages.
  std::vector<const Key*> context_;
};

}  // namespace

namespace detail {

// layout may be null; after an error it can hold the items read up to that point. Only Failure is
// caught, so other exceptions such as std::bad_alloc pass through.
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
