/*
 * Renders a parse error as readable text in one of two forms. With both the source text and a
 * range, it shows the line number, column, the source line and a row of carets; otherwise it gives
 * the bare message and, when there is one, the dotted key path. The key path plays no part in the
 * first form.
 */
#include "velmora/toml/error_text.hpp"

#include <algorithm>

namespace velmora::toml {

std::string ParseError::text_form(std::string_view text) const { return error_text_form(message, text, range); }

std::string error_text_form(std::string_view message, std::optional<std::string_view> text,
                            std::optional<SourceRange> range, std::span<const std::string> key_path) {
  std::string out;
  if (text && range) {
    const std::string_view t = *text;
    // A start past the end is clamped to the text size, so the scans below stay in bounds.
    const std::size_t start = std::min(range->start, t.size());
    std::size_t line_start = start;
    while (line_start > 0 && t[line_start - 1] != '\n') --line_start;
    std::size_t line_end = t.find('\n', start);
    if (line_end == std::string_view::npos) line_end = t.size();
    std::string_view line = t.substr(line_start, line_end - line_start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);

    std::size_t line_no = 1;
    for (std::size_t i = 0; i < line_start; ++i) line_no += t[i] == '\n' ? 1 : 0;
    // Columns are 1-based and skip UTF-8 continuation bytes, so a two-byte character before the
    // error counts once.
    std::size_t column = 1;
    for (std::size_t i = line_start; i < start; ++i) {
      column += (static_cast<unsigned char>(t[i]) & 0xC0) != 0x80 ? 1 : 0;
    }
    const std::string number = std::to_string(line_no);
    const std::string gutter(number.size() + 1, ' ');
    const std::size_t span = range->end > range->start ? range->end - range->start : 0;
    const std::size_t room = line_start + line.size() > start ? line_start + line.size() - start : 0;
    // Carets stop at the end of the shown line, and an empty range still gets one.
    const std::size_t carets = std::max<std::size_t>(1, std::min(span, room));

    out += "TOML parse error at line " + number + ", column " + std::to_string(column) + "\n";
    out += gutter + "|\n";
    out += number + " | ";
    out += line;
    out += "\n";
    out += gutter + "|" + std::string(column, ' ') + std::string(carets, '^') + "\n";
    out += message;
    out += "\n";
    return out;
  }
  out += message;
  out += "\n";
  if (!key_path.empty()) {
    out += "in `";
    for (std::size_t i = 0; i < key_path.size(); ++i) {
      if (i > 0) out += ".";
      out += key_path[i];
    }
    out += "`\n";
  }
  return out;
}

}  // namespace velmora::toml
