/*
 * Turns the text of a packet filter into an expression tree, or into an error that carries a
 * position. The text is first cut into tokens, with bare words sorted into keywords, networks,
 * addresses, MACs, numbers or plain words. A recursive descent then builds the nodes: `or` binds
 * loosest, then `and`, then `not`, then a single term. The parse functions share one cursor, whose
 * next index moves forward through the tokens and whose depth caps nesting; a function that raises
 * depth lowers it again before returning. Results are variants, so callers test for an error
 * before taking index 0.
 */
#include "velmora/pcap/filter/parse.hpp"

#include <arpa/inet.h>
#include <unicode/uchar.h>

#include <cmath>
#include <cstdlib>
#include <limits>

#include "text.hpp"

namespace velmora::pcap::filter {
namespace {

using detail::ascii_lower;
using detail::decode_utf8;
using Kind = FilterToken::Kind;

bool is_space(char32_t c) {
  return (c >= 9 && c <= 13) || c == 0x20 || c == 0x85 || c == 0xa0 || c == 0x1680 || (c >= 0x2000 && c <= 0x200a) ||
         c == 0x2028 || c == 0x2029 || c == 0x202f || c == 0x205f || c == 0x3000;
}

bool is_word(char32_t c) {
  if (c < 0x80)
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '*' || c == '-' ||
           c == '.' || c == '/' || c == ':' || c == '_';
  return c <= 0x10ffff && u_isalnum(static_cast<UChar32>(c));
}

std::optional<IpAddress> read_ip(std::string_view s) {
  // inet_pton needs a terminated string, which a string_view does not promise, so the text is
  // copied first.
  std::string z(s);
  IpAddress a;
  if (z.find(':') == std::string::npos) {
    if (inet_pton(AF_INET, z.c_str(), a.bytes.data()) == 1) return a;
    return std::nullopt;
  }
  if (inet_pton(AF_INET6, z.c_str(), a.bytes.data()) == 1) {
    a.v6 = true;
    return a;
  }
  return std::nullopt;
}

std::optional<unsigned> read_u8(std::string_view s) {
  // Three digits at most keep v within 999, so the sum cannot overflow before the 255 check.
  if (s.empty() || s.size() > 3) return std::nullopt;
  unsigned v = 0;
  for (char ch : s) {
    if (ch < '0' || ch > '9') return std::nullopt;
    v = v * 10 + static_cast<unsigned>(ch - '0');
  }
  if (v > 255) return std::nullopt;
  return v;
}

int hex_digit(char ch) {
  if (ch >= '0' && ch <= '9') return ch - '0';
  if (ch >= 'a' && ch <= 'f') return ch - 'a' + 10;
  if (ch >= 'A' && ch <= 'F') return ch - 'A' + 10;
  return -1;
}

// Accepts six two-digit hex groups joined by one kind of separator. A colon anywhere selects
// colons; otherwise exactly five hyphens are required, so ordinary hyphenated words drop out
// early.
std::optional<MacAddress> read_mac(std::string_view s) {
  char sep = 0;
  if (s.find(':') != std::string_view::npos) {
    sep = ':';
  } else {
    std::size_t hyphens = 0;
    for (char ch : s) hyphens += ch == '-';
    if (hyphens != 5) return std::nullopt;
    sep = '-';
  }
  MacAddress m;
  std::size_t part = 0, start = 0;
  // Runs one step past the end so that the last group, which has no separator after it, is closed
  // too. The length check of 2 must come before the digits are read, as it keeps start + 1 in
  // range. The group `1a` gives 1 * 16 + 10 = 26.
  for (std::size_t i = 0; i <= s.size(); ++i) {
    if (i < s.size() && s[i] != sep) continue;
    if (part >= 6 || i - start != 2) return std::nullopt;
    int hi = hex_digit(s[start]), lo = hex_digit(s[start + 1]);
    if (hi < 0 || lo < 0) return std::nullopt;
    m.bytes[part++] = static_cast<std::uint8_t>(hi * 16 + lo);
    start = i + 1;
  }
  if (part != 6) return std::nullopt;
  return m;
}

std::optional<Int128> read_int(std::string_view s, unsigned base) {
  bool neg = false;
  if (base == 10 && !s.empty() && s[0] == '-') {
    neg = true;
    s.remove_prefix(1);
  }
  if (s.empty()) return std::nullopt;
  UInt128 v = 0;
  // The negative range reaches one further than the positive one, so the magnitude may be
  // k_int128_max + 1 when a minus sign was read.
  const UInt128 limit = neg ? static_cast<UInt128>(k_int128_max) + 1 : static_cast<UInt128>(k_int128_max);
  for (char ch : s) {
    int d = hex_digit(ch);
    if (d < 0 || static_cast<unsigned>(d) >= base) return std::nullopt;
    // Tests for overflow before multiplying. With a limit of 127 and base 10, v = 12 and d = 7
    // pass because (127 - 7) / 10 = 12, while d = 8 fails because 119 / 10 = 11.
    if (v > (limit - static_cast<unsigned>(d)) / base) return std::nullopt;
    v = v * base + static_cast<unsigned>(d);
  }
  // The lowest value is returned by name, since its magnitude does not fit in Int128 and could not
  // be negated after the cast.
  if (neg) return v == static_cast<UInt128>(k_int128_max) + 1 ? k_int128_min : -static_cast<Int128>(v);
  return static_cast<Int128>(v);
}

// Checks the whole word before strtod sees it, because strtod would stop quietly at the first
// character it cannot use. `5.`, `.5` and `1e-3` pass; `.`, `1e` and `1.5x` do not.
bool decimal_syntax(std::string_view s) {
  std::size_t i = 0;
  if (i < s.size() && s[i] == '-') ++i;
  auto rest = ascii_lower(s.substr(i));
  if (rest == "inf" || rest == "infinity" || rest == "nan") return true;
  std::size_t digits = 0;
  while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i, ++digits;
  if (i < s.size() && s[i] == '.') {
    ++i;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i, ++digits;
  }
  if (digits == 0) return false;
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    if (i < s.size() && (s[i] == '-' || s[i] == '+')) ++i;
    std::size_t exp = 0;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i, ++exp;
    if (exp == 0) return false;
  }
  return i == s.size();
}

// Tries the narrowest readings first and falls back to a plain word. When error is set, the
// returned token is incomplete and must be dropped.
FilterToken classify(std::string_view word, std::size_t pos, std::optional<FilterError>& error) {
  FilterToken t;
  t.position = pos;
  auto low = ascii_lower(word);
  if (low == "or") return t.kind = Kind::Or, t;
  if (low == "and") return t.kind = Kind::And, t;
  if (low == "not") return t.kind = Kind::Not, t;
  if (low == "in") return t.kind = Kind::Op, t.op = CompareOp::in, t;
  if (low == "contains") return t.kind = Kind::Op, t.op = CompareOp::contains, t;
  if (auto slash = word.find('/'); slash != std::string_view::npos) {
    auto addr = read_ip(word.substr(0, slash));
    auto prefix = read_u8(word.substr(slash + 1));
    if (addr && prefix) {
      if (*prefix > (addr->v6 ? 128u : 32u)) {
        error = FilterError{"a /" + std::to_string(*prefix) + " prefix is too long for this address family", pos};
        return t;
      }
      t.kind = Kind::Network;
      t.value = FilterValue::of_address(*addr);
      t.value.kind = FilterValue::Kind::Network;
      t.value.prefix = static_cast<std::uint8_t>(*prefix);
      return t;
    }
  }
  if (auto addr = read_ip(word)) return t.kind = Kind::Address, t.value = FilterValue::of_address(*addr), t;
  if (auto m = read_mac(word)) return t.kind = Kind::Mac, t.value = FilterValue::of_mac(*m), t;
  if (word.size() > 2 && word[0] == '0' && (word[1] == 'x' || word[1] == 'X'))
    if (auto n = read_int(word.substr(2), 16)) return t.kind = Kind::Number, t.value = FilterValue::of_number(*n), t;
  if (auto n = read_int(word, 10)) return t.kind = Kind::Number, t.value = FilterValue::of_number(*n), t;
  if (decimal_syntax(word)) {
    std::string z(word);
    // Fractions and exponents are held in millionths, so 1.5 becomes 1500000, whereas a plain 2
    // took the integer path above and stays 2. Integers too large for Int128 also land here and
    // are clamped.
    Int128 n = scaled_millionths(std::strtod(z.c_str(), nullptr));
    return t.kind = Kind::Number, t.value = FilterValue::of_number(n), t;
  }
  t.kind = Kind::Word;
  t.value = FilterValue::of_text(std::string(word));
  return t;
}

FilterError at(std::string message, std::size_t pos) { return FilterError{std::move(message), pos}; }

using ExprResult = FilterResult<std::unique_ptr<FilterExpr>>;

std::unique_ptr<FilterExpr> node(FilterExpr::Kind kind, std::unique_ptr<FilterExpr> l, std::unique_ptr<FilterExpr> r) {
  auto n = std::make_unique<FilterExpr>();
  n->kind = kind;
  n->left = std::move(l);
  n->right = std::move(r);
  return n;
}

const FilterToken* peek(const FilterCursor& c) { return c.next < c.tokens.size() ? &c.tokens[c.next] : nullptr; }
// Gives errors at the end of the input a place to point to: the start of the last token, or 0 with
// no tokens.
std::size_t last_position(const FilterCursor& c) { return c.tokens.empty() ? 0 : c.tokens.back().position; }

// Checks whether extra more levels would still fit, without changing the cursor. Call it before
// raising depth.
std::optional<FilterError> too_deep(const FilterCursor& c, unsigned extra) {
  if (c.depth + extra <= k_max_filter_depth) return std::nullopt;
  const auto* t = peek(c);
  return at("the filter nests too deeply", t ? t->position : last_position(c));
}

// Parses operands of one precedence level, joined by the same operator, into a left-leaning tree:
// `a or b or c` becomes Or(Or(a, b), c). Each operator adds a level to that tree, so it counts
// towards the depth limit even though the loop itself does not recurse.
ExprResult parse_chain(FilterCursor& c, Kind joiner, ExprResult (*step)(FilterCursor&)) {
  auto first = step(c);
  if (std::holds_alternative<FilterError>(first)) return first;
  auto so_far = std::move(std::get<0>(first));
  unsigned links = 0;
  // Takes back the levels added by this chain on every way out, errors included. It refers to
  // links rather than copying it, so it sees the final count, and neighbouring chains do not add
  // up.
  struct Restore {
    FilterCursor& c;
    unsigned& links;
    ~Restore() { c.depth -= links; }
  } restore{c, links};
  while (const auto* t = peek(c)) {
    if (t->kind != joiner) break;
    if (auto e = too_deep(c, 1)) return *e;
    ++links;
    ++c.depth;
    ++c.next;
    auto more = step(c);
    if (std::holds_alternative<FilterError>(more)) return more;
    so_far = node(joiner == Kind::Or ? FilterExpr::Kind::Or : FilterExpr::Kind::And, std::move(so_far),
                  std::move(std::get<0>(more)));
  }
  return so_far;
}

}  // namespace

