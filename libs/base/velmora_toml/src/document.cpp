/*
 * Edits TOML text by splicing bytes and reading the result again. An edit resolves its path to
 * nodes of the value tree, uses their byte ranges to look up statements (headers and key lines) in
 * the layout, builds a new text and hands it to commit. commit parses that text and swaps text,
 * tree and layout together, because every offset in the tree and the layout is an index into the
 * text. One shortcut, for a new element of a top-level array of tables, extends all three without
 * a full parse. Pointers into the tree must not be kept across an edit.
 */
#include "velmora/toml/document.hpp"

#include <algorithm>
#include <atomic>
#include <charconv>
#include <cmath>
#include <limits>
#include <optional>
#include <utility>

#include "layout.hpp"

namespace velmora::toml {

using detail::LayoutItem;

namespace {

// Stands for "no position" and "no item". As the largest value it can start a search for a minimum
// directly, but a search for a maximum has to test for it first.
constexpr std::size_t k_none = std::numeric_limits<std::size_t>::max();

// Tables whose keys stand on lines of their own below a header or at the top of the text. Dotted,
// implicit and inline tables have no such block.
bool is_block_table(const Value& v) {
  if (!v.is_table()) return false;
  const TableForm f = v.table_form();
  return f == TableForm::root || f == TableForm::header || f == TableForm::array_element;
}

bool is_header_table(const Value& v) {
  return v.is_table() && (v.table_form() == TableForm::header || v.table_form() == TableForm::array_element);
}

// The first `count` steps as shown in error messages: {"device", 3, "port"} gives device[3].port.
// A smaller count names the part of the path where resolving stopped.
std::string path_text(const Path& path, std::size_t count) {
  std::string out;
  for (std::size_t i = 0; i < count && i < path.size(); ++i) {
    if (path[i].is_index()) {
      out += "[" + std::to_string(path[i].index()) + "]";
    } else {
      if (!out.empty()) out.push_back('.');
      detail::append_key(out, path[i].key());
    }
  }
  return out.empty() ? std::string("<root>") : out;
}

std::string path_text(const Path& path) { return path_text(path, path.size()); }

// Whitespace-only line starting at i (up to and including its line break)?
std::size_t blank_line_end(std::string_view t, std::size_t i) {
  // Returns the start of the next line, or k_none when the line holds anything else or has no line
  // break. The result is greater than i, so loops built on it advance.
  std::size_t j = i;
  while (j < t.size() && (t[j] == ' ' || t[j] == '\t' || t[j] == '\r')) ++j;
  if (j < t.size() && t[j] == '\n') return j + 1;
  return k_none;
}

}  // namespace

// ---- NewValue ----

NewValue NewValue::string(std::string_view s) {
  std::string out;
  detail::append_basic_string(out, s);
  return NewValue(std::move(out));
}

NewValue NewValue::integer(std::int64_t v) { return NewValue(std::to_string(v)); }

NewValue NewValue::floating(double v) {
  // A NaN compares false with everything, so its sign has to come from signbit.
  if (std::isnan(v)) return NewValue(std::signbit(v) ? "-nan" : "nan");
  if (std::isinf(v)) return NewValue(v < 0 ? "-inf" : "inf");
  // The shortest form of a double takes at most 24 characters, so the buffer cannot run out.
  char buf[64];
  const auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v);
  std::string out(buf, ec == std::errc() ? end : buf);
  // 1.0 comes out as "1", which TOML would read back as an integer; the suffix keeps it a float.
  // "1e+20" already holds an "e" and stays as it is.
  if (out.find_first_of(".e") == std::string::npos) out += ".0";
  return NewValue(std::move(out));
}

NewValue NewValue::boolean(bool v) { return NewValue(v ? "true" : "false"); }

// The items are already in text form, so arrays and inline tables nest by plain joining. No items
// give "[]".
NewValue NewValue::array(const std::vector<NewValue>& items) {
  std::string out = "[";
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i > 0) out += ", ";
    out += items[i].text();
  }
  out += "]";
  return NewValue(std::move(out));
}

NewValue NewValue::inline_table(const std::vector<std::pair<std::string, NewValue>>& entries) {
  // The general form below would leave two blanks between the braces.
  if (entries.empty()) return NewValue("{}");
  std::string out = "{ ";
  for (std::size_t i = 0; i < entries.size(); ++i) {
    if (i > 0) out += ", ";
    detail::append_key(out, entries[i].first);
    out += " = ";
    out += entries[i].second.text();
  }
  out += " }";
  return NewValue(std::move(out));
}

