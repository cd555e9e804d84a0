/*
 * Turns a suggested name for a chat code block into a usable file name and decides whether the
 * block may be saved. sanitize_file_name works on decoded characters rather than bytes, so
 * trimming and shortening cannot split a multi-byte character. check_snippet is independent of it
 * and looks only at the setting and the size.
 */
#include "velmora/chat/snippets.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <vector>

#include "velmora/core/utf8.hpp"

namespace velmora::chat {
namespace {

// One decoded character and its bytes.
struct Char {
  std::uint32_t cp;
  std::string bytes;
};

std::vector<Char> decode(std::string_view text) {
  const std::string valid = core::decode_utf8_lossy(text);
  std::vector<Char> out;
  for (std::size_t i = 0; i < valid.size();) {
    const auto c = static_cast<unsigned char>(valid[i]);
    // The lead byte alone gives the length, which relies on the lossy decoding above having left
    // valid UTF-8. For example e2 80 94 has length 3 and builds up as 0x02, 0x80, 0x2014.
    const std::size_t n = c < 0x80 ? 1 : c < 0xe0 ? 2 : c < 0xf0 ? 3 : 4;
    std::uint32_t cp = n == 1 ? c : n == 2 ? (c & 0x1f) : n == 3 ? (c & 0x0f) : (c & 0x07);
    for (std::size_t k = 1; k < n && i + k < valid.size(); ++k) {
      cp = (cp << 6) | (static_cast<unsigned char>(valid[i + k]) & 0x3f);
    }
    out.push_back({cp, valid.substr(i, n)});
    i += n;
  }
  return out;
}

bool is_white_space(std::uint32_t cp) {
  return (cp >= 0x09 && cp <= 0x0d) || cp == 0x20 || cp == 0x85 || cp == 0xa0 || cp == 0x1680 ||
         (cp >= 0x2000 && cp <= 0x200a) || cp == 0x2028 || cp == 0x2029 || cp == 0x202f || cp == 0x205f || cp == 0x3000;
}

bool dropped(std::uint32_t cp) {
  static constexpr std::string_view reserved = "<>:\"|?*";
  if (cp <= 0x1f || (cp >= 0x7f && cp <= 0x9f)) return true;
  // The range test must come before the cast: U+013C cut to one byte would be 0x3c and be taken
  // for "<".
  return cp < 0x80 && reserved.find(static_cast<char>(cp)) != std::string_view::npos;
}

bool reserved_stem(std::string_view stem) {
  std::string upper(stem);
  std::transform(upper.begin(), upper.end(), upper.begin(),
                 [](char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; });
  static constexpr std::array<std::string_view, 4> fixed{"CON", "PRN", "AUX", "NUL"};
  if (std::find(fixed.begin(), fixed.end(), upper) != fixed.end()) return true;
  // Matches COM1 to COM9 and LPT1 to LPT9 in either case; "com0" and "com10" pass.
  return upper.size() == 4 && (upper.starts_with("COM") || upper.starts_with("LPT")) && upper[3] >= '1' &&
         upper[3] <= '9';
}

}  // namespace

std::string sanitize_file_name(std::string_view suggested) {
  const auto cut = suggested.find_last_of("/\\");
  const std::string_view last = cut == std::string_view::npos ? suggested : suggested.substr(cut + 1);
  std::vector<Char> chars;
  for (auto& c : decode(last)) {
    if (!dropped(c.cp)) chars.push_back(std::move(c));
  }
  auto begin = chars.begin();
  auto end = chars.end();
  while (begin != end && is_white_space(begin->cp)) ++begin;
  while (end != begin && is_white_space((end - 1)->cp)) --end;
  while (begin != end && begin->cp == '.') ++begin;
  while (end != begin && ((end - 1)->cp == '.' || (end - 1)->cp == ' ')) --end;
  // The limit counts characters, so the result can be up to 256 bytes long.
  if (end - begin > 64) end = begin + 64;
  std::string name;
  // Starts out true so that a name with nothing left, such as one from "dir/", also takes the
  // fallback.
  bool only_space = true;
  for (auto it = begin; it != end; ++it) {
    name += it->bytes;
    only_space = only_space && is_white_space(it->cp);
  }
  // The stem ends at the first dot, so "con.tar.gz" is replaced while "console.txt" is kept.
  const std::string_view stem = std::string_view(name).substr(0, name.find('.'));
  if (only_space || reserved_stem(stem)) return "snippet.txt";
  return name;
}

Result<void> check_snippet(bool saving_enabled, std::string_view contents) {
  if (!saving_enabled) {
    return fail("Saving chat code blocks is turned off \u2014 enable it in Settings \u2192 Agent Chat.");
  }
  // A block of exactly the maximum size passes. The limit quoted in the message is fixed text and
  // has to be changed together with the constant.
  if (contents.size() > k_max_snippet_bytes) return fail("This code block is too large to save (4 MiB limit).");
  return {};
}

}  // namespace velmora::chat
