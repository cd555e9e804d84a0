/*
 * Parses one JSON text by recursive descent into a nlohmann value. parse_value looks at the next
 * byte and hands over to the parser for that kind, and arrays and objects call it again for their
 * members. They all advance one shared cursor; a parser that fails records a message and a byte
 * index, then returns false, which each caller passes straight up. Only run turns that record into
 * a line and column, so a failure yields an error and never a partial value.
 */
#include "velmora/json/reader.hpp"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>

#include "text_util.hpp"
#include "velmora/core/utf8.hpp"
#include "velmora/json/messages.hpp"

namespace velmora::json {

namespace {

using nlohmann::json;

struct Failure {
  std::string message;
  std::size_t index;  // the error points at text[..index]
};

class Parser {
 public:
  // The text is viewed, not copied, so it must outlive the parser.
  Parser(std::string_view text, ParseOptions options) : s_(text), options_(options) {}

  Result<json> run() {
    json value;
    // A container lowers the budget before testing it for zero, so the extra one lets exactly
    // k_max_depth nested containers through and refuses the next.
    if (!parse_value(value, k_max_depth + 1)) return report();
    // Blanks after the value are fine; anything else left over is an error, so `1 2` fails at the
    // 2.
    skip_blanks();
    if (pos_ < s_.size()) {
      fail_peek("trailing characters");
      return report();
    }
    return value;
  }

 private:
  // Errors "at" a byte that was peeked but not consumed point at that byte.
  bool fail_peek(const char* message) {
    // The index counts the bytes up to and including the peeked one, hence the extra one; at the
    // end of the text there is no such byte to include.
    failure_ = {message, pos_ < s_.size() ? pos_ + 1 : pos_};
    return false;
  }
  // Errors raised after consuming bytes point at the last one consumed.
  bool fail_here(const char* message) {
    failure_ = {message, pos_};
    return false;
  }

  velmora::Result<json> report() const {
    std::size_t line = 1;
    std::size_t line_start = 0;
    for (std::size_t i = 0; i < failure_.index; ++i) {
      if (s_[i] == '\n') {
        ++line;
        line_start = i + 1;
      }
    }
    return velmora::fail(at_position(failure_.message, line, failure_.index - line_start));
  }

  void skip_blanks() {
    while (pos_ < s_.size()) {
      const char c = s_[pos_];
      if (c != ' ' && c != '\n' && c != '\t' && c != '\r') break;
      ++pos_;
    }
  }

  bool at_end() const { return pos_ >= s_.size(); }
  char peek() const { return s_[pos_]; }

  bool parse_value(json& out, std::size_t remaining_depth) {
    skip_blanks();
    if (at_end()) return fail_peek("EOF while parsing a value");
    switch (peek()) {
      case 'n':
        ++pos_;
        if (!parse_ident("ull")) return false;
        out = nullptr;
        return true;
      case 't':
        ++pos_;
        if (!parse_ident("rue")) return false;
        out = true;
        return true;
      case 'f':
        ++pos_;
        if (!parse_ident("alse")) return false;
        out = false;
        return true;
      case '"': {
        ++pos_;
        std::string text;
        if (!parse_string(text)) return false;
        out = std::move(text);
        return true;
      }
      case '[':
        // The budget is passed by value, so leaving a container restores it: siblings do not use
        // up each other's depth.
        if (--remaining_depth == 0) return fail_peek("recursion limit exceeded");
        ++pos_;
        return parse_array(out, remaining_depth);
      case '{':
        if (--remaining_depth == 0) return fail_peek("recursion limit exceeded");
        ++pos_;
        return parse_object(out, remaining_depth);
      default:
        if (peek() == '-' || (peek() >= '0' && peek() <= '9')) return parse_number(out);
        return fail_peek("expected value");
    }
  }

