/*
 * Turns arbitrary bytes into text for display. lossy_utf8() decodes one scalar at a time with
 * next_scalar() and writes it back with put_utf8(), so malformed input comes out as valid UTF-8.
 * replace_unsafe_chars() decodes the same way but puts a dot for control and invisible formatting
 * characters, and the sanitize_display functions then shorten its result.
 */
#include "velmora/pcap/sanitize.hpp"

namespace velmora::pcap {
namespace {

void put_utf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (c >> 6)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (c >> 12)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (c >> 18)));
    out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

// Decodes one scalar at `i`; an invalid sequence yields U+FFFD and consumes
// its maximal invalid prefix (at least one byte).
char32_t next_scalar(const unsigned char* s, std::size_t n, std::size_t& i) {
  // The caller must ensure i < n, since this first read is unchecked.
  unsigned char b = s[i];
  if (b < 0x80) {
    ++i;
    return b;
  }
  std::size_t need = 0;
  char32_t c = 0;
  // These bounds apply to the first continuation byte alone. The narrower ones below reject
  // overlong forms (E0, F0), surrogates (ED) and values above U+10FFFF (F4).
  unsigned char lo = 0x80, hi = 0xBF;
  if (b >= 0xC2 && b <= 0xDF) {
    need = 1;
    c = b & 0x1F;
  } else if (b >= 0xE0 && b <= 0xEF) {
    need = 2;
    c = b & 0x0F;
    if (b == 0xE0) lo = 0xA0;
    if (b == 0xED) hi = 0x9F;
  } else if (b >= 0xF0 && b <= 0xF4) {
    need = 3;
    c = b & 0x07;
    if (b == 0xF0) lo = 0x90;
    if (b == 0xF4) hi = 0x8F;
  } else {
    ++i;
    return 0xFFFD;
  }
  std::size_t j = i + 1;
  for (std::size_t k = 0; k < need; ++k, ++j) {
    if (j >= n) {
      i = j;
      return 0xFFFD;
    }
    unsigned char t = s[j];
    unsigned char l = k == 0 ? lo : 0x80, h = k == 0 ? hi : 0xBF;
    if (t < l || t > h) {
      // The offending byte is left for the next call, so E2 82 41 gives U+FFFD and then 'A'.
      i = j;
      return 0xFFFD;
    }
    c = (c << 6) | (t & 0x3F);
  }
  i = j;
  return c;
}

// Covers C0 and C1 controls (tab and newline too), zero-width characters, direction marks,
// overrides and isolates, and the byte order mark. U+FFFD is not listed, so malformed input stays
// visible as that character.
bool unsafe(char32_t c) {
  return c <= 0x1F || (c >= 0x7F && c <= 0x9F) || (c >= 0x200B && c <= 0x200F) || (c >= 0x202A && c <= 0x202E) ||
         (c >= 0x2066 && c <= 0x2069) || c == 0xFEFF;
}

}  // namespace

std::string lossy_utf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  auto s = reinterpret_cast<const unsigned char*>(bytes.data());
  std::size_t i = 0;
  while (i < bytes.size()) {
    if (s[i] < 0x80) {
      out.push_back(static_cast<char>(s[i++]));
      continue;
    }
    put_utf8(out, next_scalar(s, bytes.size(), i));
  }
  return out;
}

std::string lossy_utf8(std::span<const std::uint8_t> bytes) {
  return lossy_utf8(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

std::string replace_unsafe_chars(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  auto s = reinterpret_cast<const unsigned char*>(text.data());
  std::size_t i = 0;
  while (i < text.size()) {
    // Printable ASCII passes unchanged, a run at a time.
    std::size_t start = i;
    while (i < text.size() && s[i] >= 0x20 && s[i] < 0x7F) ++i;
    out.append(text.data() + start, i - start);
    if (i == text.size()) break;
    char32_t c = next_scalar(s, text.size(), i);
    put_utf8(out, unsafe(c) ? U'.' : c);
  }
  return out;
}

std::string truncate_chars(std::string_view text, std::size_t n) {
  std::size_t count = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if ((static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) continue;
    if (count == n) return std::string(text.substr(0, i)) + "\u2026";
    ++count;
  }
  return std::string(text);
}

// Replacement runs first so that truncation counts characters in well-formed UTF-8.
std::string sanitize_display(std::string_view text) { return truncate_chars(replace_unsafe_chars(text), 1024); }
std::string sanitize_display_short(std::string_view text) { return truncate_chars(replace_unsafe_chars(text), 256); }

}  // namespace velmora::pcap
