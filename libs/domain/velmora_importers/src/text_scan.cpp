/*
 * Splits and trims text by Unicode white space and by line, and turns folder names into group
 * paths. white_space_at and find_white_space both decode UTF-8 through code_point_at, and
 * split_white_space alternates between them: one steps over a gap, the other finds the end of the
 * word. The words and lines returned are views into the caller's text, so that text must outlive
 * them.
 */
#include "text_scan.hpp"

#include "velmora/core/white_space.hpp"

namespace velmora::importers::detail {

namespace {

// The code point at `i` and its length; a malformed sequence is one byte
// that is no character.
std::pair<char32_t, std::size_t> code_point_at(std::string_view s, std::size_t i) noexcept {
  // Where char is signed, a byte of 0x80 or more is negative; without the cast it would pass the
  // test below as ASCII.
  const auto b = static_cast<unsigned char>(s[i]);
  if (b < 0x80) return {b, 1};
  std::size_t len = 0;
  char32_t cp = 0;
  if ((b & 0xE0) == 0xC0) {
    len = 2;
    cp = b & 0x1F;
  } else if ((b & 0xF0) == 0xE0) {
    len = 3;
    cp = b & 0x0F;
  } else if ((b & 0xF8) == 0xF0) {
    len = 4;
    cp = b & 0x07;
  } else {
    return {0xFFFFFFFF, 1};
  }
  // This check comes before the loop so that s[i + k] stays in range when the text ends in
  // mid-sequence.
  if (i + len > s.size()) return {0xFFFFFFFF, 1};
  for (std::size_t k = 1; k < len; ++k) {
    const auto c = static_cast<unsigned char>(s[i + k]);
    if ((c & 0xC0) != 0x80) return {0xFFFFFFFF, 1};
    // Each continuation byte adds six bits: E2 80 83 goes from 0x2 to 0x80 to 0x2003.
    cp = (cp << 6) | (c & 0x3F);
  }
  return {cp, len};
}

}  // namespace

std::size_t white_space_at(std::string_view s, std::size_t i) noexcept {
  const auto [cp, len] = code_point_at(s, i);
  return core::is_white_space(cp) ? len : 0;
}

std::size_t find_white_space(std::string_view s, std::size_t from) noexcept {
  for (std::size_t i = from; i < s.size();) {
    const auto [cp, len] = code_point_at(s, i);
    if (core::is_white_space(cp)) return i;
    i += len;
  }
  return std::string_view::npos;
}

std::vector<std::string_view> split_white_space(std::string_view s) {
  std::vector<std::string_view> words;
  std::size_t i = 0;
  while (i < s.size()) {
    if (const std::size_t w = white_space_at(s, i); w != 0) {
      i += w;
      continue;
    }
    std::size_t end = find_white_space(s, i);
    if (end == std::string_view::npos) end = s.size();
    // The character at i is not white space, so end lies past i: no word is empty and the loop
    // moves on.
    words.push_back(s.substr(i, end - i));
    i = end;
  }
  return words;
}

std::string_view trim(std::string_view s) noexcept { return core::trim_white_space(s); }

std::vector<std::string_view> split_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    const std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) {
      lines.push_back(text.substr(start));
      break;
    }
    std::string_view line = text.substr(start, end - start);
    // Only one carriage return goes, and only before a feed: "a\r\r\nb\r" gives "a\r" and "b\r".
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    start = end + 1;
  }
  return lines;
}

std::string folder_segment(std::string_view name) {
  std::string out(name);
  for (char& c : out) {
    // A slash left in a name would read as one more level once join_group has run.
    if (c == '/') c = '-';
  }
  return out;
}

std::optional<std::string> join_group(const std::vector<std::string>& folders) {
  if (folders.empty()) return std::nullopt;
  std::string out;
  for (std::size_t i = 0; i < folders.size(); ++i) {
    if (i != 0) out += '/';
    out += folders[i];
  }
  return out;
}

}  // namespace velmora::importers::detail