std::string int128_text(Int128 n) {
  if (n == 0) return "0";
  bool neg = n < 0;
  // Negates in unsigned arithmetic, because the lowest Int128 has no positive counterpart and
  // negating it directly would overflow.
  auto u = neg ? UInt128{0} - static_cast<UInt128>(n) : static_cast<UInt128>(n);
  std::string out;
  while (u) out.insert(out.begin(), static_cast<char>('0' + static_cast<int>(u % 10))), u /= 10;
  return neg ? "-" + out : out;
}

Int128 scaled_millionths(double v) {
  if (std::isnan(v)) return 0;
  double x = v * 1e6;
  // The bound is 2^127 as a double, one above the largest Int128. Clamping at it, infinities
  // included, matters because converting an out-of-range double to an integer is undefined.
  if (x >= 1.7014118346046923e38) return k_int128_max;
  if (x <= -1.7014118346046923e38) return k_int128_min;
  return static_cast<Int128>(std::round(x));
}

FilterValue FilterValue::of_number(Int128 n) {
  FilterValue v;
  v.kind = Kind::Number;
  v.number = n;
  return v;
}
FilterValue FilterValue::of_text(std::string t) {
  FilterValue v;
  v.kind = Kind::Text;
  v.text = std::move(t);
  return v;
}
FilterValue FilterValue::of_address(const IpAddress& a) {
  FilterValue v;
  v.kind = Kind::Address;
  v.address = a;
  return v;
}
FilterValue FilterValue::of_mac(const MacAddress& m) {
  FilterValue v;
  v.kind = Kind::Mac;
  v.mac = m;
  return v;
}

