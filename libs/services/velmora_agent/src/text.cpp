/*
 * Shrinks and wraps text before it is passed on: keeping matching lines with context, cutting the
 * middle out of long output, trimming JSON lists to whole items, and enclosing a body in a session
 * tag. cap_output works on a complete text and CappedOutput on a stream, and both end in
 * capped_text, so they cut at the same points. shape_api_response falls back to cap_output
 * whenever it cannot drop whole list items.
 */
#include "velmora/agent/text.hpp"

#include <algorithm>

#include <nlohmann/json.hpp>

#include "velmora/json/writer.hpp"

namespace velmora::agent {
namespace {

constexpr std::size_t k_filter_stop = 65535;

bool is_utf8_continuation(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

// Three quarters of cap, rounded down, computed in two parts so that cap * 3 cannot overflow. For
// cap 10 this is 6 + 1 = 7.
std::size_t head_point(std::size_t cap) { return cap / 4 * 3 + cap % 4 * 3 / 4; }

void append_gap(std::string& out, std::size_t lines) {
  out += "\u2026 [";
  out += std::to_string(lines);
  out += " lines elided by match filter] \u2026";
}

// cap_output over a text of `total` bytes of which `head` holds the first
// (at least head_point(cap) + 1) and `tail` the last (at least cap -
// head_point(cap)); total > cap.
std::string capped_text(std::string_view head, std::string_view tail, std::uint64_t total, std::size_t cap) {
  // With total 20 and cap 10 the head keeps bytes 0 to 6, the tail starts at 17, and 10 bytes are
  // reported as elided. The marker comes on top of cap, so the result can be longer than cap.
  const std::size_t h0 = head_point(cap);
  std::size_t h = h0;
  while (h > 0 && is_utf8_continuation(head[h])) --h;
  // Offset of tail[0] within the full text. Subtracting it turns a full-text position into an
  // index into tail, which may hold only the end of the text.
  const std::uint64_t tail_origin = total - tail.size();
  // The head end moves back and the tail start moves forward past continuation bytes, so neither
  // cut splits a UTF-8 character. The elided count includes the bytes given up this way.
  std::uint64_t start = total - (cap - h0);
  while (start < total && is_utf8_continuation(tail[start - tail_origin])) ++start;
  const std::uint64_t elided = start > h ? start - h : 0;
  std::string out;
  out.reserve(cap + 64);
  out.append(head.substr(0, h));
  out += "\n\u2026 [";
  out += std::to_string(elided);
  out += " bytes elided by Velmora output cap] \u2026\n";
  out.append(tail.substr(start - tail_origin));
  return out;
}

using Json = nlohmann::json;

std::string compact(const Json& v) { return json::encode_compact(v).value_or(std::string()); }

// The longest non-empty prefix of `items` whose compact list fits `budget`.
std::optional<std::size_t> take_items_within_budget(const Json& items, std::size_t budget) {
  std::size_t size = 2;
  std::size_t kept = 0;
  for (const auto& item : items) {
    // Starts from 2 for the brackets and adds a comma before each item but the first. Three 3-byte
    // items with budget 10 give 5, 9, then 13, so two are kept.
    size += compact(item).size() + (kept ? 1 : 0);
    if (size > budget) break;
    ++kept;
  }
  if (kept == 0) return std::nullopt;
  return kept;
}

std::string size_note(std::size_t kept, std::size_t total, std::optional<std::string_view> key) {
  std::string out = "\n\u2026 [Velmora size cap: showing " + std::to_string(kept) + " of " + std::to_string(total) +
                    " items";
  if (key) out += " in \"" + std::string(*key) + "\"";
  out += " \u2014 narrow with a query (a limit or filter appended to the path) to see specific items] \u2026";
  return out;
}

Json prefix(const Json& items, std::size_t n) {
  Json out = Json::array();
  for (std::size_t i = 0; i < n; ++i) out.push_back(items[i]);
  return out;
}

}  // namespace

// The views borrow from text. A final newline adds no empty line, empty text gives no lines, and a
// carriage return is dropped only directly before a newline, so "a\r\nb" gives "a" and "b".
std::vector<std::string_view> split_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  std::size_t from = 0;
  while (from < text.size()) {
    std::size_t nl = text.find('\n', from);
    std::size_t end = nl == std::string_view::npos ? text.size() : nl;
    std::size_t len = end - from;
    if (nl != std::string_view::npos && len > 0 && text[end - 1] == '\r') --len;
    lines.push_back(text.substr(from, len));
    if (nl == std::string_view::npos) break;
    from = nl + 1;
  }
  return lines;
}

std::vector<std::size_t> matching_line_positions(const std::vector<std::string_view>& lines, std::string_view needle) {
  std::vector<std::size_t> out;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (lines[i].find(needle) != std::string_view::npos) out.push_back(i);
  }
  return out;
}

