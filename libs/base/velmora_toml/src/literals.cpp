/*
 * Reads keys, strings, numbers and date-times at the cursor p_ in the byte buffer s_ of length n_.
 * Each parse method expects p_ at the start of its token and moves it just past the token on
 * success. Errors go through fail or fail_here, and the code after those calls relies on their not
 * returning. Numbers and date-times are checked for form but kept as source text in the Value,
 * while strings are decoded into the caller's buffer.
 */
#include <cstring>

#include "parse_stages.hpp"
#include "velmora/core/utf8.hpp"

namespace velmora::toml::detail {
namespace {

using VB = ValueBuilder;

// The caller must have checked is_hex first, since anything that is neither a digit nor a-f is
// treated as A-F.
int hex_value(unsigned char c) {
  if (is_digit(c)) return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return c - 'A' + 10;
}

// Century years need a multiple of 400: 2000 is a leap year, 1900 is not.
bool leap_year(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }
// The month must be 1 to 12, as it indexes the table directly.
int days_in_month(int y, int m) {
  static constexpr int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return m == 2 && leap_year(y) ? 29 : days[m - 1];
}

}  // namespace

// Reads a dotted key, allowing blanks around the dots; blanks after the last part are consumed as
// well. Entries already in `key` are reused and the surplus is cut off at the end, so old contents
// do not leak into the result.
void LiteralReader::parse_key(Key& key) {
  std::size_t count = 0;
  for (;;) {
    const std::size_t start = p_;
    if (count == key.size()) key.emplace_back();
    KeyPart& part = key[count];
    part.text.clear();
    if (p_ < n_ && is_bare_char(s_[p_])) {
      while (p_ < n_ && is_bare_char(s_[p_])) ++p_;
      part.text.assign(reinterpret_cast<const char*>(s_ + start), p_ - start);
    } else if (at(p_, '"')) {
      // Two quotes alone are a valid empty key, so only a third one marks a multi-line string.
      if (at(p_ + 1, '"') && at(p_ + 2, '"')) fail(std::string("a key cannot be a multi-line string"), p_, p_ + 3);
      parse_basic_string(part.text);
    } else if (at(p_, '\'')) {
      if (at(p_ + 1, '\'') && at(p_ + 2, '\'')) fail(std::string("a key cannot be a multi-line string"), p_, p_ + 3);
      parse_literal_string(part.text);
    } else {
      // Drops the part just begun, leaving only finished parts in `key` when the error is raised.
      key.resize(count);
      fail_here("expected a key");
    }
    // The range covers the part as written, quotes included, while text holds the decoded form.
    part.range = {start, p_};
    ++count;
    if (count > k_max_depth) fail("key has too many parts", start, p_);
    skip_ws();
    if (!at(p_, '.')) break;
    ++p_;
    skip_ws();
  }
  key.resize(count);
}

// Decodes one escape with p_ on the backslash and appends the result. Error ranges begin at the
// backslash, so the message points at the whole sequence.
void LiteralReader::parse_escape(std::string& out) {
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
      core::append_utf8(out, cp);
      return;
    }
    default: fail("invalid escape sequence", start, p_);
  }
}

// Appends to `out` without clearing it, so the caller supplies an empty buffer. Runs of plain
// ASCII are copied in one go, and the byte that ends a run decides what happens next.
void LiteralReader::parse_basic_string(std::string& out) {
  const std::size_t start = p_;
  ++p_;
  for (;;) {
    const std::size_t run = p_;
    while (p_ < n_) {
      const unsigned char c = s_[p_];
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
      // Reached by 0x7F as well as the remaining bytes below 0x20, because the run above stops at
      // both.
      fail_here("control character in a string");
    } else {
      const std::size_t from = p_;
      step_utf8();
      out.append(reinterpret_cast<const char*>(s_ + from), p_ - from);
    }
  }
}

// There are no escapes here, so the content is validated byte by byte and then copied as one
// slice. Unlike parse_basic_string, this replaces whatever `out` held.
void LiteralReader::parse_literal_string(std::string& out) {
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
  out.assign(reinterpret_cast<const char*>(s_ + content), p_ - content);
  ++p_;
}

