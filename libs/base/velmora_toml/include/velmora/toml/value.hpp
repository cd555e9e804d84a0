#pragma once

#include <cassert>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "velmora/toml/number.hpp"
#include "velmora/toml/source_range.hpp"

namespace velmora::toml {

enum class Kind : std::uint8_t { string, integer, floating, boolean, datetime, array, table };

// How a table came to be.
enum class TableForm : std::uint8_t {
  root,           // the document itself
  header,         // [a.b]
  array_element,  // one [[a.b]] block
  implicit,       // created as a parent of a header ([a] by [a.b]), never defined itself
  dotted,         // created by a dotted key (a.b = 1 creates a)
  inline_table,   // { ... }
};

enum class DatetimeForm : std::uint8_t { offset_date_time, local_date_time, local_date, local_time };

struct TableEntry;

namespace detail {
struct ValueBuilder;
}

// One value of a parsed document with its byte range in the text.
//
// Strings hold their content with escapes resolved; integers, floats and
// datetimes hold their literal as written (convert with to_integer() and
// to_float()). A table's entries are kept in ascending byte order of their
// keys.
class Value {
 public:
  // An empty table.
  Value();

  Kind kind() const { return kind_; }
  SourceRange range() const { return range_; }

  bool is_string() const { return kind_ == Kind::string; }
  bool is_integer() const { return kind_ == Kind::integer; }
  bool is_float() const { return kind_ == Kind::floating; }
  bool is_boolean() const { return kind_ == Kind::boolean; }
  bool is_datetime() const { return kind_ == Kind::datetime; }
  bool is_array() const { return kind_ == Kind::array; }
  bool is_table() const { return kind_ == Kind::table; }

  // String content (escapes resolved).
  const std::string& as_string() const {
    assert(kind_ == Kind::string);
    return text();
  }
  // The literal as written, for integers, floats and datetimes.
  const std::string& literal() const {
    assert(kind_ == Kind::integer || kind_ == Kind::floating || kind_ == Kind::datetime);
    return text();
  }
  bool as_bool() const {
    assert(kind_ == Kind::boolean);
    return flag_;
  }
  DatetimeForm datetime_form() const {
    assert(kind_ == Kind::datetime);
    return static_cast<DatetimeForm>(form_);
  }
  Result<Integer> to_integer() const;
  Result<double> to_float() const;

  // Array elements in file order (none for other kinds).
  std::span<const Value> items() const {
    const auto* items = std::get_if<k_array>(&data_);
    return items != nullptr ? std::span<const Value>(*items) : std::span<const Value>();
  }
  // True for an array built from [[name]] blocks.
  bool is_array_of_tables() const { return kind_ == Kind::array && flag_; }

  TableForm table_form() const {
    assert(kind_ == Kind::table);
    return static_cast<TableForm>(form_);
  }
  // Entries in ascending byte order of the key text (none for other kinds).
  std::span<const TableEntry> entries() const;
  const TableEntry* find_entry(std::string_view key) const;
  const Value* find(std::string_view key) const;

 private:
  friend struct detail::ValueBuilder;
  friend class Document;

  static constexpr std::size_t k_text = 0;
  static constexpr std::size_t k_array = 1;
  static constexpr std::size_t k_table = 2;

  const std::string& text() const;

  Kind kind_ = Kind::table;
  std::uint8_t form_ = 0;    // TableForm or DatetimeForm
  bool flag_ = false;        // boolean value; array of tables
  bool frozen_ = false;      // parse time: an inline table that is complete
  std::uint32_t block_ = 0;  // parse time: the block or inline table that created a dotted table
  std::uint32_t index_ = 0;  // parse time: the reader's key index of a large table, 0 for none
  SourceRange range_;
  // String content or literal; array elements; table entries.
  std::variant<std::string, std::vector<Value>, std::vector<TableEntry>> data_;
};

struct TableEntry {
  std::string key;
  SourceRange key_range;  // the key as written (for a dotted key: this part)
  Value value;
};

inline Value::Value() : data_(std::in_place_index<k_table>) {}

inline std::span<const TableEntry> Value::entries() const {
  const auto* entries = std::get_if<k_table>(&data_);
  return entries != nullptr ? std::span<const TableEntry>(*entries) : std::span<const TableEntry>();
}

}  // namespace velmora::toml