std::string_view compare_op_text(CompareOp op) {
  switch (op) {
    case CompareOp::eq: return "==";
    case CompareOp::ne: return "!=";
    case CompareOp::gt: return ">";
    case CompareOp::ge: return ">=";
    case CompareOp::lt: return "<";
    case CompareOp::le: return "<=";
    case CompareOp::contains: return "contains";
    case CompareOp::in: return "in";
  }
  return "";
}

std::string fmt_filter_error(const FilterError& e) {
  // Positions are zero-based offsets into the filter text, so an error at its very start reads as
  // character 1.
  return e.message + " (at character " + std::to_string(e.position + 1) + ")";
}
std::ostream& operator<<(std::ostream& os, const FilterError& e) { return os << fmt_filter_error(e); }

// Splits the text from left to right, recording where each token starts. Any failure ends the scan
// at once, and a successful result holds at least one token.
FilterResult<std::vector<FilterToken>> tokenize_filter(std::string_view s) {
  std::vector<FilterToken> out;
  std::size_t i = 0;
  auto simple = [&](Kind k, std::size_t pos, CompareOp op = CompareOp::eq) {
    FilterToken t;
    t.kind = k;
    t.position = pos;
    t.op = op;
    out.push_back(std::move(t));
  };
  while (i < s.size()) {
    std::size_t len = 1;
    char32_t c = decode_utf8(s, i, len);
    if (is_space(c)) {
      i += len;
      continue;
    }
    // Two-character operators go before the single ones, or `>=` would split into `>` and `=`, and
    // `!=` into a `not` and an `=`. A lone `&` or `|` matches neither group and ends as an
    // unexpected character.
    if (i + 2 <= s.size()) {
      auto two = s.substr(i, 2);
      std::optional<std::pair<Kind, CompareOp>> op;
      if (two == "==") op = {{Kind::Op, CompareOp::eq}};
      else if (two == "!=") op = {{Kind::Op, CompareOp::ne}};
      else if (two == ">=") op = {{Kind::Op, CompareOp::ge}};
      else if (two == "<=") op = {{Kind::Op, CompareOp::le}};
      else if (two == "&&") op = {{Kind::And, CompareOp::eq}};
      else if (two == "||") op = {{Kind::Or, CompareOp::eq}};
      if (op) {
        simple(op->first, i, op->second);
        i += 2;
        continue;
      }
    }
    switch (c) {
      case '!':
        simple(Kind::Not, i);
        ++i;
        // Inside the switch, continue moves on to the next round of the outer while loop.
        continue;
      case '(':
        simple(Kind::LParen, i);
        ++i;
        continue;
      case ')':
        simple(Kind::RParen, i);
        ++i;
        continue;
      case '{':
        simple(Kind::LBrace, i);
        ++i;
        continue;
      case '}':
        simple(Kind::RBrace, i);
        ++i;
        continue;
      case ',':
        simple(Kind::Comma, i);
        ++i;
        continue;
      case '<':
        simple(Kind::Op, i, CompareOp::lt);
        ++i;
        continue;
      case '>':
        simple(Kind::Op, i, CompareOp::gt);
        ++i;
        continue;
      case '=':
        simple(Kind::Op, i, CompareOp::eq);
        ++i;
        continue;
      default: break;
    }
    if (c == '"' || c == '\'') {
      std::size_t start = i++;
      std::string content;
      bool closed = false;
      while (i < s.size()) {
        char ch = s[i];
        // A backslash takes the next character literally, so `\"` gives a quote and `\n` gives the
        // letter n. Decoding finds the length of that character, so a multi-byte one is copied
        // whole. A backslash at the very end leaves the string unclosed.
        if (ch == '\\') {
          if (i + 1 >= s.size()) break;
          std::size_t l = 1;
          decode_utf8(s, i + 1, l);
          content.append(s.substr(i + 1, l));
          i += 1 + l;
          continue;
        }
        if (static_cast<char32_t>(static_cast<unsigned char>(ch)) == c) {
          closed = true;
          ++i;
          break;
        }
        content.push_back(ch);
        ++i;
      }
      if (!closed) return at("unterminated quoted string", start);
      FilterToken t;
      // Quoted content skips classify, so "80" stays text where a bare 80 is a number, and "and"
      // can serve as a value.
      t.kind = Kind::Text;
      t.position = start;
      t.value = FilterValue::of_text(std::move(content));
      out.push_back(std::move(t));
      continue;
    }
    if (is_word(c)) {
      std::size_t start = i;
      while (i < s.size()) {
        std::size_t l = 1;
        if (!is_word(decode_utf8(s, i, l))) break;
        i += l;
      }
      std::optional<FilterError> error;
      auto t = classify(s.substr(start, i - start), start, error);
      if (error) return *error;
      out.push_back(std::move(t));
      continue;
    }
    return at("unexpected character `" + std::string(s.substr(i, len)) + "`", i);
  }
  // Reached for blank input as well as for input made up of spaces.
  if (out.empty()) return at("the filter is empty", 0);
  return out;
}