// ---- Document ----

struct Document::Resolved {
  // nodes[i] is the value reached after i steps; nodes[0] is the root. When
  // the last key is absent, nodes has one element fewer than path has steps.
  std::vector<const Value*> nodes;
  const TableEntry* entry = nullptr;  // the entry of the target when the last step is a key
  bool inside_inline = false;         // the target sits in an inline table or inline array

  // The value at the end of a path of `steps` steps, or nullptr when the last key was absent and
  // `nodes` is therefore one short.
  const Value* target(std::size_t steps) const { return nodes.size() == steps + 1 ? nodes.back() : nullptr; }
};

namespace {

// One counter serves the whole process, so two documents never get the same number from it. The
// first number is 1, which leaves 0 free for a moved-from document. Relaxed order is enough, since
// only the count itself matters.
std::uint64_t next_revision() {
  static std::atomic<std::uint64_t> last{0};
  return last.fetch_add(1, std::memory_order_relaxed) + 1;
}

}  // namespace

Document::Document() : revision_(next_revision()) {}

// The special members are defined here because the header only declares LayoutItem, and a vector
// of it needs the complete type.
Document::Document(const Document&) = default;
// Written out because a defaulted move would copy the revision and leave the emptied source
// claiming the same text as the new document.
Document::Document(Document&& other) noexcept
    : text_(std::move(other.text_)),
      root_(std::move(other.root_)),
      layout_(std::move(other.layout_)),
      newline_(std::move(other.newline_)),
      revision_(std::exchange(other.revision_, 0)) {}
Document& Document::operator=(const Document&) = default;
Document& Document::operator=(Document&& other) noexcept {
  text_ = std::move(other.text_);
  root_ = std::move(other.root_);
  layout_ = std::move(other.layout_);
  newline_ = std::move(other.newline_);
  revision_ = std::exchange(other.revision_, 0);
  return *this;
}
Document::~Document() = default;

std::expected<Document, ParseError> Document::parse(std::string_view text) {
  Document doc;  // the root of an empty text is the default, empty table
  std::vector<LayoutItem> layout;
  auto parsed = detail::parse_with_layout(text, &layout);
  if (!parsed) return std::unexpected(std::move(parsed.error()));
  doc.text_.assign(text);
  doc.root_ = std::move(*parsed);
  doc.layout_ = std::move(layout);
  const std::size_t nl = doc.text_.find('\n');
  // The first line break decides for the whole document: "a\r\nb\n" gives "\r\n". A text without a
  // line break gets "\n".
  doc.newline_ = nl != std::string::npos && nl > 0 && doc.text_[nl - 1] == '\r' ? "\r\n" : "\n";
  return doc;
}

// The last step of each edit except the in-place append. With `expect`, the path must exist in the
// new tree, and with `expect_header` it must also lead to a table that has its own header.
Result<void> Document::commit(std::string text, const Path* expect, bool expect_header) {
  std::vector<LayoutItem> layout;
  auto parsed = detail::parse_with_layout(text, &layout);
  if (!parsed) return fail("the edit would make the document invalid: " + parsed.error().message);
  // Swapping rather than moving keeps the old state in the locals, so the check below can put it
  // back.
  std::swap(text_, text);
  std::swap(root_, *parsed);
  std::swap(layout_, layout);
  // A number drawn for an edit that is then rolled back is not used again, so revisions may have
  // gaps.
  const std::uint64_t before = std::exchange(revision_, next_revision());
  if (expect != nullptr) {
    // What was added must be where it was asked for: a line or header that
    // landed in another table would silently change the document's meaning.
    const Value* made = find(*expect);
    if (made == nullptr || (expect_header && !is_header_table(*made))) {
      std::swap(text_, text);
      std::swap(root_, *parsed);
      std::swap(layout_, layout);
      revision_ = before;
      return fail("cannot place `" + path_text(*expect) + "` here");
    }
  }
  return {};
}

// Moves the ranges of a value and everything below it up by `by` bytes. Needed when the value was
// parsed from a part of the text and its offsets count from the start of that part.
void Document::shift_ranges(Value& v, std::size_t by) {
  v.range_.start += by;
  v.range_.end += by;
  if (auto* items = std::get_if<Value::k_array>(&v.data_)) {
    for (Value& item : *items) shift_ranges(item, by);
  } else if (auto* entries = std::get_if<Value::k_table>(&v.data_)) {
    for (TableEntry& e : *entries) {
      e.key_range.start += by;
      e.key_range.end += by;
      shift_ranges(e.value, by);
    }
  }
}