FilteredText filter_lines_with_context(std::string_view text, std::string_view needle, std::size_t context) {
  const auto lines = split_lines(text);
  const auto matches = matching_line_positions(lines, needle);
  if (matches.empty()) return {"(no lines matched)", 0};

  std::vector<std::pair<std::size_t, std::size_t>> ranges;
  // Cannot underflow, since a match implies at least one line.
  const std::size_t last = lines.size() - 1;
  for (std::size_t g : matches) {
    const std::size_t from = g > context ? g - context : 0;
    // Compares context with the distance to the last line first, so a huge context cannot overflow
    // g + context.
    const std::size_t to = std::min(last, context > last - g ? last : g + context);
    // Matches come in ascending order, so only the latest range can touch the new one. Adjacent
    // ranges merge too: with context 1, matches at 2 and 5 give 1-3 and 4-6, joined as 1-6.
    if (!ranges.empty() && from <= ranges.back().second + 1) {
      ranges.back().second = std::max(ranges.back().second, to);
    } else {
      ranges.emplace_back(from, to);
    }
  }

  std::string out;
  out.reserve(std::min<std::size_t>(text.size() + 64, k_filter_stop + 1));
  // First line not yet shown or counted as elided. With range 1-6 of 10 lines, one line is elided
  // before it, cursor becomes 7, and three are elided after it.
  std::size_t cursor = 0;
  bool cut = false;
  for (const auto& [from, to] : ranges) {
    if (from > cursor) {
      append_gap(out, from - cursor);
      out += '\n';
    }
    cursor = to + 1;
    for (std::size_t i = from; i <= to; ++i) {
      // Tested before a line is added, so the output can pass the limit by a whole line.
      if (out.size() > k_filter_stop) {
        cut = true;
        break;
      }
      out.append(lines[i]);
      out += '\n';
    }
    if (cut) break;
  }
  if (cut) {
    out += "\u2026 [match output truncated \u2014 narrow the needle] \u2026";
  } else if (cursor < lines.size()) {
    append_gap(out, lines.size() - cursor);
  }
  while (!out.empty() && out.back() == '\n') out.pop_back();
  return {std::move(out), matches.size()};
}

std::string cap_output(std::string_view text, std::size_t cap) {
  if (text.size() <= cap) return std::string(text);
  return capped_text(text, text, text.size(), cap);
}

// The head holds one byte more than head_point because capped_text inspects the byte at the cut.
// Once the total exceeds cap, at least cap - head_point(cap) bytes have still gone to the tail,
// which is what capped_text requires.
CappedOutput::CappedOutput(std::size_t cap)
    : cap_(cap), head_limit_(head_point(cap) + 1), tail_limit_(cap - head_point(cap)) {}

void CappedOutput::append(std::string_view chunk) {
  total_ += chunk.size();
  if (head_.size() < head_limit_) {
    const std::size_t n = std::min(chunk.size(), head_limit_ - head_.size());
    head_.append(chunk.substr(0, n));
    chunk.remove_prefix(n);
  }
  tail_.append(chunk);
  // Trimming in batches keeps appends amortised constant per byte.
  if (tail_.size() > 2 * tail_limit_ + 4096) tail_.erase(0, tail_.size() - tail_limit_);
}

std::string CappedOutput::text() const {
  // Up to cap bytes the tail has stayed below its trimming threshold, so head and tail joined are
  // the whole text.
  if (total_ <= cap_) return head_ + tail_;
  return capped_text(head_, tail_, total_, cap_);
}