std::string describe_filter_token(const FilterToken& t) {
  switch (t.kind) {
    case Kind::Word: return "`" + t.value.text + "`";
    case Kind::Number: return "the number " + int128_text(t.value.number);
    case Kind::Text: return "the text \"" + t.value.text + "\"";
    case Kind::Address: return "the address " + format_ip(t.value.address);
    case Kind::Network: return "the network " + format_ip(t.value.address) + "/" + std::to_string(t.value.prefix);
    case Kind::Mac: return "a MAC address";
    case Kind::Op: return "`" + std::string(compare_op_text(t.op)) + "`";
    case Kind::And: return "`and`";
    case Kind::Or: return "`or`";
    case Kind::Not: return "`not`";
    case Kind::LParen: return "`(`";
    case Kind::RParen: return "`)`";
    case Kind::LBrace: return "`{`";
    case Kind::RBrace: return "`}`";
    case Kind::Comma: return "`,`";
  }
  return "";
}

// Returns the current token and steps past it. At the end it returns null and leaves the cursor
// alone.
const FilterToken* next_filter_token(FilterCursor& c) {
  const auto* t = peek(c);
  if (t) ++c.next;
  return t;
}

// Using `and` chains as the operands of `or` makes `a or b and c` parse as Or(a, And(b, c)).
ExprResult parse_filter_or(FilterCursor& c) { return parse_chain(c, Kind::Or, parse_filter_and); }
ExprResult parse_filter_and(FilterCursor& c) { return parse_chain(c, Kind::And, parse_filter_not); }

