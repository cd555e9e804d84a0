#include "velmora/core/terminal_text.hpp"

namespace velmora::core {
namespace {

constexpr char k_esc = '\x1b';
constexpr char k_bel = '\x07';

bool in_range(char c, unsigned char low, unsigned char high) {
  const auto u = static_cast<unsigned char>(c);
  return u >= low && u <= high;
}

// The index just past a CSI whose parameters start at `i`, or the index of
// the byte that broke it.
std::size_t skip_csi(std::string_view s, std::size_t i) {
  while (i < s.size() && in_range(s[i], 0x30, 0x3f)) ++i;
  while (i < s.size() && in_range(s[i], 0x20, 0x2f)) ++i;
  if (i < s.size() && in_range(s[i], 0x40, 0x7e)) return i + 1;
  return i;
}

// Past the string terminator (ESC \, or BEL for OSC) of a string sequence
// whose body starts at `i`; the end of the text when it has none.
std::size_t skip_string(std::string_view s, std::size_t i, bool bel_ends) {
  for (; i < s.size(); ++i) {
    if (bel_ends && s[i] == k_bel) return i + 1;
    if (s[i] == k_esc && i + 1 < s.size() && s[i + 1] == '\\') return i + 2;
  }
  return s.size();
}

}  // namespace

std::string strip_terminal_controls(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  std::size_t i = 0;
  while (i < s.size()) {
    const char c = s[i];
    if (c == k_esc) {
      if (i + 1 >= s.size()) break;
      const char kind = s[i + 1];
      if (kind == '[') {
        i = skip_csi(s, i + 2);
      } else if (kind == ']') {
        i = skip_string(s, i + 2, true);
      } else if (kind == 'P' || kind == 'X' || kind == '^' || kind == '_') {
        i = skip_string(s, i + 2, false);
      } else {
        std::size_t j = i + 1;
        while (j < s.size() && in_range(s[j], 0x20, 0x2f)) ++j;
        i = (j < s.size() && in_range(s[j], 0x30, 0x7e)) ? j + 1 : j;
      }
      continue;
    }
    if (c == '\n') {
      // Also the carriage returns that a removed sequence stood between.
      while (!out.empty() && out.back() == '\r') out.pop_back();
      out.push_back(c);
      ++i;
      continue;
    }
    // A carriage return at the start of a line moves nothing.
    if (c == '\r' && (out.empty() || out.back() == '\n')) {
      ++i;
      continue;
    }
    const bool control = in_range(c, 0x00, 0x1f) || c == '\x7f';
    if (!control || c == '\t' || c == '\r') out.push_back(c);
    ++i;
  }
  return out;
}

}  // namespace velmora::core
