/*
 * Decides whether terminal output ends at a prompt: it decodes the bytes, walks back to the last
 * line that is not blank, and judges that line by its length and final character.
 */
#include "velmora/ssh/session.hpp"

#include <cwctype>
#include <string>

#include "velmora/core/utf8.hpp"

namespace velmora::ssh {
namespace {

// Length of `line` without its trailing Unicode white space.
std::size_t trimmed_length(std::string_view line) {
  std::size_t end = line.size();
  while (end > 0) {
    // Step back over one UTF-8 sequence.
    std::size_t start = end - 1;
    while (start > 0 && (static_cast<unsigned char>(line[start]) & 0xC0) == 0x80) --start;
    const auto seq = line.substr(start, end - start);
    char32_t cp = 0;
    const auto lead = static_cast<unsigned char>(seq[0]);
    if (lead < 0x80) {
      cp = lead;
    } else if (seq.size() == 2) {
      // For example C2 A0 gives (2 << 6) | 0x20 = 0xA0, the no-break space.
      cp = ((lead & 0x1Fu) << 6) | (static_cast<unsigned char>(seq[1]) & 0x3Fu);
    } else if (seq.size() == 3) {
      cp = ((lead & 0x0Fu) << 12) | ((static_cast<unsigned char>(seq[1]) & 0x3Fu) << 6) |
           (static_cast<unsigned char>(seq[2]) & 0x3Fu);
    } else {
      // No Unicode white space lies above U+FFFF, so a four-byte sequence ends the trimming.
      break;
    }
    const bool space = cp == 0x20 || (cp >= 0x09 && cp <= 0x0D) || cp == 0x85 || cp == 0xA0 || cp == 0x1680 ||
                       (cp >= 0x2000 && cp <= 0x200A) || cp == 0x2028 || cp == 0x2029 || cp == 0x202F ||
                       cp == 0x205F || cp == 0x3000;
    if (!space) break;
    end = start;
  }
  return end;
}

}  // namespace

bool looks_like_prompt(std::string_view bytes) {
  const std::string text = core::decode_utf8_lossy(bytes);
  std::string_view rest(text);
  if (rest.ends_with('\n')) rest.remove_suffix(1);
  while (true) {
    const auto newline = rest.rfind('\n');
    auto line = newline == std::string_view::npos ? rest : rest.substr(newline + 1);
    if (line.ends_with('\r')) line.remove_suffix(1);
    const auto length = trimmed_length(line);
    if (length > 0) {
      const char last = line[length - 1];
      // "R1# " trims to three bytes ending in '#' and passes. The limit counts UTF-8 bytes, not
      // characters.
      return length <= 120 && (last == '#' || last == '$' || last == '%' || last == '>');
    }
    if (newline == std::string_view::npos) return false;
    // Blank lines are skipped: "R1#\r\n\r\n" first yields an empty line, then "R1#".
    rest = rest.substr(0, newline);
  }
}

}  // namespace velmora::ssh
