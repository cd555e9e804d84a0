/*
 * Reduces a command line to one canonical form, cuts it into pipe stages and looks for syntax a
 * shell would act on. Canonical text is in lower case with single spaces between words, and its
 * first word is replaced through the alias map. The stage split, the redirection scan and the
 * first of two hazard readings share one set of quote flags that knows no escapes; the second
 * reading follows POSIX shell escapes. The hazard texts are constants, so the views returned to
 * callers stay valid.
 */
#include "velmora/policy/pipe.hpp"

#include <array>

#include "text.hpp"
#include "velmora/core/white_space.hpp"

namespace velmora::policy {

namespace {

// The first word of `text` at or after `i`, as [begin, end); begin == size
// when no word is left.
std::pair<std::size_t, std::size_t> next_word(std::string_view text, std::size_t i) {
  // next_char moves i past the character it returns, so each loop saves the position in `at`
  // first. In "a  bc" from 1, both spaces are passed, b at 3 sets begin, and the text runs out, so
  // the result is {3, 5}.
  std::size_t begin = text.size();
  while (i < text.size()) {
    const std::size_t at = i;
    if (!core::is_white_space(next_char(text, i))) {
      begin = at;
      break;
    }
  }
  if (begin == text.size()) return {begin, begin};
  std::size_t end = text.size();
  i = begin;
  while (i < text.size()) {
    const std::size_t at = i;
    if (core::is_white_space(next_char(text, i))) {
      end = at;
      break;
    }
  }
  return {begin, end};
}

// Quote flags shared by the stage split and the redirection scan: a quote
// of one kind is ordinary text inside the other kind; no escape character.
struct QuoteFlags {
  bool single = false;
  bool dbl = false;
  bool open() const { return single || dbl; }
  // A quote mark counts as text while the other kind is open: in "a'b" with its double quotes, the
  // apostrophe changes nothing. Callers step before they test, so a closing mark is already seen
  // as outside.
  void step(char c) {
    if (c == '"' && !single) dbl = !dbl;
    if (c == '\'' && !dbl) single = !single;
  }
};

constexpr std::string_view k_redirection = "blocked: output redirection ('>' / '>>') writes to the device filesystem";
constexpr std::string_view k_semicolon = "blocked: command separator (';') runs a second command on the device";
constexpr std::string_view k_ampersand =
    "blocked: command separator ('&' / '&&') runs a second command or a background job on the device";
constexpr std::string_view k_backquote = "blocked: command substitution ('`') runs a second command on the device";
constexpr std::string_view k_dollar_paren = "blocked: command substitution ('$(') runs a second command on the device";
constexpr std::string_view k_input = "blocked: input redirection ('<' / '<<') reads from the device filesystem";
constexpr std::string_view k_continuation =
    "blocked: line continuation ('\\' at the end of the line) joins the next line to the command";
constexpr std::string_view k_unclosed = "blocked: unclosed quote (' or \") joins the next line to the command";

// Whether the line holds any character either reading acts on.
bool has_shell_syntax(std::string_view line) {
  // Must hold every character that either reading below reacts to, because shell_hazard skips both
  // readings when nothing here matches. A character added to a reading has to be added here too.
  // The index goes through unsigned char, since a plain char may be negative.
  static constexpr auto table = [] {
    std::array<bool, 256> t{};
    for (const unsigned char c : std::string_view(">;&`$<\\'\"")) t[c] = true;
    return t;
  }();
  for (const char c : line) {
    if (table[static_cast<unsigned char>(c)]) return true;
  }
  return false;
}

// The line read with the check's own quote flags: a backslash is text.
std::optional<std::string_view> hazard_as_written(std::string_view line) {
  QuoteFlags q;
  for (std::size_t i = 0; i < line.size(); ++i) {
    const char c = line[i];
    q.step(c);
    if (q.single) continue;
    // A POSIX shell still substitutes inside double quotes.
    if (c == '`') return k_backquote;
    if (c == '$' && i + 1 < line.size() && line[i + 1] == '(') return k_dollar_paren;
    // Separators and redirections are plain text inside double quotes, so this test has to come
    // after the two substitution checks and before the ones below.
    if (q.dbl) continue;
    if (c == '>') return k_redirection;
    if (c == ';') return k_semicolon;
    if (c == '&') return k_ampersand;
    if (c == '<') return k_input;
  }
  if (q.open()) return k_unclosed;
  // No escapes are known here, so even a doubled backslash at the end is reported, although the
  // shell reading would take it as one escaped backslash.
  if (!line.empty() && line.back() == '\\') return k_continuation;
  return std::nullopt;
}

// The line read as a POSIX shell reads it: a backslash escapes the next
// character outside quotes, and `$`, '`', '"' and '\' inside double quotes.
std::optional<std::string_view> hazard_as_shell(std::string_view line) {
  enum class State { plain, single, dbl } state = State::plain;
  for (std::size_t i = 0; i < line.size(); ++i) {
    const char c = line[i];
    switch (state) {
      case State::single:
        if (c == '\'') state = State::plain;
        break;
      case State::dbl:
        if (c == '\\') {
          // This test also guards the read of line[i + 1] just below.
          if (i + 1 == line.size()) return k_continuation;
          const char n = line[i + 1];
          // Before any other character the backslash is ordinary text, and that character is then
          // examined on its own turn.
          if (n == '$' || n == '`' || n == '"' || n == '\\') ++i;
        } else if (c == '"') {
          state = State::plain;
        } else if (c == '`') {
          return k_backquote;
        } else if (c == '$' && i + 1 < line.size() && line[i + 1] == '(') {
          return k_dollar_paren;
        }
        break;
      case State::plain:
        if (c == '\\') {
          if (i + 1 == line.size()) return k_continuation;
          // The escaped character is skipped unseen, so \" opens no quote and \; separates
          // nothing.
          ++i;
        } else if (c == '\'') {
          state = State::single;
        } else if (c == '"') {
          state = State::dbl;
        } else if (c == '`') {
          return k_backquote;
        } else if (c == '$' && i + 1 < line.size() && line[i + 1] == '(') {
          return k_dollar_paren;
        } else if (c == '>') {
          return k_redirection;
        } else if (c == ';') {
          return k_semicolon;
        } else if (c == '&') {
          return k_ampersand;
        } else if (c == '<') {
          return k_input;
        }
        break;
    }
  }
  if (state != State::plain) return k_unclosed;
  return std::nullopt;
}

}  // namespace

namespace {

bool is_ascii_space(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// The same result for a text of ASCII characters only, in one pass.
std::string canonicalize_ascii(std::string_view text, const AliasMap& aliases) {
  // A gap is only noted when met and written before the next visible character, which drops
  // leading and trailing space. first_end is the length of the first word in `out`. "  SH  Ver "
  // becomes "sh ver" with first_end 2, and an alias from sh to show makes it "show ver".
  std::string out;
  out.reserve(text.size());
  std::size_t first_end = std::string_view::npos;
  bool pending_space = false;
  for (const char c : text) {
    if (is_ascii_space(c)) {
      if (!out.empty()) pending_space = true;
      continue;
    }
    if (pending_space) {
      if (first_end == std::string_view::npos) first_end = out.size();
      out += ' ';
      pending_space = false;
    }
    out += (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
  }
  // A single word never reaches the gap branch, so the whole output is the first word.
  if (first_end == std::string_view::npos) first_end = out.size();
  if (auto it = aliases.find(std::string_view(out).substr(0, first_end)); it != aliases.end()) {
    out.replace(0, first_end, it->second);
  }
  return out;
}

bool is_ascii(std::string_view s) {
  for (const char c : s) {
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  }
  return true;
}

}  // namespace

// Pure ASCII takes the one-pass route; other text is normalized and then read word by word. The
// two routes must agree on case, spacing and aliases, so a change to one belongs in the other as
// well. The alias replacement is inserted as it stands, without folding.
std::string canonicalize_command(std::string_view command, const AliasMap& aliases) {
  if (is_ascii(command)) return canonicalize_ascii(command, aliases);
  const std::string folded = nfc_lower(core::trim_white_space(command));
  const std::string_view text = folded;
  auto [begin, end] = next_word(text, 0);
  if (begin == text.size()) return {};
  std::string out;
  out.reserve(text.size());
  const std::string_view first = text.substr(begin, end - begin);
  if (auto it = aliases.find(first); it != aliases.end()) {
    out = it->second;
  } else {
    out = first;
  }
  // Each search resumes at the end of the last word, so any run of white space between two words
  // becomes one space.
  for (;;) {
    std::tie(begin, end) = next_word(text, end);
    if (begin == text.size()) break;
    out += ' ';
    out.append(text.substr(begin, end - begin));
  }
  return out;
}

// Returns one trimmed stage per call and saves the position and quote flags for the next. A cut
// happens only outside quotes, so the flags saved with it are both closed.
std::optional<std::string_view> StageReader::next() {
  if (done_) return std::nullopt;
  QuoteFlags q{single_, dbl_};
  const std::size_t start = pos_;
  for (; pos_ < text_.size(); ++pos_) {
    const char c = text_[pos_];
    q.step(c);
    if (c == '|' && !q.open()) {
      const std::string_view stage = core::trim_white_space(text_.substr(start, pos_ - start));
      // Steps over the pipe itself; "a||b" therefore gives "a", an empty stage and "b".
      ++pos_;
      single_ = q.single;
      dbl_ = q.dbl;
      return stage;
    }
  }
  // The rest is a stage even when empty: "a |" gives "a" and then "".
  done_ = true;
  return core::trim_white_space(text_.substr(start));
}

PipeStages split_pipe_stages(std::string_view canonical) {
  PipeStages out;
  StageReader stages(canonical);
  // next() has no value only after it has handed out the last stage, so the first call can be
  // dereferenced even for empty text.
  out.head = *stages.next();
  while (auto stage = stages.next()) out.later.push_back(*stage);
  return out;
}

bool has_unquoted_redirection(std::string_view line) {
  QuoteFlags q;
  for (const char c : line) {
    q.step(c);
    if (c == '>' && !q.open()) return true;
  }
  return false;
}

// The line must pass both readings, as each finds what the other misses. In echo \" ; b \" the
// reading as written sees the semicolon inside quotes and passes it, while the shell reading skips
// both escaped quotes and reports it. When both object, the reading as written supplies the text.
std::optional<std::string_view> shell_hazard(std::string_view line) {
  if (!has_shell_syntax(line)) return std::nullopt;
  if (auto h = hazard_as_written(line)) return h;
  return hazard_as_shell(line);
}

std::optional<char32_t> first_control_character(std::string_view text) {
  // The loop has no increment because next_char advances i by a whole character.
  for (std::size_t i = 0; i < text.size();) {
    const char32_t c = next_char(text, i);
    if (is_control(c)) return c;
  }
  return std::nullopt;
}

}  // namespace velmora::policy