// Binds tighter than `and` but looser than a comparison: `not a and b` is And(Not(a), b), while
// `not x == 1` negates the whole comparison. It calls itself for repeated `not`, with depth
// limiting that recursion.
ExprResult parse_filter_not(FilterCursor& c) {
  const auto* t = peek(c);
  if (!t || t->kind != Kind::Not) return parse_filter_term(c);
  if (auto e = too_deep(c, 1)) return *e;
  ++c.next;
  ++c.depth;
  auto inner = parse_filter_not(c);
  // Lowered before the error test so that both outcomes leave the depth as it was found.
  --c.depth;
  if (std::holds_alternative<FilterError>(inner)) return inner;
  return node(FilterExpr::Kind::Not, std::move(std::get<0>(inner)), nullptr);
}

// Reads a parenthesised filter, a comparison, or a bare word that names a protocol or tests for a
// field. Parentheses add no node of their own; they only steer the grouping.
ExprResult parse_filter_term(FilterCursor& c) {
  const auto* t = next_filter_token(c);
  if (!t) return at("the filter ends where a term was expected", last_position(c));
  if (t->kind == Kind::LParen) {
    if (auto e = too_deep(c, 1)) return *e;
    ++c.depth;
    auto inner = parse_filter_or(c);
    --c.depth;
    if (std::holds_alternative<FilterError>(inner)) return inner;
    const auto* close = peek(c);
    // The inner parse stops at the first token it cannot use, so anything but `)` here means the
    // group was not closed. The error points at the opening parenthesis.
    if (!close || close->kind != Kind::RParen) return at("unclosed `(`", t->position);
    ++c.next;
    return inner;
  }
  if (t->kind != Kind::Word) return at("expected a field name here, found " + describe_filter_token(*t), t->position);
  const auto* op = peek(c);
  if (!op || op->kind != Kind::Op) {
    auto n = std::make_unique<FilterExpr>();
    auto low = ascii_lower(t->value.text);
    // Tries ids from 1 up to hsrp, so an id placed after hsrp in the enum would not be recognised
    // here. The lowercased word is compared, which lets `TCP` match the name `tcp`; a word that
    // matches no protocol becomes a field test in its original spelling.
    for (unsigned k = 1; k <= static_cast<unsigned>(ProtocolId::hsrp); ++k) {
      if (protocol_name(static_cast<ProtocolId>(k)) == low) {
        n->kind = FilterExpr::Kind::Protocol;
        n->protocol = static_cast<ProtocolId>(k);
        return n;
      }
    }
    n->kind = FilterExpr::Kind::FieldExists;
    n->field = t->value.text;
    return n;
  }
  ++c.next;
  auto n = std::make_unique<FilterExpr>();
  n->kind = FilterExpr::Kind::Compare;
  n->field = t->value.text;
  n->position = t->position;
  n->op = op->op;
  if (op->op != CompareOp::in) {
    auto v = parse_filter_value(c);
    if (std::holds_alternative<FilterError>(v)) return std::get<FilterError>(v);
    n->rhs = std::move(std::get<0>(v));
    return n;
  }
  const auto* brace = next_filter_token(c);
  if (!brace) return at("`in` needs a set, like `{80, 443}`", last_position(c));
  if (brace->kind != Kind::LBrace) return at("`in` needs a set in braces, like `in {80, 443}`", brace->position);
  const auto* first = peek(c);
  // Caught before the loop, which would otherwise report the closing brace as a bad value.
  if (first && first->kind == Kind::RBrace) return at("an `in` set cannot be empty", brace->position);
  std::vector<FilterValue> set;
  for (;;) {
    auto v = parse_filter_value(c);
    if (std::holds_alternative<FilterError>(v)) return std::get<FilterError>(v);
    set.push_back(std::move(std::get<0>(v)));
    const auto* sep = next_filter_token(c);
    if (!sep) return at("expected `,` or `}` in a set", last_position(c));
    if (sep->kind == Kind::RBrace) break;
    if (sep->kind != Kind::Comma) return at("expected `,` or `}` in a set", sep->position);
    const auto* after = peek(c);
    // Permits one trailing comma, as in `{80, 443,}`. A doubled comma still fails, because
    // parse_filter_value rejects the second one.
    if (after && after->kind == Kind::RBrace) {
      ++c.next;
      break;
    }
  }
  n->rhs = std::move(set);
  return n;
}