// A new element of a top-level array of tables whose block goes after every
// statement of the text: only the block and what follows it (blank and
// comment lines) need reading, since a [[key]] header opens a table of its
// own. False when the text does not allow it; the caller re-reads all.
bool Document::append_element_in_place(std::string_view key, std::size_t pos, const std::string& block) {
  // A statement ending after `pos` would follow the new header and so fall into the new element.
  if (!layout_.empty() && layout_.back().end > pos) return false;
  std::string text = insert_block_at(pos, block);
  std::vector<LayoutItem> layout;
  // The parsed part starts at `pos` and includes the line breaks put before the block, so adding
  // `pos` turns each offset into one of the whole text.
  auto part = detail::parse_with_layout(std::string_view(text).substr(pos), &layout);
  if (!part) return false;
  const auto& part_entries = part->entries();
  // The part must yield exactly one array of tables named `key` with one element; anything else
  // goes to the full parse.
  if (part_entries.size() != 1 || part_entries.front().key != key || !part_entries.front().value.is_array_of_tables() ||
      part_entries.front().value.items().size() != 1) {
    return false;
  }
  auto& entries = std::get<Value::k_table>(root_.data_);
  auto own = std::find_if(entries.begin(), entries.end(), [&](const TableEntry& e) { return e.key == key; });
  // The last test that can fail. The document is changed only after it, so returning false leaves
  // everything as it was.
  if (own == entries.end() || !own->value.is_array_of_tables()) return false;
  Value element = std::move(std::get<Value::k_array>(std::get<Value::k_table>(part->data_).front().value.data_).front());
  shift_ranges(element, pos);
  // The array's range has to grow with the new element, and the root's range with the text.
  own->value.range_.end = element.range_.end;
  std::get<Value::k_array>(own->value.data_).push_back(std::move(element));
  root_.range_ = {0, text.size()};
  for (LayoutItem& item : layout) {
    item.start += pos;
    item.end += pos;
  }
  // The new items start at or after `pos`, and the old ones end by then, so the layout stays
  // sorted as item_at needs.
  layout_.insert(layout_.end(), layout.begin(), layout.end());
  text_ = std::move(text);
  revision_ = next_revision();
  return true;
}

Result<Document::Resolved> Document::resolve(const Path& path) const {
  // Walks the path from the root. Only a missing last key is not an error: the result then ends at
  // the table that would hold it, which lets set add the key. A position out of range fails even
  // as the last step.
  Resolved r;
  r.nodes.push_back(&root_);
  for (std::size_t i = 0; i < path.size(); ++i) {
    const Value& node = *r.nodes.back();
    const PathStep& step = path[i];
    const bool last = i + 1 == path.size();
    if (step.is_index()) {
      if (!node.is_array()) return fail("`" + path_text(path, i) + "` is not an array");
      if (step.index() >= node.items().size()) return fail("no element " + path_text(path, i + 1));
      if (!node.is_array_of_tables()) r.inside_inline = true;
      r.nodes.push_back(&node.items()[step.index()]);
      r.entry = nullptr;
      continue;
    }
    if (!node.is_table()) return fail("`" + path_text(path, i) + "` is not a table");
    // Set when stepping into an inline table, not on reaching one. With `a = {x = 1}`, the path
    // {"a"} leaves the flag false and {"a", "x"} sets it. Once set it stays set.
    if (node.table_form() == TableForm::inline_table) r.inside_inline = true;
    const TableEntry* e = node.find_entry(step.key());
    if (e == nullptr) {
      if (last) {
        r.entry = nullptr;
        return r;
      }
      return fail("no key `" + path_text(path, i + 1) + "`");
    }
    r.entry = e;
    r.nodes.push_back(&e->value);
  }
  return r;
}

const Value* Document::find(const Path& path) const {
  auto r = resolve(path);
  if (!r) return nullptr;
  return r->target(path.size());
}

// The last item that starts at or before `pos`, found by binary search over the sorted layout.
// With starts 0, 10 and 25, position 12 gives item 1. A position ahead of the first item gives
// k_none.
std::size_t Document::item_at(std::size_t pos) const {
  auto it = std::upper_bound(layout_.begin(), layout_.end(), pos,
                             [](std::size_t p, const LayoutItem& item) { return p < item.start; });
  if (it == layout_.begin()) return k_none;
  return static_cast<std::size_t>(it - layout_.begin()) - 1;
}

// The last key line of the block that `item` belongs to. `item` may be a header or a key line; a
// header without keys is its own end.
std::size_t Document::block_end(std::size_t item) const {
  std::size_t j = item;
  while (j + 1 < layout_.size() && layout_[j + 1].kind == LayoutItem::Kind::key_value) ++j;
  return j;
}

