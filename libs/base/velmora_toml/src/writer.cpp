/*
 * Spells keys and strings as TOML text at the end of the caller's buffer, writing a key bare when
 * its characters allow it and as a quoted basic string otherwise.
 */
#include <string>
#include <string_view>

#include "layout.hpp"
#include "velmora/core/escape.hpp"
#include "velmora/toml/document.hpp"

namespace velmora::toml::detail {

bool is_bare_key(std::string_view key) {
  if (key.empty()) return false;
  for (unsigned char c : key) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
    if (!ok) return false;
  }
  return true;
}

void append_basic_string(std::string& out, std::string_view s) {
  out.push_back('"');
  // Unsigned matters here: with a signed char, UTF-8 bytes from 0x80 up would be negative, pass
  // the test for below 0x20 and be escaped one by one.
  for (unsigned char c : s) {
    if (c == '"' || c == '\\' || c < 0x20 || c == 0x7F) {
      core::append_string_escape(out, c, core::HexCase::upper);
    } else {
      out.push_back(static_cast<char>(c));
    }
  }
  out.push_back('"');
}

void append_key(std::string& out, std::string_view key) {
  if (is_bare_key(key)) {
    out += key;
  } else {
    append_basic_string(out, key);
  }
}

}  // namespace velmora::toml::detail

namespace velmora::toml {

std::string key_text(std::string_view key) {
  std::string out;
  detail::append_key(out, key);
  return out;
}

}  // namespace velmora::toml