std::string sanitize_attribute_value(std::string_view value) {
  std::string out;
  out.reserve(value.size());
  for (std::size_t i = 0; i < value.size(); ++i) {
    const auto c = static_cast<unsigned char>(value[i]);
    // Offending bytes are dropped, not escaped, so a value cannot end its quoted attribute or open
    // a tag.
    if (c < 0x20 || c == 0x7f || c == '"' || c == '<' || c == '=' || c == '>') continue;
    // U+0080..U+009F are C2 80..C2 9F in UTF-8.
    if (c == 0xC2 && i + 1 < value.size() && static_cast<unsigned char>(value[i + 1]) >= 0x80 &&
        static_cast<unsigned char>(value[i + 1]) <= 0x9F) {
      ++i;
      continue;
    }
    out.push_back(static_cast<char>(c));
  }
  return out;
}

std::string neutralise_closing_tag(std::string_view body, std::string_view name) {
  std::string out;
  out.reserve(body.size());
  std::size_t i = 0;
  while (i < body.size()) {
    const std::size_t at = body.find("</", i);
    if (at == std::string_view::npos) break;
    out.append(body.substr(i, at - i));
    // Compares without regard to ASCII case and by prefix only, so "</Session>" becomes
    // "<\/Session>" and "</sessions>" is changed as well. The name itself is copied by a later
    // append, since i moves past just the two marker characters.
    const auto rest = body.substr(at + 2, name.size());
    const bool hit = rest.size() == name.size() &&
                     std::equal(rest.begin(), rest.end(), name.begin(), [](char a, char b) {
                       const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
                       return lower(a) == lower(b);
                     });
    out += hit ? "<\\/" : "</";
    i = at + 2;
  }
  out.append(body.substr(i));
  return out;
}

std::string wrap_session_output(std::string_view session_id, std::optional<std::string_view> device,
                                const std::vector<std::pair<std::string, std::string>>& extra, std::string_view body) {
  std::string out = "<session id=\"" + sanitize_attribute_value(session_id) + "\"";
  if (device) out += " device=\"" + sanitize_attribute_value(*device) + "\"";
  for (const auto& [name, value] : extra) {
    out += ' ' + sanitize_attribute_value(name) + "=\"" + sanitize_attribute_value(value) + "\"";
  }
  out += ">\n";
  out += neutralise_closing_tag(body, "session");
  out += "\n</session>";
  return out;
}

std::string shape_api_response(std::string_view text, std::size_t cap) {
  if (text.size() <= cap) return std::string(text);
  // Holds back 220 bytes for the note appended after the JSON. A cap below that leaves budget 0,
  // so no item fits and the plain byte cut is used.
  const std::size_t budget = cap >= 220 ? cap - 220 : 0;
  // The false argument makes a parse failure return a discarded value instead of throwing.
  const Json value = Json::parse(text, nullptr, false);
  if (value.is_discarded()) return cap_output(text, cap);

  if (value.is_array()) {
    const auto kept = take_items_within_budget(value, budget);
    if (!kept || *kept == value.size()) return cap_output(text, cap);
    return compact(prefix(value, *kept)) + size_note(*kept, value.size(), std::nullopt);
  }
  if (!value.is_object()) return cap_output(text, cap);

  std::optional<std::string> chosen;
  for (const char* k : {"data", "items", "results", "entries"}) {
    const auto it = value.find(k);
    if (it != value.end() && it->is_array()) {
      chosen = k;
      break;
    }
  }
  if (!chosen) {
    // Objects iterate in sorted key order, not document order, so with arrays under "zeta" and
    // "alpha" the latter is chosen.
    for (const auto& [k, v] : value.items()) {
      if (v.is_array()) {
        chosen = k;
        break;
      }
    }
  }
  if (!chosen) return cap_output(text, cap);

  const Json& items = value.at(*chosen);
  Json frame = value;
  // Measuring the object with its list emptied gives the cost of everything else. The two brackets
  // are counted here and again in take_items_within_budget, so the estimate errs on the small
  // side.
  frame[*chosen] = Json::array();
  const std::size_t frame_len = compact(frame).size();
  const std::size_t item_budget = budget > frame_len ? budget - frame_len : 0;
  const auto kept = take_items_within_budget(items, item_budget);
  if (!kept || *kept == items.size()) return cap_output(text, cap);
  frame[*chosen] = prefix(items, *kept);
  return compact(frame) + size_note(*kept, items.size(), *chosen);
}

}  // namespace velmora::agent