std::size_t Document::header_item(const Value& table) const { return item_at(table.range().start); }

// The blanks at the start of the item's line, copied so that a new line lines up with it.
std::string Document::indentation(std::size_t item) const {
  std::size_t i = layout_[item].start;
  while (i < text_.size() && (text_[i] == ' ' || text_[i] == '\t')) ++i;
  return text_.substr(layout_[item].start, i - layout_[item].start);
}

namespace {

// The largest start position of anything written for `table`: its header,
// its statements and those of its sub-tables.
void last_position(const Value& table, std::size_t& max) {
  // Sub-tables may stand far from their parent and in any order, so the whole subtree is searched
  // instead of taking the last entry. Entries are sorted by key and say nothing about position.
  if (is_header_table(table)) max = max == k_none ? table.range().start : std::max(max, table.range().start);
  for (const auto& e : table.entries()) {
    const Value& v = e.value;
    if (v.is_table() && v.table_form() != TableForm::inline_table) {
      last_position(v, max);
    } else if (v.is_array_of_tables()) {
      for (const auto& el : v.items()) last_position(el, max);
    } else {
      max = max == k_none ? e.key_range.start : std::max(max, e.key_range.start);
    }
  }
}

// The largest statement position of a dotted table (its values only).
void last_statement(const Value& table, std::size_t& max) {
  // Goes down into dotted tables only. Tables with headers and arrays of tables have blocks
  // elsewhere, and a key line added there would belong to a different table.
  for (const auto& e : table.entries()) {
    const Value& v = e.value;
    if (v.is_table() && v.table_form() == TableForm::dotted) {
      last_statement(v, max);
    } else if (!(v.is_table() && v.table_form() != TableForm::inline_table) && !v.is_array_of_tables()) {
      // For a dotted key this is the start of its last part, inside the line; item_at still finds
      // the line.
      max = max == k_none ? e.key_range.start : std::max(max, e.key_range.start);
    }
  }
}

void first_header(const Value& table, std::size_t& min) {
  // The caller starts `min` at k_none, so it keeps that value when no header is found.
  if (is_header_table(table)) min = std::min(min, table.range().start);
  for (const auto& e : table.entries()) {
    const Value& v = e.value;
    if (v.is_table() && v.table_form() != TableForm::inline_table) {
      first_header(v, min);
    } else if (v.is_array_of_tables()) {
      for (const auto& el : v.items()) first_header(el, min);
    }
  }
}

}  // namespace

// Where a new block can follow everything written for `table`. With [a], x = 1, [a.b], y = 2, [c]
// on five lines, the end for `a` is the end of the y line, ahead of [c].
std::size_t Document::subtree_end(const Value& table) const {
  if (table.table_form() == TableForm::root) return text_.size();
  std::size_t max = k_none;
  last_position(table, max);
  if (max == k_none) return text_.size();
  const std::size_t item = item_at(max);
  if (item == k_none) return text_.size();
  // The last position may be a header or a key line; either way block_end moves on to the last key
  // line of that block.
  return layout_[block_end(item)].end;
}

// Inserts a block at `pos` with a blank line before it. After "a = 1\n" one line break is added;
// after "a = 1" at the end of the text two are, the first ending that line. At position 0 nothing
// is added.
std::string Document::insert_block_at(std::size_t pos, std::string block) const {
  std::string prefix;
  if (pos > 0) {
    if (text_[pos - 1] != '\n') prefix += newline_;
    // A blank line before the header, unless one is there already.
    std::size_t k = pos;
    if (prefix.empty()) {
      --k;  // the line break ending the previous line
      if (k > 0 && text_[k - 1] == '\r') --k;
      // Only a completely empty line counts; a line of blanks still gets an empty one after it.
      const bool blank = k == 0 || text_[k - 1] == '\n';
      if (!blank) prefix += newline_;
    } else {
      prefix += newline_;
    }
  }
  std::string out;
  out.reserve(text_.size() + prefix.size() + block.size());
  out.append(text_, 0, pos);
  out += prefix;
  out += block;
  out.append(text_, pos, std::string::npos);
  return out;
}