FilterResult<FilterValue> parse_filter_value(FilterCursor& c) {
  const auto* t = next_filter_token(c);
  if (!t) return at("the filter ends where a value was expected", last_position(c));
  switch (t->kind) {
    case Kind::Word: {
      auto low = ascii_lower(t->value.text);
      // Bare truth words become 1 or 0, in either letter case. Quoted ones arrive as Text and keep
      // their spelling.
      if (low == "true" || low == "yes") return FilterValue::of_number(1);
      if (low == "false" || low == "no") return FilterValue::of_number(0);
      return FilterValue::of_text(t->value.text);
    }
    case Kind::Number:
    case Kind::Text:
    case Kind::Address:
    case Kind::Network:
    case Kind::Mac: return t->value;
    default: return at("expected a value here, found " + describe_filter_token(*t), t->position);
  }
}

ExprResult parse_filter(std::string_view text) {
  auto tokens = tokenize_filter(text);
  if (std::holds_alternative<FilterError>(tokens)) return std::get<FilterError>(tokens);
  const auto& list = std::get<0>(tokens);
  FilterCursor c{list};
  auto expr = parse_filter_or(c);
  if (std::holds_alternative<FilterError>(expr)) return expr;
  // parse_filter_or stops without complaint at a token it cannot use, so leftovers must be checked
  // here. `tcp udp` would otherwise be accepted as just `tcp`; a stray `)` is caught the same way.
  if (const auto* rest = peek(c))
    return at("unexpected trailing input — did you mean to join these with `and`?", rest->position);
  return expr;
}

}  // namespace velmora::pcap::filter