// Handles both multi-line kinds; `quote` tells them apart, and backslashes are special only when
// it is a double quote. The decoded text is appended to `out`.
void LiteralReader::parse_multiline(std::string& out, unsigned char quote) {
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
      // One or two quotes in a row are content. Three to five close the string, with those beyond
      // three kept as content: five quotes add two and then end it.
      if (count < 3) {
        out.append(count, static_cast<char>(quote));
        p_ += count;
        continue;
      }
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
      // Blanks between the backslash and the line break are tolerated. If no line break follows
      // them, the backslash goes to parse_escape, which rejects a blank.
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
      // CRLF is stored as a single line feed, so the value does not depend on the file's line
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

// Consumes a run of digits accepted by `digit`, with single underscores between them. At least one
// digit must come first, and another must follow each underscore, so 1_000 passes while 1__0 and
// 1_ fail.
template <class Pred>
void LiteralReader::digits(Pred digit, const char* what) {
  if (p_ >= n_ || !digit(s_[p_])) fail_here(std::string("expected a digit in ") + what);
  for (;;) {
    while (p_ < n_ && digit(s_[p_])) ++p_;
    if (!at(p_, '_')) return;
    ++p_;
    if (p_ >= n_ || !digit(s_[p_])) fail("an underscore must stand between digits", p_ - 1, p_);
  }
}

// Checks the spelling and picks integer or floating without converting anything. The stored text
// therefore keeps the sign, base prefix and underscores, and magnitude is not checked here.
Value LiteralReader::parse_number() {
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
  // Tested after the sign, so -inf and +nan are accepted. The length check keeps memcmp inside the
  // buffer.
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
  // A leading zero must stand alone: 0 and 0.5 pass, 01 and 0_1 fail.
  if (at(p_, '0')) {
    ++p_;
    if (p_ < n_ && (is_digit(s_[p_]) || s_[p_] == '_')) fail("leading zeros are not allowed", start, p_ + 1);
  } else if (p_ < n_ && is_digit(s_[p_])) {
    digits(is_digit, "a number");
  } else {
    fail_here("expected a value");
  }
  // Either a fraction or an exponent makes the number a float, so 1e3 is floating although it has
  // no dot.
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

// Looks ahead without moving p_, and returns false when fewer than `count` bytes remain.
bool LiteralReader::digits_at(std::size_t i, std::size_t count) const {
  if (i + count > n_) return false;
  for (std::size_t k = 0; k < count; ++k) {
    if (!is_digit(s_[i + k])) return false;
  }
  return true;
}

// Accepts HH:MM with optional seconds, and a fraction of any length only after seconds. `start` is
// where the whole value began, so an out-of-range error also covers a date in front.
void LiteralReader::parse_time(std::size_t start) {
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
  // Second 60 is let through to allow for leap seconds.
  if (hour > 23 || minute > 59 || second > 60) fail("invalid time", start, p_);
}

// Four digits and a dash select a date; anything else is read as a local time. The form starts
// narrow and widens as a time and then an offset are found.
Value LiteralReader::parse_datetime() {
  const std::size_t start = p_;
  DatetimeForm form = DatetimeForm::local_time;
  if (digits_at(p_, 4) && at(p_ + 4, '-')) {
    if (!digits_at(p_ + 5, 2) || !at(p_ + 7, '-') || !digits_at(p_ + 8, 2)) fail("invalid date", start, p_ + 4);
    const int year = (s_[p_] - '0') * 1000 + (s_[p_ + 1] - '0') * 100 + two_digits(p_ + 2);
    const int month = two_digits(p_ + 5);
    const int day = two_digits(p_ + 8);
    p_ += 10;
    // The month is tested before days_in_month uses it as an index.
    if (month < 1 || month > 12 || day < 1 || day > days_in_month(year, month)) fail("invalid date", start, p_);
    form = DatetimeForm::local_date;
    const bool t = at(p_, 'T') || at(p_, 't');
    // A blank counts as the separator only if a time seems to follow. In `1979-05-27 # note` the
    // value ends after the day and the blank is left unread, whereas a T always demands a time.
    const bool blank_time = at(p_, ' ') && digits_at(p_ + 1, 2) && at(p_ + 3, ':');
    if (t || blank_time) {
      ++p_;
      parse_time(start);
      form = DatetimeForm::local_date_time;
      if (at(p_, 'Z') || at(p_, 'z')) {
        ++p_;
        form = DatetimeForm::offset_date_time;
      } else if (at(p_, '+') || at(p_, '-')) {
        // An offset is read only after a date and time, and needs both hours and minutes, up to
        // 23:59 in either direction.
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

}  // namespace velmora::toml::detail