std::string Document::new_block(const Path& path, bool array, const NewTable& keys) const {
  std::string out = array ? "[[" : "[";
  bool first = true;
  for (const auto& step : path) {
    // Headers cannot name a position, so {"device", 3, "port"} gives [device.port]. TOML attaches
    // that to the latest [[device]] above it, so the place of insertion decides which element gets
    // the table.
    if (step.is_index()) continue;
    if (!first) out.push_back('.');
    first = false;
    detail::append_key(out, step.key());
  }
  out += array ? "]]" : "]";
  out += newline_;
  for (const auto& [key, value] : keys) {
    detail::append_key(out, key);
    out += " = ";
    out += value.text();
    out += newline_;
  }
  return out;
}

Result<void> Document::insert_line(const Path& table_path, const Resolved& r, std::string_view key,
                                   const NewValue& value) {
  // Both callers leave the table as the last node: insert resolves the table itself, and set
  // resolves a path whose last key is absent.
  const Value& table = *r.nodes.back();
  Path added = table_path;
  added.emplace_back(key);
  if (!table.is_table()) return fail("not a table");
  if (r.inside_inline || table.table_form() == TableForm::inline_table) {
    return fail("cannot add key `" + std::string(key) + "` to an inline table");
  }
  std::string line_key;
  std::size_t pos = k_none;
  std::string indent;
  bool blank_after = false;

  switch (table.table_form()) {
    case TableForm::root: {
      std::size_t last = k_none;
      // Only key lines ahead of the first header belong to the root; this finds the last of them.
      for (std::size_t i = 0; i < layout_.size() && layout_[i].kind == LayoutItem::Kind::key_value; ++i) last = i;
      if (last != k_none) {
        pos = layout_[last].end;
        indent = indentation(last);
      } else if (!layout_.empty()) {
        // Before the first header and the comment lines right above it.
        pos = layout_[0].start;
        // Climbs one comment line at a time and stops at the first line that is not a comment. In
        // "# note\n[a]\n" the position goes from 7 to 0, so the comment stays next to its header.
        while (pos > 0) {
          std::size_t prev = pos - 1;  // the line break of the line above
          std::size_t ls = prev;
          while (ls > 0 && text_[ls - 1] != '\n') --ls;
          std::size_t k = ls;
          while (k < prev && (text_[k] == ' ' || text_[k] == '\t')) ++k;
          if (k < prev && text_[k] == '#') {
            pos = ls;
          } else {
            break;
          }
        }
        // Keeps the new key apart from the comment or header that follows it.
        blank_after = true;
      } else {
        // No statements at all: the key goes after whatever comments or blank lines there are.
        pos = text_.size();
      }
      break;
    }
    case TableForm::header:
    case TableForm::array_element: {
      // A header without keys is its own block end, so the new line follows the header and takes
      // its indentation.
      const std::size_t h = header_item(table);
      const std::size_t last = block_end(h);
      pos = layout_[last].end;
      indent = indentation(last);
      break;
    }
    case TableForm::dotted: {
      // Finds the nearest enclosing table with a block, since the new line must be written
      // relative to it. The root is such a table, so the climb ends there at the latest.
      std::size_t b = r.nodes.size() - 1;
      while (b > 0 && !is_block_table(*r.nodes[b])) --b;
      // Keys from the block's table down to this one, written as a dotted key.
      std::size_t max = k_none;
      last_statement(table, max);
      if (max == k_none) return fail("cannot locate the dotted table");
      // The new key goes right after the last line of the same dotted table, which keeps the group
      // together.
      const std::size_t item = item_at(max);
      pos = layout_[item].end;
      indent = indentation(item);
      // nodes[i + 1] was reached through path step i: from the block's table
      // down, the steps are keys.
      for (std::size_t i = b; i < table_path.size(); ++i) {
        detail::append_key(line_key, table_path[i].key());
        line_key.push_back('.');
      }
      break;
    }
    case TableForm::implicit: {
      // An implicit table exists only through headers below it, so the search finds one.
      std::size_t min = k_none;
      first_header(table, min);
      const std::size_t h = item_at(min);
      // The new header goes right after the statement before that first header, so comments above
      // the old header stay with it.
      const std::size_t at = h > 0 ? layout_[h - 1].end : 0;
      std::string block = new_block(table_path, false, {{std::string(key), value}});
      return commit(insert_block_at(at, std::move(block)), &added);
    }
    default: return fail("cannot add a key here");
  }

  detail::append_key(line_key, key);
  std::string line = indent + line_key + " = " + value.text() + newline_;
  if (blank_after) line += newline_;
  std::string out;
  out.reserve(text_.size() + line.size() + 2);
  out.append(text_, 0, pos);
  // The last line of the text may lack a line break; without this the new key would be joined to
  // it.
  if (pos > 0 && text_[pos - 1] != '\n') out += newline_;
  out += line;
  out.append(text_, pos, std::string::npos);
  // Passing the full path makes commit refuse the line if it was read as part of some other table.
  return commit(std::move(out), &added);
}

