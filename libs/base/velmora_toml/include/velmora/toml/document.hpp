#pragma once

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "velmora/core/error.hpp"
#include "velmora/toml/error_text.hpp"
#include "velmora/toml/value.hpp"

namespace velmora::toml {

namespace detail {
struct LayoutItem;
}

// One step of a path into a document: a key of a table, or the position of
// an element in an array (an array of tables or an inline array).
class PathStep {
 public:
  PathStep(const char* key) : key_(key) {}
  PathStep(std::string_view key) : key_(key) {}
  PathStep(std::string key) : key_(std::move(key)) {}
  template <std::integral I>
  PathStep(I index) : index_(static_cast<std::size_t>(index)), is_index_(true) {}

  bool is_index() const { return is_index_; }
  const std::string& key() const { return key_; }
  std::size_t index() const { return index_; }

 private:
  std::string key_;
  std::size_t index_ = 0;
  bool is_index_ = false;
};

// For example {"device", 3, "port"}.
using Path = std::vector<PathStep>;

// A value to be written into a document, already in its TOML text form:
// strings as basic strings with escapes, integers in decimal, floats in their
// shortest form, arrays on one line, inline tables as { k = v, ... }.
class NewValue {
 public:
  static NewValue string(std::string_view s);
  static NewValue integer(std::int64_t v);
  static NewValue floating(double v);
  static NewValue boolean(bool v);
  static NewValue array(const std::vector<NewValue>& items);
  static NewValue inline_table(const std::vector<std::pair<std::string, NewValue>>& entries);

  const std::string& text() const { return text_; }

 private:
  explicit NewValue(std::string text) : text_(std::move(text)) {}
  std::string text_;
};

// A key in its TOML text form: bare when it may be, else a basic string.
std::string key_text(std::string_view key);

// The keys of a new table, written in this order, one per line.
using NewTable = std::vector<std::pair<std::string, NewValue>>;

// A TOML document that keeps its text byte for byte (comments, blank lines,
// quoting, number forms, line endings) and can be edited in place.
//
// Every edit changes only the bytes of the span it concerns, re-reads the
// whole text and is refused, leaving the document unchanged, when the result
// would not be valid TOML. A new [[key]] block at the end of the text is read
// on its own and joined to the tree. New lines use the document's line ending.
class Document {
 public:
  // An empty document.
  Document();
  static std::expected<Document, ParseError> parse(std::string_view text);

  Document(const Document&);
  Document(Document&&) noexcept;
  Document& operator=(const Document&);
  Document& operator=(Document&&) noexcept;
  ~Document();

  // The document's text; unchanged input comes back byte for byte.
  const std::string& render() const { return text_; }

  // Names the current text: every change gives a new number, a copy keeps
  // its original's, and 0 names no text (a document moved from).
  std::uint64_t revision() const { return revision_; }

  // The positioned tree of the current text.
  const Value& root() const { return root_; }
  // The value at `path`, or nullptr.
  const Value* find(const Path& path) const;

  // Replaces the value at `path` in place (only the value's own bytes change;
  // the comment after it stays). When the key is absent, it is added at the
  // end of its table (see insert). A table written with a header, or an array
  // of tables, is replaced with replace_table instead.
  Result<void> set(const Path& path, const NewValue& value);

  // Adds `key = value` as a new line after the last key of the table at
  // `table`, with the indentation of that key. Fails when the key exists.
  // A table without keys of its own gets the line after its header; the root
  // table before the first header. An implicit table ([a] known only from
  // [a.b]) gets a header of its own.
  Result<void> insert(const Path& table, std::string_view key, const NewValue& value);

  // Removes a key with its line, a table with its header block and its
  // sub-tables, or one element of an array of tables (path ending in its
  // position). Comment lines directly above a removed header go with it.
  Result<void> remove(const Path& path);

  // Adds a new table [path] with `keys`. Missing parent tables are implied by
  // the header. The block is placed after the last block of the parent
  // table (at the end of the text when the parent is the root).
  Result<void> insert_table(const Path& path, const NewTable& keys);

  // Adds a new [[path]] block after the last element of the array of tables
  // at `path`, or creates the array at the end of the parent.
  Result<void> append_table(const Path& path, const NewTable& keys);

  // Replaces the table at `path` (a [table] or one [[array]] element) whole:
  // its header and keys are rewritten, sub-tables removed. The lines before
  // the header stay.
  Result<void> replace_table(const Path& path, const NewTable& keys);

  // Appends `value` to the inline array at `path`, in the array's own layout
  // (one line, or one element per line with the same indentation).
  Result<void> append_to_array(const Path& path, const NewValue& value);

 private:
  struct Resolved;
  Result<void> commit(std::string text, const Path* expect = nullptr, bool expect_header = false);
  bool append_element_in_place(std::string_view key, std::size_t pos, const std::string& block);
  static void shift_ranges(Value& v, std::size_t by);
  Result<Resolved> resolve(const Path& path) const;
  Result<std::pair<const Value*, std::size_t>> deepest_table(const Path& path) const;
  Result<void> insert_line(const Path& table_path, const Resolved& table, std::string_view key, const NewValue& value);
  std::size_t item_at(std::size_t pos) const;
  std::size_t block_end(std::size_t item) const;
  std::size_t header_item(const Value& table) const;
  std::size_t subtree_end(const Value& table) const;
  void collect_removals(const Value& table, bool covered, std::vector<SourceRange>& out) const;
  SourceRange block_removal(std::size_t header) const;
  std::string new_block(const Path& path, bool array, const NewTable& keys) const;
  std::string insert_block_at(std::size_t pos, std::string block) const;
  std::string indentation(std::size_t item) const;

  std::string text_;
  Value root_;
  std::vector<detail::LayoutItem> layout_;
  std::string newline_ = "\n";
  std::uint64_t revision_ = 0;
};

}  // namespace velmora::toml
