#pragma once

// Display filter text -> tokens with byte positions -> expression tree.
// Every fault is one positioned `FilterError`; nothing is repaired.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <ostream>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "velmora/pcap/model.hpp"

namespace velmora::pcap::filter {

__extension__ typedef __int128 Int128;
__extension__ typedef unsigned __int128 UInt128;
inline constexpr Int128 k_int128_max = static_cast<Int128>(~UInt128{0} >> 1);
inline constexpr Int128 k_int128_min = -k_int128_max - 1;
// Decimal, with a leading minus sign when negative.
std::string int128_text(Int128 n);
// Times 1,000,000, halves away from zero, saturating; 0 for not-a-number.
Int128 scaled_millionths(double v);

enum class CompareOp : std::uint8_t { eq, ne, gt, ge, lt, le, contains, in };
std::string_view compare_op_text(CompareOp op);

struct FilterValue {
  enum class Kind : std::uint8_t { Number, Text, Address, Network, Mac };
  Kind kind = Kind::Number;
  Int128 number = 0;
  std::string text;
  IpAddress address;
  std::uint8_t prefix = 0;
  MacAddress mac;

  static FilterValue of_number(Int128 n);
  static FilterValue of_text(std::string t);
  static FilterValue of_address(const IpAddress& a);
  static FilterValue of_mac(const MacAddress& m);
};

struct FilterToken {
  enum class Kind : std::uint8_t {
    Word,
    Number,
    Text,
    Address,
    Network,
    Mac,
    Op,
    And,
    Or,
    Not,
    LParen,
    RParen,
    LBrace,
    RBrace,
    Comma
  };
  Kind kind = Kind::Word;
  std::size_t position = 0;
  FilterValue value;  // Word and Text hold `value.text`; the value kinds their value
  CompareOp op = CompareOp::eq;
};

struct FilterError {
  std::string message;
  std::size_t position = 0;
  friend bool operator==(const FilterError&, const FilterError&) = default;
};
// "message (at character N)", N being the byte position plus one.
std::string fmt_filter_error(const FilterError& e);
std::ostream& operator<<(std::ostream& os, const FilterError& e);

// One value, or a non-empty set (only for `in`).
using FilterRhs = std::variant<FilterValue, std::vector<FilterValue>>;

struct FilterExpr {
  enum class Kind : std::uint8_t { Protocol, FieldExists, Compare, Not, And, Or };
  Kind kind = Kind::Protocol;
  ProtocolId protocol = ProtocolId::data;
  std::string field;
  std::size_t position = 0;  // of the field name, in a Compare
  CompareOp op = CompareOp::eq;
  FilterRhs rhs;
  std::unique_ptr<FilterExpr> left, right;  // Not uses `left`
  // The entry `field` names, bound when the filter compiles.
  const FieldSpec* field_spec = nullptr;
};

template <class T>
using FilterResult = std::variant<T, FilterError>;

FilterResult<std::vector<FilterToken>> tokenize_filter(std::string_view text);
std::string describe_filter_token(const FilterToken& t);

// The recursive-descent steps, over a token list and a cursor.
struct FilterCursor {
  const std::vector<FilterToken>& tokens;
  std::size_t next = 0;
  unsigned depth = 0;  // nesting, bounded so deep input cannot exhaust the stack
};
const FilterToken* next_filter_token(FilterCursor& c);
FilterResult<std::unique_ptr<FilterExpr>> parse_filter_or(FilterCursor& c);
FilterResult<std::unique_ptr<FilterExpr>> parse_filter_and(FilterCursor& c);
FilterResult<std::unique_ptr<FilterExpr>> parse_filter_not(FilterCursor& c);
FilterResult<std::unique_ptr<FilterExpr>> parse_filter_term(FilterCursor& c);
FilterResult<FilterValue> parse_filter_value(FilterCursor& c);

FilterResult<std::unique_ptr<FilterExpr>> parse_filter(std::string_view text);

// Deepest nesting of brackets, nots and chained and/or that a filter may have.
inline constexpr unsigned k_max_filter_depth = 200;

}  // namespace velmora::pcap::filter
