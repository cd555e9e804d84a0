/*
 * Writes TOML keys, bare where the characters allow it and quoted otherwise. key_text goes through
 * append_key, which asks is_bare_key and falls back on append_basic_string; the append functions
 * add to the caller's string and keep what it holds.
 */
#include <string>
#include <string_view>

#include "layout.hpp"
#include "velmora/toml/document.hpp"

namespace velmora::toml::detail {

bool is_bare_key(std::string_view key) {
  // An empty key has to be quoted, or nothing would stand before the equals sign.
  if (key.empty()) return false;
  for (unsigned char c : key) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
    if (!ok) return false;
  }
  return true;
}

void append_basic_string(std::string& out, std::string_view s) {
  static constexpr char hex[] = "0123456789ABCDEF";
  out.push_back('"');
  for (unsigned char c : s) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\t': out += "\\t"; break;
      case '\n': out += "\\n"; break;
      case '\f': out += "\\f"; break;
      case '\r': out += "\\r"; break;
      default:
        if (c < 0x20 || c == 0x7F) {
          out += "\\u00";
          out.push_back(hex[c >> 4]);
          out.push_back(hex[c & 0xF]);
        } else {
          out.push_back(static_cast<char>(c));
        }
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