Result<void> Document::set(const Path& path, const NewValue& value) {
  if (path.empty()) return fail("cannot replace the root table");
  auto r = resolve(path);
  if (!r) return std::unexpected(r.error());
  const Value* target = r->target(path.size());
  // resolve fails when a step before the last is missing, so the parent exists here and only the
  // key has to be added. Missing parents are not created.
  if (target == nullptr) return insert_line(Path(path.begin(), path.end() - 1), *r, path.back().key(), value);
  if (target->is_array_of_tables()) return fail("`" + path_text(path) + "` is an array of tables");
  if (target->is_table() && target->table_form() != TableForm::inline_table) {
    return fail("`" + path_text(path) + "` is a table; replace it with replace_table");
  }
  // Works inside inline tables and arrays too, because the range covers just the value and no line
  // has to be added or removed.
  const SourceRange range = target->range();
  std::string out = text_;
  out.replace(range.start, range.end - range.start, value.text());
  return commit(std::move(out));
}

Result<void> Document::insert(const Path& table, std::string_view key, const NewValue& value) {
  auto r = resolve(table);
  if (!r) return std::unexpected(r.error());
  const Value* t = r->target(table.size());
  if (t == nullptr) return fail("no table `" + path_text(table) + "`");
  if (!t->is_table()) return fail("`" + path_text(table) + "` is not a table");
  // Unlike set, insert does not overwrite. The test comes first so that the message names the key
  // instead of reporting invalid TOML.
  if (t->find(key) != nullptr) {
    Path full = table;
    full.emplace_back(key);
    return fail("key `" + path_text(full) + "` exists already");
  }
  return insert_line(table, *r, key, value);
}

// The bytes to delete for the block with header item `h`: its key lines and the comments that
// belong to it. Comments after its last key stay.
SourceRange Document::block_removal(std::size_t h) const {
  const std::size_t end_item = block_end(h);
  std::size_t end = layout_[end_item].end;
  const std::size_t line_start = layout_[h].start;
  const std::size_t prev_end = h > 0 ? layout_[h - 1].end : 0;
  // The comment lines directly above the header go with it; a blank line
  // separates them from what stays.
  std::size_t start = k_none;
  // Remembers the last blank line between the previous statement and the header. In "x = 1\n#
  // old\n\n# note\n[a]\ny = 2\n" that is offset 12, so bytes 12 to 30 go and "# old" stays with x.
  for (std::size_t i = prev_end; i < line_start;) {
    const std::size_t blank = blank_line_end(text_, i);
    if (blank != k_none) start = i;
    const std::size_t nl = text_.find('\n', i);
    i = nl == std::string::npos || nl >= line_start ? line_start : nl + 1;
  }
  // Without a blank line, the comments back to the previous statement go too. Ahead of the first
  // statement they stay, since they may describe the whole text.
  if (start == k_none) start = h > 0 ? prev_end : line_start;
  if (start == 0) {
    // Nothing stays above: drop the blank lines below instead.
    for (std::size_t blank = blank_line_end(text_, end); blank != k_none; blank = blank_line_end(text_, end)) {
      end = blank;
    }
  }
  return {start, end};
}

// Gathers the ranges to delete for a table and all its sub-tables. `covered` says that the key
// lines of a table without a header lie in a block that is already being removed.
void Document::collect_removals(const Value& table, bool covered, std::vector<SourceRange>& out) const {
  const bool own = is_header_table(table);
  if (own) out.push_back(block_removal(header_item(table)));
  for (const auto& e : table.entries()) {
    const Value& v = e.value;
    if (v.is_table() && v.table_form() != TableForm::inline_table) {
      collect_removals(v, own || covered, out);
    } else if (v.is_array_of_tables()) {
      for (const auto& el : v.items()) collect_removals(el, false, out);
    } else if (!own && !covered) {
      const std::size_t item = item_at(e.key_range.start);
      out.push_back({layout_[item].start, layout_[item].end});
    }
  }
}

