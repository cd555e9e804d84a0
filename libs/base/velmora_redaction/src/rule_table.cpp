#include "rule_table.hpp"

#include <algorithm>
#include <array>
#include <bitset>
#include <cstdio>
#include <cstdlib>

#include "velmora/core/utf8.hpp"

namespace velmora::redaction {
namespace {

// Unicode White_Space, written out because RE2's \s is ASCII only.
constexpr std::string_view k_space_chars =
    R"(\t\n\x0B\f\r \x{85}\x{A0}\x{1680}\x{2000}-\x{200A}\x{2028}\x{2029}\x{202F}\x{205F}\x{3000})";
constexpr std::string_view k_digit_class = R"(\p{Nd})";

// One character that is neither white space nor "[", then any non-space run:
// a mark already in the text is never taken as a value.
constexpr std::string_view k_value_token = R"([^\[\s]\S*)";

// Rewrites \s, \S and \d into their Unicode forms, in and outside classes.
std::string unicode_classes(std::string_view pattern) {
  std::string out;
  bool in_class = false;
  for (std::size_t i = 0; i < pattern.size(); ++i) {
    const char c = pattern[i];
    if (c == '\\' && i + 1 < pattern.size()) {
      const char e = pattern[++i];
      if (e == 's') {
        if (in_class) {
          out += k_space_chars;
        } else {
          out += '[';
          out += k_space_chars;
          out += ']';
        }
      } else if (e == 'S' && !in_class) {
        out += "[^";
        out += k_space_chars;
        out += ']';
      } else if (e == 'd') {
        out += k_digit_class;
      } else {
        out += c;
        out += e;
      }
      continue;
    }
    if (c == '[' && !in_class) {
      in_class = true;
    } else if (c == ']' && in_class) {
      in_class = false;
    }
    out += c;
  }
  return out;
}

struct RuleSource {
  std::string_view name;
  std::string_view before;  // the pattern, or its part before the value token
  bool value_token = false;
  std::string_view after = {};
  bool word_start = false;
  bool word_end = false;
};

using namespace std::string_view_literals;
constexpr auto V = true;

// The rules in the order they are applied. Group 1 is the context that stays,
// group 2 the secret; what a rule matches outside its groups is dropped.
constexpr std::array<RuleSource, 73> k_sources{{
    {"junos-encrypted-password", R"re((encrypted-password\s+")([^"]+))re"},
    {"junos-crypto-password", R"re((crypto-password\s+")([^"]+))re"},
    {"cisco-enable-secret", R"re((enable\s+secret\s+)((?:(?:\d+|sha512|sha256|md5)\s+)?)re", V, ")"},
    {"cisco-type-7", R"re((password\s+)(7\s+[0-9A-Fa-f]+))re"},
    {"cisco-enable-password", R"re((enable\s+password\s+)((?:\d+\s+)?)re", V, ")"},
    {"ppp-password", R"re((ppp\s+(?:chap\s+password|pap\s+sent-username\s+\S+\s+password)\s+)((?:\d+\s+)?)re", V, ")"},
    {"cisco-username-secret", R"re((username\s+\S+\s+(?:.*?\s+)?secret\s+)((?:(?:\d+|sha512|sha256|md5)\s+)?)re", V, ")"},
    {"cisco-username-password", R"re((username\s+\S+\s+(?:.*?\s+)?password\s+)((?:\d+\s+)?)re", V, ")"},
    {"snmp-community", R"re((snmp-server\s+community\s+)()re", V, ")"},
    {"snmp-community", R"re((set\s+snmp\s+community\s+")([^"]+))re"},
    {"snmp-community", R"re((set\s+snmp\s+community\s+)()re", V, ")"},
    {"snmp-community", R"re((?m)^(\s*community\s+")([^"]+))re"},
    {"snmp-community",
     R"re((snmp-server\s+host\s+\S+(?:\s+vrf\s+\S+)?(?:\s+(?:traps|informs))?(?:\s+version\s+(?:1|2c|3))?\s+)()re", V,
     ")"},
    {"snmpv3-auth", R"re((auth\s+(?:md5|sha|sha-256|sha-512|sha-384|sha-224)\s+)()re", V, ")"},
    {"snmpv3-priv", R"re((priv\s+)((?:aes-\d+|aes(?:\s+\d+)?|des|3des)\s+)re", V, ")"},
    {"snmpv3-auth-password", R"re((auth-password\s+)()re", V, ")"},
    {"snmpv3-priv-password", R"re((priv-password\s+)()re", V, ")"},
    {"tacacs-key", R"re((tacacs-server\s+key\s+)((?:\d+\s+)?)re", V, ")"},
    {"tacacs-key", R"re((set\s+system\s+tacplus-server\s+\S+\s+secret\s+")([^"]+))re"},
    {"tacacs-key", R"re((set\s+system\s+tacplus-server\s+\S+\s+secret\s+)()re", V, ")"},
    {"radius-key", R"re((radius-server\s+key\s+)((?:\d+\s+)?)re", V, ")"},
    {"radius-key", R"re((radius-server\s+host\s+\S+(?:\s+(?:auth-port|acct-port)\s+\d+)*\s+key\s+)((?:\d+\s+)?)re", V,
     ")"},
    {"radius-key", R"re((set\s+system\s+radius-server\s+\S+\s+secret\s+")([^"]+))re"},
    {"radius-key", R"re((set\s+system\s+radius-server\s+\S+\s+secret\s+)()re", V, ")"},
    {"aaa-key", R"re((?m)^(\s*\S+\s+secret\s+")([^"]+))re"},
    {"aaa-key", R"re((?m)^(\s*key[ \t]+\d+[ \t]+)()re", V, ")"},
    {"aaa-key", R"re((?m)^(\s*key[ \t]+)([^\[\s\d]\S*)[ \t]*\r?$)re"},
    {"aaa-key", R"re((?m)^(\s*server-private\s+\S+\s+key\s+)((?:\d+\s+)?)re", V, ")"},
    {"bgp-md5", R"re((neighbor\s+\S+\s+password\s+)((?:(?:\d+|encrypted|clear)\s+)?)re", V, ")"},
    {"password-encrypted", R"re((password\s+)((?:encrypted|clear)\s+)re", V, ")"},
    {"ospf-md5", R"re((message-digest-key\s+\d+\s+md5\s+)((?:\d+\s+)?)re", V, ")"},
    {"ospf-auth", R"re((ip\s+ospf\s+authentication-key\s+)((?:\d+\s+)?)re", V, ")"},
    {"isis-auth", R"re((isis\s+authentication-key\s+)()re", V, ")"},
    {"isis-auth", R"re((isis\s+password\s+)()re", V, ")"},
    {"eigrp-key", R"re((ip\s+authentication\s+key-string\s+)((?:\d+\s+)?)re", V, ")"},
    {"bgp-md5", R"re((authentication-key\s+")([^"]+))re"},
    {"key-string", R"re((?m)^(\s*key-string[ \t]+)((?:\d+[ \t]+)?)re", V, ")"},
    {"ipsec-psk", R"re((pre-shared-key\s+(?:ascii-text|hexadecimal)\s+")([^"]+))re"},
    {"ipsec-psk", R"re((crypto\s+isakmp\s+key\s+)((?:\d+\s+)?)re", V, ")"},
    {"ipsec-psk", R"re((pre-shared-key\s+(?:local|remote)\s+)((?:\d+\s+)?)re", V, ")"},
    {"ipsec-psk", R"re((pre-shared-key\s+key\s+)()re", V, ")"},
    {"wpa-psk", R"re((wpa-psk\s+(?:ascii|hex)\s+)((?:\d+\s+)?)re", V, ")"},
    {"ntp-key", R"re((ntp\s+authentication-key\s+\d+\s+(?:md5|sha1|sha256)\s+)()re", V, ")"},
    {"ntp-key", R"re((ntp\s+authentication-key\s+\d+\s+type\s+\S+\s+value\s+")([^"]+))re"},
    {"panos-phash", R"re((phash\s+)([^\[\s;]+))re"},
    {"panos-encrypted", R"re((^|[\s>"])(-AQ[A-Za-z0-9+/=]{16,}))re"},
    {"aws-access-key", R"re((?i)(AWS_ACCESS_KEY_ID\s*[:=]\s*)(AKIA[A-Z0-9]{16}))re"},
    {"aws-access-key", R"re(()(AKIA[A-Z0-9]{16}))re", false, {}, true, true},
    {"aws-secret", R"re((?i)(AWS_SECRET_ACCESS_KEY\s*[:=]\s*)([A-Za-z0-9/+=]{40}))re"},
    {"github-token", R"re(()(gh[pousr]_[A-Za-z0-9]{20,}))re", false, {}, true},
    {"stripe-key", R"re(()([sr]k_(?:live|test)_[A-Za-z0-9]{16,}))re", false, {}, true},
    {"slack-token", R"re(()(xox[baprse]-[A-Za-z0-9-]{10,}))re", false, {}, true},
    {"openai-key", R"re(()(sk-proj-[A-Za-z0-9_-]{20,}))re", false, {}, true},
    {"openai-key", R"re(()(sk-[A-Za-z0-9]{20,}))re", false, {}, true},
    {"gitlab-token", R"re(()(glpat-[A-Za-z0-9_-]{20,}))re", false, {}, true},
    {"google-api-key", R"re(()(AIza[A-Za-z0-9_-]{35}))re", false, {}, true},
    {"jwt", R"re(()(eyJ[A-Za-z0-9_-]+\.[A-Za-z0-9_-]+\.[A-Za-z0-9_-]+))re", false, {}, true},
    {"bearer-token", R"re((?i)(bearer\s+)([A-Za-z0-9._\-/+=]{8,}))re"},
    {"basic-auth", R"re((?i)(authorization:\s*basic\s+)([A-Za-z0-9+/=]{8,}))re"},
    {"url-password", R"re(([a-zA-Z][a-zA-Z0-9+.\-]*://[^\s:/@]+:)([^@\s/\[]+)(@))re"},
    {"generic-password", R"re((?i)(password\s+is\s+)()re", V, ")"},
    {"generic-password", R"re((?i)(password\s*[:=]\s*)()re", V, ")"},
    {"cleartext-password", R"re((password\s+0\s+)()re", V, ")"},
    {"cleartext-password", R"re((?m)^(\s*password[ \t]+)([^\[\s\d]\S*)[ \t]*\r?$)re"},
    {"vtp-password", R"re((vtp\s+password\s+)()re", V, ")"},
    {"password-hash", R"re((\$argon2(?:id|i|d)\$)([A-Za-z0-9$=,./+-]{6,}))re"},
    {"password-hash", R"re((\$[A-Za-z0-9]{1,9}\$)([A-Za-z0-9./=$+-]{6,}))re"},
    {"api-json-wifi-secret",
     R"re((?i)("[a-z0-9_]*(?:passphrase|password|psk|wpa[_-]?psk)[a-z0-9_]*"\s*:\s*")((?:[^"\\\[]|\\.)(?:[^"\\]|\\.)*))re"},
    {"api-json-radius-secret",
     R"re((?i)("[a-z0-9_]*(?:radius[_-]?secret|auth[_-]?key|community|shared[_-]?secret|preshared[_-]?key)[a-z0-9_]*"\s*:\s*")((?:[^"\\\[]|\\.)(?:[^"\\]|\\.)*))re"},
    {"api-json-key-token",
     R"re((?i)("[a-z0-9_]*(?:secret|token|key)[a-z0-9_]*"\s*:\s*")((?:[^"\\\[]|\\.)(?:[^"\\]|\\.)*))re"},
    {"api-json-session-token", R"re((?i)("[a-z0-9_]*session[a-z0-9_]*"\s*:\s*")([A-Za-z0-9._\-/+=]{16,}))re"},
    {"hex-blob", R"re((^|[^A-Za-z0-9+/])([0-9A-Fa-f]{40,}))re"},
    {"base64-blob", R"re((^|[^A-Za-z0-9+/])([A-Za-z0-9+/]{64,}={0,2}))re"},
}};

constexpr std::string_view k_pem_pattern = R"re((?s)-----BEGIN [A-Z0-9 ]+-----.*?-----END [A-Z0-9 ]+-----)re";

re2::RE2::Options engine_options() {
  re2::RE2::Options options;
  options.set_log_errors(false);
  // Unicode classes make large automata; room for them keeps matching on
  // the fast path over multi-MiB texts.
  options.set_max_mem(64 << 20);
  return options;
}

[[noreturn]] void die(const char* message) {
  std::fputs(message, stderr);
  std::fputc('\n', stderr);
  std::abort();
}

std::string rule_pattern(const RuleSource& source) {
  std::string pattern(source.before);
  if (source.value_token) {
    pattern += k_value_token;
    pattern += source.after;
  }
  return unicode_classes(pattern);
}

std::size_t char_length_at(std::string_view text, std::size_t pos) {
  std::size_t n = 1;
  while (pos + n < text.size() && n < 4 && (static_cast<unsigned char>(text[pos + n]) & 0xC0) == 0x80) {
    ++n;
  }
  return n;
}

std::size_t char_start_before(std::string_view text, std::size_t pos) {
  std::size_t start = pos - 1;
  while (start > 0 && pos - start < 4 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) {
    --start;
  }
  return start;
}

}  // namespace

RuleTable::RuleTable() {
  const auto options = engine_options();
  any_rule = std::make_unique<re2::RE2::Set>(options, re2::RE2::UNANCHORED);
  for (const auto& source : k_sources) {
    const std::string pattern = rule_pattern(source);
    Rule rule;
    rule.name = source.name;
    rule.regex = std::make_unique<re2::RE2>(pattern, options);
    if (!rule.regex->ok() || any_rule->Add(pattern, nullptr) < 0) {
      die("static redaction pattern must compile");
    }
    rule.word_start = source.word_start;
    rule.word_end = source.word_end;
    rule.has_after_group = rule.regex->NumberOfCapturingGroups() == 3;
    rules.push_back(std::move(rule));
  }
  if (!any_rule->Compile()) die("static redaction pattern must compile");
  pem = std::make_unique<re2::RE2>(k_pem_pattern, options);
  if (!pem->ok()) die("PEM regex must compile");
  word_char = std::make_unique<re2::RE2>(R"([\p{L}\p{M}\p{Nd}\p{Nl}\p{Pc}\x{200C}\x{200D}])", options);
  if (!word_char->ok()) die("static redaction pattern must compile");
}

namespace {

bool is_word_char_at(const re2::RE2& word_char, std::string_view text, std::size_t pos) {
  return re2::RE2::FullMatch(text.substr(pos, char_length_at(text, pos)), word_char);
}

constexpr std::size_t k_rule_count = k_sources.size();
using RuleMask = std::bitset<k_rule_count>;

// --- Cutting the text into pieces that the rules see one at a time ---------
//
// A piece is one or more whole lines. A cut after a line is only made where
// no rule can match across that line feed, so every rule finds the same
// matches in the pieces as in the whole text. Only three constructs of the
// table can take a line feed: a white-space run (\s), a quoted run ([^"]),
// and the single character before a token (hex, Base64, PAN-OS runs: the
// line feed there gives the same output as the start of a piece). The tests
// below over-approximate where a white-space run can cross a line end. A
// quoted run ends at the next quote left after the earlier rules' rewrites,
// which can take quotes away, so a text with quotes is not cut at all.

bool is_blank_byte(unsigned char c) {
  // Bytes of multi-byte characters count as blanks: some are Unicode spaces.
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r' || c >= 0x80;
}

char lower_ascii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool ends_with_word(std::string_view token, std::string_view word) {
  if (token.size() < word.size()) return false;
  const std::string_view tail = token.substr(token.size() - word.size());
  for (std::size_t i = 0; i < word.size(); ++i) {
    if (lower_ascii(tail[i]) != word[i]) return false;
  }
  return true;
}

bool contains_word(std::string_view text, std::string_view word) {
  for (std::size_t i = 0; i + word.size() <= text.size(); ++i) {
    if (lower_ascii(text[i]) == word.front() && ends_with_word(text.substr(i, word.size()), word)) return true;
  }
  return false;
}

// Words a rule lets a white-space run follow (lower case; a token ending in
// one may be followed by the rest of its rule on the next line).
constexpr std::array<std::string_view, 63> k_context_words{"password",
                                                           "secret",
                                                           "enable",
                                                           "sha512",
                                                           "sha256",
                                                           "sha1",
                                                           "md5",
                                                           "sha",
                                                           "sha-256",
                                                           "sha-512",
                                                           "sha-384",
                                                           "sha-224",
                                                           "ppp",
                                                           "chap",
                                                           "pap",
                                                           "username",
                                                           "community",
                                                           "set",
                                                           "snmp",
                                                           "snmp-server",
                                                           "host",
                                                           "vrf",
                                                           "traps",
                                                           "informs",
                                                           "version",
                                                           "auth",
                                                           "priv",
                                                           "aes",
                                                           "des",
                                                           "tacacs-server",
                                                           "key",
                                                           "system",
                                                           "tacplus-server",
                                                           "radius-server",
                                                           "auth-port",
                                                           "acct-port",
                                                           "server-private",
                                                           "neighbor",
                                                           "encrypted",
                                                           "clear",
                                                           "ip",
                                                           "ospf",
                                                           "isis",
                                                           "authentication",
                                                           "key-string",
                                                           "crypto",
                                                           "isakmp",
                                                           "ascii-text",
                                                           "hexadecimal",
                                                           "local",
                                                           "remote",
                                                           "ascii",
                                                           "hex",
                                                           "ntp",
                                                           "type",
                                                           "value",
                                                           "phash",
                                                           "bearer",
                                                           "basic",
                                                           "is",
                                                           "aws_access_key_id",
                                                           "vtp",
                                                           "wpa-psk"};
// Words a rule lets any token follow (that token then may end the line).
constexpr std::array<std::string_view, 9> k_token_words{
    "sent-username", "username",       "host",     "vrf", "tacplus-server",
    "radius-server", "server-private", "neighbor", "type"};

bool all_digits(std::string_view token) {
  return !token.empty() && std::all_of(token.begin(), token.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Where the pieces end: after each line whose line feed no rule can cross.
class PieceCutter {
 public:
  // Whether a cut may follow `line` (its text without the line feed).
  bool may_cut_after(std::string_view line) {
    bool blank = true;
    std::string_view last, previous;
    std::size_t tokens = 0;
    for (std::size_t i = 0; i < line.size();) {
      const auto c = static_cast<unsigned char>(line[i]);
      if (is_blank_byte(c)) {
        ++i;
        continue;
      }
      blank = false;
      std::size_t end = i;
      while (end < line.size() && !is_blank_byte(static_cast<unsigned char>(line[end]))) ++end;
      previous = last;
      last = line.substr(i, end - i);
      ++tokens;
      i = end;
    }
    if (blank) return false;  // a run of blanks may carry a match on

    if (contains_word(line, "username")) {
      lines_since_user_ = 0;
    } else if (lines_since_user_ < 3) {
      ++lines_since_user_;
    }
    // "username x <anything> secret": the middle part takes any one line.
    if (lines_since_user_ <= 2) return false;
    if (tokens <= 1) return false;
    const char tail = last.back();
    if (tail == ':' || tail == '=') return false;
    if (all_digits(last) || ends_with_word(last, "2c") || contains_word(last, "aes")) return false;
    const char last_char = lower_ascii(tail);
    for (const auto word : k_context_words) {
      if (word.back() == last_char && ends_with_word(last, word)) return false;
    }
    if (previous.empty()) return true;
    const char previous_char = lower_ascii(previous.back());
    for (const auto word : k_token_words) {
      if (word.back() == previous_char && ends_with_word(previous, word)) return false;
    }
    return true;
  }

 private:
  std::size_t lines_since_user_ = 3;
};

struct Piece {
  std::size_t begin = 0;
  std::size_t end = 0;
  std::string text;
  bool rewritten = false;
  RuleMask may_match;
};

RuleMask set_hits(const re2::RE2::Set& set, std::string_view text) {
  RuleMask mask;
  std::vector<int> hits;
  re2::RE2::Set::ErrorInfo error{};
  if (set.Match(text, &hits, &error) || error.kind == re2::RE2::Set::kNoError) {
    for (const int hit : hits) mask.set(static_cast<std::size_t>(hit));
  } else {
    mask.set();
  }
  return mask;
}

}  // namespace

std::string_view RuleTable::valid_text(std::string_view input, std::string& storage) {
  // RE2 matches no class against a stray byte, so a secret next to one would
  // be cut short; such bytes become U+FFFD first.
  if (core::is_valid_utf8(input)) return input;
  storage = core::decode_utf8_lossy(input);
  return storage;
}

std::string RuleTable::mark_pem_blocks(std::string_view text, const MarkWriter& mark) const {
  std::string out;
  out.reserve(text.size());
  std::size_t pos = 0;
  std::size_t copied = 0;
  re2::StringPiece whole;
  while (pos < text.size() && pem->Match(text, pos, text.size(), re2::RE2::UNANCHORED, &whole, 1)) {
    const auto start = static_cast<std::size_t>(whole.data() - text.data());
    out.append(text.substr(copied, start - copied));
    mark(out, "pem-block", std::string_view(whole.data(), whole.size()));
    copied = pos = start + whole.size();
  }
  out.append(text.substr(copied));
  return out;
}

bool RuleTable::rewrite(const Rule& rule, std::string_view text, std::string& out, const MarkWriter& mark) const {
  std::array<re2::StringPiece, 4> groups;
  const int group_count = 1 + rule.regex->NumberOfCapturingGroups();
  std::size_t pos = 0;
  std::size_t copied = 0;
  bool any = false;
  while (pos <= text.size() &&
         rule.regex->Match(text, pos, text.size(), re2::RE2::UNANCHORED, groups.data(), group_count)) {
    const auto start = static_cast<std::size_t>(groups[0].data() - text.data());
    const std::size_t end = start + groups[0].size();
    const bool boundary_ok = (!rule.word_start || start == 0 ||
                              !is_word_char_at(*word_char, text, char_start_before(text, start))) &&
                             (!rule.word_end || end == text.size() || !is_word_char_at(*word_char, text, end));
    if (!boundary_ok) {
      pos = start + char_length_at(text, start);
      continue;
    }
    if (!any) {
      out.clear();
      out.reserve(text.size() + 64);
      any = true;
    }
    out.append(text.substr(copied, start - copied));
    out.append(groups[1].data(), groups[1].size());
    mark(out, rule.name, std::string_view(groups[2].data(), groups[2].size()));
    if (rule.has_after_group) out.append(groups[3].data(), groups[3].size());
    copied = end;
    pos = end > start ? end : end + 1;
  }
  if (!any) return false;
  out.append(text.substr(copied));
  return true;
}

void RuleTable::candidates(std::string_view text, std::vector<bool>& may_match) const {
  const RuleMask mask = set_hits(*any_rule, text);
  may_match.assign(rules.size(), false);
  for (std::size_t i = 0; i < rules.size(); ++i) may_match[i] = mask.test(i);
}

std::string RuleTable::apply(std::string_view input, std::span<const std::string_view> leave_out,
                             const MarkWriter& mark) const {
  std::string decoded;
  const std::string_view text_in = valid_text(input, decoded);
  const std::string marked = mark_pem_blocks(text_in, mark);
  const std::string_view text = marked;

  // Cut into pieces; only the pieces some rule can match are kept apart.
  std::vector<Piece> pieces;
  std::vector<std::vector<std::size_t>> queued(rules.size());
  {
    PieceCutter cutter;
    const bool quoted = text.find('"') != std::string_view::npos;
    std::size_t begin = 0;
    std::size_t line_start = 0;
    while (line_start < text.size()) {
      const std::size_t feed = text.find('\n', line_start);
      const std::size_t line_end = feed == std::string_view::npos ? text.size() : feed + 1;
      const bool cut = line_end == text.size() ||
                       (!quoted && cutter.may_cut_after(text.substr(line_start, feed - line_start)));
      line_start = line_end;
      if (!cut) continue;
      const std::string_view piece = text.substr(begin, line_end - begin);
      const RuleMask mask = set_hits(*any_rule, piece);
      if (mask.any()) {
        const std::size_t index = pieces.size();
        pieces.push_back(Piece{begin, line_end, {}, false, mask});
        for (std::size_t i = 0; i < rules.size(); ++i) {
          if (mask.test(i)) queued[i].push_back(index);
        }
      }
      begin = line_end;
    }
  }

  // Rule by rule, piece by piece, as one pass per rule over the whole text
  // would: the marks are written in the same order.
  std::string next;
  for (std::size_t i = 0; i < rules.size(); ++i) {
    const Rule& rule = rules[i];
    auto& list = queued[i];
    if (list.empty()) continue;
    if (std::find(leave_out.begin(), leave_out.end(), rule.name) != leave_out.end()) continue;
    std::sort(list.begin(), list.end());
    list.erase(std::unique(list.begin(), list.end()), list.end());
    for (const std::size_t index : list) {
      Piece& piece = pieces[index];
      if (!piece.may_match.test(i)) continue;
      const std::string_view current = piece.rewritten ? std::string_view(piece.text)
                                                       : text.substr(piece.begin, piece.end - piece.begin);
      if (!rewrite(rule, current, next, mark)) continue;
      piece.text.swap(next);
      piece.rewritten = true;
      // A mark can open a context that the old text did not have (a
      // boundary before a run, say), so the later rules are asked again.
      const RuleMask now = set_hits(*any_rule, piece.text);
      for (std::size_t j = i + 1; j < rules.size(); ++j) {
        if (now.test(j) && !piece.may_match.test(j)) queued[j].push_back(index);
      }
      piece.may_match = now;
    }
  }

  std::string out;
  out.reserve(text.size() + text.size() / 8);
  std::size_t copied = 0;
  for (const Piece& piece : pieces) {
    if (!piece.rewritten) continue;
    out.append(text.substr(copied, piece.begin - copied));
    out.append(piece.text);
    copied = piece.end;
  }
  out.append(text.substr(copied));
  return out;
}

const std::shared_ptr<const RuleTable>& shared_rule_table() {
  static const std::shared_ptr<const RuleTable> table = std::make_shared<const RuleTable>();
  return table;
}

}  // namespace velmora::redaction