  // The caller has already consumed the first letter. Each byte is consumed before it is compared,
  // so a mismatch points at the wrong byte.
  bool parse_ident(std::string_view rest) {
    for (const char expected : rest) {
      if (at_end()) return fail_here("EOF while parsing a value");
      const char c = s_[pos_++];
      if (c != expected) return fail_here("expected ident");
    }
    return true;
  }

  static bool is_digit(char c) { return c >= '0' && c <= '9'; }

  bool parse_number(json& out) {
    const std::size_t start = pos_;
    bool negative = false;
    if (peek() == '-') {
      negative = true;
      ++pos_;
    }
    // Integer part.
    if (at_end()) return fail_here("invalid number");
    // A leading zero must stand alone: `0` and `0.5` go on, `01` is refused at the second digit.
    if (s_[pos_] == '0') {
      ++pos_;
      if (!at_end() && is_digit(peek())) return fail_peek("invalid number");
    } else if (is_digit(s_[pos_])) {
      while (!at_end() && is_digit(peek())) ++pos_;
    } else {
      // The bad byte is stepped over so that fail_here, which points at the last consumed byte,
      // points at it.
      ++pos_;
      return fail_here("invalid number");
    }
    bool is_float = false;
    if (!at_end() && peek() == '.') {
      is_float = true;
      ++pos_;
      if (at_end()) return fail_peek("EOF while parsing a value");
      if (!is_digit(peek())) return fail_peek("invalid number");
      while (!at_end() && is_digit(peek())) ++pos_;
    }
    if (!at_end() && (peek() == 'e' || peek() == 'E')) {
      is_float = true;
      ++pos_;
      if (!at_end() && (peek() == '+' || peek() == '-')) ++pos_;
      if (at_end()) return fail_here("invalid number");
      if (!is_digit(s_[pos_])) {
        ++pos_;
        return fail_here("invalid number");
      }
      while (!at_end() && is_digit(peek())) ++pos_;
    }
    const std::string_view literal = s_.substr(start, pos_ - start);
    // Literals without fraction or exponent stay exact: signed when negative, unsigned otherwise.
    // One that does not fit falls through to parse_float, so 18446744073709551616 becomes a
    // double.
    if (!is_float) {
      if (negative) {
        std::int64_t v = 0;
        auto [p, ec] = std::from_chars(literal.data(), literal.data() + literal.size(), v);
        if (ec == std::errc() && p == literal.data() + literal.size()) {
          out = v;
          return true;
        }
      } else {
        std::uint64_t v = 0;
        auto [p, ec] = std::from_chars(literal.data(), literal.data() + literal.size(), v);
        if (ec == std::errc() && p == literal.data() + literal.size()) {
          out = v;
          return true;
        }
      }
    }
    return parse_float(literal, out);
  }

  bool parse_float(std::string_view literal, json& out) {
    double v = 0;
    auto [p, ec] = std::from_chars(literal.data(), literal.data() + literal.size(), v);
    // from_chars reports too large and too small with the same code and leaves v unset, so the
    // literal itself decides: 1e400 is an error, while -1e-400 becomes -0.0.
    if (ec == std::errc::result_out_of_range) {
      if (overflows(literal)) return fail_here("number out of range");
      v = literal.front() == '-' ? -0.0 : 0.0;
    } else if (ec != std::errc() || p != literal.data() + literal.size() || !std::isfinite(v)) {
      return fail_here("number out of range");
    }
    out = v;
    return true;
  }