namespace {

std::string apply_removals(const std::string& text, std::vector<SourceRange> ranges,
                           std::optional<std::pair<SourceRange, std::string>> replacement = std::nullopt) {
  // All ranges refer to the old text. Sorting them lets the new text be built in one pass, with no
  // offsets to correct after each cut.
  std::vector<std::pair<SourceRange, std::string>> edits;
  for (const auto& r : ranges) edits.push_back({r, std::string()});
  if (replacement) edits.push_back(*replacement);
  std::sort(edits.begin(), edits.end(), [](const auto& a, const auto& b) { return a.first.start < b.first.start; });
  std::string out;
  out.reserve(text.size());
  std::size_t at = 0;
  for (const auto& [range, with] : edits) {
    // `at` is the end of what has been dealt with, so overlapping ranges are cut once: removing 1
    // to 3 and 2 to 4 from "abcdef" leaves "aef".
    const std::size_t start = std::max(range.start, at);
    if (start > at) out.append(text, at, start - at);
    out += with;
    at = std::max(at, range.end);
  }
  if (at < text.size()) out.append(text, at, std::string::npos);
  return out;
}

}  // namespace

Result<void> Document::remove(const Path& path) {
  if (path.empty()) return fail("cannot remove the root table");
  auto r = resolve(path);
  if (!r) return std::unexpected(r.error());
  const Value* target = r->target(path.size());
  if (target == nullptr) return fail("no key `" + path_text(path) + "`");
  // Inline members share a line with others, so their line cannot be deleted. A key whose whole
  // value is inline does not set the flag and can go.
  if (r->inside_inline) return fail("cannot remove `" + path_text(path) + "` from an inline value");
  std::vector<SourceRange> ranges;
  // An element of an inline array was refused above, so this is one [[...]] block with its
  // sub-tables.
  if (path.back().is_index()) {
    collect_removals(*target, false, ranges);
  } else if (target->is_table() && target->table_form() != TableForm::inline_table) {
    collect_removals(*target, false, ranges);
  } else if (target->is_array_of_tables()) {
    for (const auto& el : target->items()) collect_removals(el, false, ranges);
  } else {
    // The whole statement is removed, not just the value's range.
    const std::size_t item = item_at(r->entry->key_range.start);
    ranges.push_back({layout_[item].start, layout_[item].end});
  }
  return commit(apply_removals(text_, std::move(ranges)));
}

Result<void> Document::replace_table(const Path& path, const NewTable& keys) {
  auto r = resolve(path);
  if (!r) return std::unexpected(r.error());
  const Value* target = r->target(path.size());
  if (target == nullptr) return fail("no table `" + path_text(path) + "`");
  if (!is_header_table(*target) || r->inside_inline) {
    return fail("`" + path_text(path) + "` is not a table with a header of its own");
  }
  const bool array = target->table_form() == TableForm::array_element;
  const std::size_t h = header_item(*target);
  // Starts at the header line itself, unlike block_removal, which also takes the comments above.
  SourceRange own{layout_[h].start, layout_[block_end(h)].end};
  std::string block = new_block(path, array, keys);
  // A text that ended without a line break keeps ending that way.
  if (own.end == text_.size() && !text_.empty() && text_.back() != '\n') {
    block.resize(block.size() - newline_.size());
  }
  std::vector<SourceRange> others;
  for (const auto& e : target->entries()) {
    const Value& v = e.value;
    if (v.is_table() && v.table_form() != TableForm::inline_table) {
      // `covered` is true because dotted keys of this table lie in its own block, which is
      // replaced as a whole. Only blocks with other headers need removing.
      collect_removals(v, true, others);
    } else if (v.is_array_of_tables()) {
      for (const auto& el : v.items()) collect_removals(el, false, others);
    }
  }
  // Replacement and removals go into one text and one commit, so a refusal cannot leave the table
  // half replaced.
  return commit(apply_removals(text_, std::move(others), std::make_pair(own, std::move(block))), &path, true);
}

// The deepest value on `path` that exists, and how many steps led to it;
// fails where the path cannot go on to a new header.
Result<std::pair<const Value*, std::size_t>> Document::deepest_table(const Path& path) const {
  const Value* node = &root_;
  std::size_t i = 0;
  for (; i < path.size(); ++i) {
    const PathStep& step = path[i];
    if (step.is_index()) {
      if (!node->is_array_of_tables() || step.index() >= node->items().size()) {
        return fail("no element " + path_text(path, i + 1));
      }
      node = &node->items()[step.index()];
      continue;
    }
    // A header in TOML would silently mean the last element here; the caller has to say which one
    // it wants.
    if (node->is_array_of_tables()) return fail("`" + path_text(path, i) + "` needs an element position");
    if (!node->is_table() || node->table_form() == TableForm::inline_table) {
      return fail("`" + path_text(path, i) + "` cannot take a table");
    }
    const Value* child = node->find(step.key());
    // The remaining steps are not looked at. If they hold a position, as in {"x", 0, "y"} without
    // x, the header would read [x.y]; commit then finds no such path and refuses the edit.
    if (child == nullptr) break;
    node = child;
  }
  return std::make_pair(node, i);
}

