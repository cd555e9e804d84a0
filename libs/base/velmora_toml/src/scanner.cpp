/*
 * Checks and steps over what lies between tokens: blanks, line breaks, comments and the UTF-8
 * inside them. The methods share the position p_, move it only past text they have checked and
 * throw through fail() otherwise, so a caller can read on from p_ after each return.
 */
#include "parse_stages.hpp"

namespace velmora::toml::detail {

void Scanner::expect_newline() {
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

// The end of the text counts as a line end, so the last line needs no break.
void Scanner::expect_line_end(const char* what) {
  skip_ws();
  if (at(p_, '#')) skip_comment();
  if (p_ >= n_) return;
  if (s_[p_] == '\n' || s_[p_] == '\r') {
    expect_newline();
    return;
  }
  fail_here(std::string("expected a newline after ") + what);
}

std::size_t Scanner::utf8_length(std::size_t i) const {
  const unsigned char c = s_[i];
  std::size_t len;
  std::uint32_t cp;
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
  // Overlong forms and surrogates are refused: E0 80 80 decodes to 0, below 0x800, and ED A0 80 to
  // 0xD800. Two-byte sequences need no such test, as the lowest lead C2 already starts at 0x80.
  if (len == 3 && (cp < 0x800 || (cp >= 0xD800 && cp <= 0xDFFF))) return 0;
  if (len == 4 && (cp < 0x10000 || cp > 0x10FFFF)) return 0;
  return len;
}

void Scanner::step_utf8() {
  const std::size_t len = utf8_length(p_);
  if (len == 0) fail_here("invalid UTF-8");
  p_ += len;
}

void Scanner::skip_comment() {
  ++p_;  // '#'
  while (p_ < n_) {
    const unsigned char c = s_[p_];
    // The break is left in place for the caller to consume.
    if (c == '\n') return;
    if (c == '\r') {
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

void Scanner::skip_trivia() {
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

}  // namespace velmora::toml::detail