  // Whether an out-of-range literal is too large (rather than too small).
  static bool overflows(std::string_view literal) {
    std::size_t i = literal.front() == '-' ? 1 : 0;
    long long magnitude = 0;  // decimal exponent of the first significant digit
    bool seen_significant = false;
    long long position = 0;
    // Positions count digits only, skipping the point; leading zeros advance them without being
    // significant.
    for (; i < literal.size() && literal[i] != 'e' && literal[i] != 'E'; ++i) {
      if (literal[i] == '.') continue;
      if (!seen_significant && literal[i] != '0') {
        seen_significant = true;
        magnitude = position;
      }
      ++position;
    }
    // A literal of zeros alone is zero whatever its exponent.
    if (!seen_significant) return false;
    long long int_digits = 0;
    for (std::size_t k = literal.front() == '-' ? 1 : 0; k < literal.size() && is_digit(literal[k]); ++k) ++int_digits;
    long long exponent = 0;
    if (i < literal.size()) {
      std::string_view e = literal.substr(i + 1);
      bool neg = false;
      if (!e.empty() && (e.front() == '+' || e.front() == '-')) {
        neg = e.front() == '-';
        e.remove_prefix(1);
      }
      for (const char c : e) {
        // The cap keeps a very long exponent from overflowing the integer; only the sign of the
        // final sum matters.
        exponent = std::min<long long>(exponent * 10 + (c - '0'), 1'000'000'000LL);
      }
      if (neg) exponent = -exponent;
    }
    // This is the decimal exponent in scientific notation. For 0.001e500, int_digits is 1 and
    // magnitude 3, giving -3 + 500 = 497, so it is too large. Testing the sign is enough because
    // the literal is already known to be out of range.
    return (int_digits - 1 - magnitude) + exponent > 0;
  }

  bool parse_hex4(std::uint16_t& out) {
    // Too few bytes counts as the end of the text, even if one of those left is no hex digit.
    if (s_.size() - pos_ < 4) {
      pos_ = s_.size();
      return fail_here("EOF while parsing a string");
    }
    std::uint16_t v = 0;
    bool ok = true;
    for (int k = 0; k < 4; ++k) {
      const char c = s_[pos_ + static_cast<std::size_t>(k)];
      int d = -1;
      if (c >= '0' && c <= '9') d = c - '0';
      if (c >= 'a' && c <= 'f') d = c - 'a' + 10;
      if (c >= 'A' && c <= 'F') d = c - 'A' + 10;
      if (d < 0) ok = false;
      v = static_cast<std::uint16_t>(v * 16 + (d < 0 ? 0 : d));
    }
    // All four bytes are consumed before a bad digit is reported, so the error points at the last
    // of the four.
    pos_ += 4;
    if (!ok) return fail_here("invalid escape");
    out = v;
    return true;
  }

  bool parse_escape(std::string& out) {
    if (at_end()) return fail_here("EOF while parsing a string");
    const char c = s_[pos_++];
    switch (c) {
      case '"': out.push_back('"'); return true;
      case '\\': out.push_back('\\'); return true;
      case '/': out.push_back('/'); return true;
      case 'b': out.push_back('\b'); return true;
      case 'f': out.push_back('\f'); return true;
      case 'n': out.push_back('\n'); return true;
      case 'r': out.push_back('\r'); return true;
      case 't': out.push_back('\t'); return true;
      case 'u': break;
      default: return fail_here("invalid escape");
    }
    std::uint16_t first = 0;
    if (!parse_hex4(first)) return false;
    if (first >= 0xDC00 && first <= 0xDFFF) return fail_here("lone trailing surrogate in hex escape");
    if (first < 0xD800 || first > 0xDBFF) {
      core::append_utf8(out, first);
      return true;
    }
    if (at_end()) return fail_here("EOF while parsing a string");
    if (s_[pos_++] != '\\') return fail_here("unexpected end of hex escape");
    if (at_end()) return fail_here("EOF while parsing a string");
    if (s_[pos_++] != 'u') return fail_here("unexpected end of hex escape");
    std::uint16_t second = 0;
    if (!parse_hex4(second)) return false;
    if (second < 0xDC00 || second > 0xDFFF) return fail_here("lone leading surrogate in hex escape");
    const std::uint32_t cp = 0x10000 + ((static_cast<std::uint32_t>(first) - 0xD800) << 10) + (second - 0xDC00);
    core::append_utf8(out, cp);
    return true;
  }

  bool parse_string(std::string& out) {
    // Malformed UTF-8 does not stop the scan. It is reported at the closing quote, so a bad
    // escape, a control character or a missing quote later in the string is reported instead.
    bool valid_utf8 = true;
    while (true) {
      if (at_end()) return fail_here("EOF while parsing a string");
      const char c = s_[pos_];
      const auto u = static_cast<unsigned char>(c);
      if (c == '"') {
        ++pos_;
        if (!valid_utf8) return fail_here("invalid unicode code point");
        return true;
      }
      if (c == '\\') {
        ++pos_;
        if (!parse_escape(out)) return false;
        continue;
      }
      if (u < 0x20) {
        ++pos_;
        return fail_here("control character (\\u0000-\\u001F) found while parsing a string");
      }
      if (u < 0x80) {
        out.push_back(c);
        ++pos_;
        continue;
      }
      std::size_t bad = 0;
      // A result of 0 means a malformed sequence, with bad as the number of bytes to skip; it must
      // then be above zero, or the loop would not advance.
      const std::size_t n = detail::utf8_sequence_length(s_, pos_, bad);
      if (n == 0) {
        valid_utf8 = false;
        pos_ += bad;
        continue;
      }
      out.append(s_.substr(pos_, n));
      pos_ += n;
    }
  }

  bool parse_array(json& out, std::size_t remaining_depth) {
    out = json::array();
    bool first = true;
    while (true) {
      skip_blanks();
      if (at_end()) return fail_peek("EOF while parsing a list");
      // This accepts both an empty array and the end after an element. A `]` right after a comma
      // never gets here, because the check below refuses `[1,]` as a trailing comma.
      if (peek() == ']') {
        ++pos_;
        return true;
      }
      if (!first) {
        if (peek() != ',') return fail_peek("expected `,` or `]`");
        ++pos_;
        skip_blanks();
        if (at_end()) return fail_peek("EOF while parsing a value");
        if (peek() == ']') return fail_peek("trailing comma");
      }
      first = false;
      json element;
      if (!parse_value(element, remaining_depth)) return false;
      out.push_back(std::move(element));
    }
  }

  bool parse_object(json& out, std::size_t remaining_depth) {
    out = json::object();
    bool first = true;
    while (true) {
      skip_blanks();
      if (at_end()) return fail_peek("EOF while parsing an object");
      if (peek() == '}') {
        ++pos_;
        return true;
      }
      if (!first) {
        if (peek() != ',') return fail_peek("expected `,` or `}`");
        ++pos_;
        skip_blanks();
        if (at_end()) return fail_peek("EOF while parsing a value");
        if (peek() == '}') return fail_peek("trailing comma");
      }
      first = false;
      if (peek() != '"') return fail_peek("key must be a string");
      ++pos_;
      std::string key;
      if (!parse_string(key)) return false;
      // Checked before the colon and value are read, so the error points at the repeated key's
      // closing quote. failure_ is set directly because the message is built at run time, while
      // the fail helpers take a literal's pointer.
      if (options_.refuse_repeated_keys && out.contains(key)) {
        failure_ = {duplicate_field(key), pos_};
        return false;
      }
      skip_blanks();
      if (at_end()) return fail_peek("EOF while parsing an object");
      if (peek() != ':') return fail_peek("expected `:`");
      ++pos_;
      json value;
      if (!parse_value(value, remaining_depth)) return false;
      // Where repeated keys are allowed, the later value replaces the earlier one.
      out[std::move(key)] = std::move(value);
    }
  }

  std::string_view s_;
  ParseOptions options_;
  // Never moves past the end of the text, which the subtraction in parse_hex4 relies on.
  std::size_t pos_ = 0;
  // Meaningful only once a parse function has returned false.
  Failure failure_{"", 0};
};

}  // namespace

Result<nlohmann::json> parse_text(std::string_view text, ParseOptions options) { return Parser(text, options).run(); }

}  // namespace velmora::json