Result<void> Document::insert_table(const Path& path, const NewTable& keys) {
  if (path.empty() || path.back().is_index()) return fail("a new table needs a key");
  auto deepest = deepest_table(path);
  if (!deepest) return std::unexpected(deepest.error());
  const auto [node, i] = *deepest;
  // This also covers implicit tables: with [a.b] alone, `a` counts as existing.
  if (i == path.size()) return fail("`" + path_text(path) + "` exists already");
  // With two [[device]] blocks, a table for {"device", 0, "port"} goes after the first block and
  // ahead of the second, so it attaches to element 0.
  const std::size_t pos = subtree_end(*node);
  return commit(insert_block_at(pos, new_block(path, false, keys)), &path, true);
}

Result<void> Document::append_table(const Path& path, const NewTable& keys) {
  if (path.empty() || path.back().is_index()) return fail("an array of tables needs a key");
  auto deepest = deepest_table(path);
  if (!deepest) return std::unexpected(deepest.error());
  const auto [node, i] = *deepest;
  std::size_t pos;
  std::size_t count = 0;
  if (i == path.size()) {
    if (!node->is_array_of_tables()) return fail("`" + path_text(path) + "` is not an array of tables");
    // After the last element's sub-tables; placed ahead of them, the new element would take them
    // over.
    pos = subtree_end(node->items().back());
    count = node->items().size();
  } else {
    pos = subtree_end(*node);
  }
  Path element = path;
  // The position the new element must have: the old count, or 0 when the array is new. commit
  // checks that the block landed exactly there.
  element.emplace_back(count);
  std::string block = new_block(path, true, keys);
  // Limited to one-step paths, since a block read on its own knows nothing of parent tables.
  // `block` is not consumed, so the full route can still use it when this returns false.
  if (i == path.size() && path.size() == 1 && append_element_in_place(path.front().key(), pos, block)) return {};
  return commit(insert_block_at(pos, std::move(block)), &element, true);
}

Result<void> Document::append_to_array(const Path& path, const NewValue& value) {
  auto r = resolve(path);
  if (!r) return std::unexpected(r.error());
  const Value* target = r->target(path.size());
  if (target == nullptr || !target->is_array() || target->is_array_of_tables()) {
    return fail("`" + path_text(path) + "` is not an inline array");
  }
  const SourceRange range = target->range();
  std::string out;
  if (target->items().empty()) {
    // The bytes between the brackets, which may be blanks, line breaks and comments.
    const std::string_view inside(text_.data() + range.start + 1, range.end - range.start - 2);
    out = text_;
    if (inside.find('#') == std::string_view::npos) {
      out.replace(range.start + 1, inside.size(), value.text());
    } else {
      // Placed right after the bracket, the value cannot end up inside the comment, and the
      // comment is kept.
      out.insert(range.start + 1, value.text());
    }
    return commit(std::move(out));
  }
  const Value& last = target->items().back();
  // Separator: the line break and indentation before the last element, or a
  // blank on a one-line array.
  std::size_t k = last.range().start;
  while (k > range.start && (text_[k - 1] == ' ' || text_[k - 1] == '\t')) --k;
  // In "[1, 2]" the scan stops at the comma and the separator is one blank. With the last element
  // on a line of its own, indented by two, it is a line break and two blanks.
  std::string sep = text_[k - 1] == '\n' ? newline_ + text_.substr(k, last.range().start - k) : std::string(" ");
  // Is there a comma after the last element?
  std::size_t j = last.range().end;
  std::size_t comma = k_none;
  // Between the last element and the closing bracket only blanks, line breaks, comments and one
  // comma can stand.
  while (j < range.end - 1) {
    const char c = text_[j];
    if (c == ',') {
      comma = j;
      break;
    }
    // A comma inside a comment is no separator, so the rest of that line is skipped.
    if (c == '#') {
      while (j < range.end - 1 && text_[j] != '\n') ++j;
      continue;
    }
    ++j;
  }
  out = text_;
  // Keeps the array's own style: "[1, 2,]" becomes "[1, 2, 3,]" and "[1, 2]" becomes "[1, 2, 3]".
  if (comma != k_none) {
    out.insert(comma + 1, sep + value.text() + ",");
  } else {
    out.insert(last.range().end, "," + sep + value.text());
  }
  return commit(std::move(out));
}

}  // namespace velmora::toml
