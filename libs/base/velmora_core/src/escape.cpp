#include "velmora/core/escape.hpp"

namespace velmora::core {

void append_string_escape(std::string& out, unsigned char c, HexCase hex) {
  switch (c) {
    case '"': out += "\\\""; return;
    case '\\': out += "\\\\"; return;
    case '\b': out += "\\b"; return;
    case '\t': out += "\\t"; return;
    case '\n': out += "\\n"; return;
    case '\f': out += "\\f"; return;
    case '\r': out += "\\r"; return;
    default: break;
  }
  const char* digits = hex == HexCase::lower ? "0123456789abcdef" : "0123456789ABCDEF";
  out += "\\u00";
  out.push_back(digits[c >> 4]);
  out.push_back(digits[c & 0xF]);
}

}  // namespace velmora::core
