/*
 * Replaces secrets in text with marks, using an ordered table of RE2 patterns that is compiled
 * once and shared. Applying it repairs invalid UTF-8, replaces PEM blocks, then runs the rules in
 * table order, each on the text the one before it left. A combined RE2 set tells which rules can
 * match at all; its indices equal the rule indices because both are filled in the same loop. The
 * caller's mark writer decides what is written where a secret stood.
 */
#include "rule_table.hpp"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>

#include "velmora/core/utf8.hpp"

namespace velmora::redaction {
namespace {

// Unicode White_Space, written out because RE2's \s is ASCII only.
constexpr std::string_view k_space_chars =
    R"(\t\n\x0B\f\r \x{85}\x{A0}\x{1680}\x{2000}-\x{200A}\x{2028}\x{2029}\x{202F}\x{205F}\x{3000})";
// Has no brackets of its own, so it can stand inside a class as well as outside, as in [^\[\s\d].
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
    // An escape is consumed as a pair, so that "\[" or "\]" never reaches the test below and
    // cannot open or close a class.
    if (c == '\\' && i + 1 < pattern.size()) {
      const char e = pattern[++i];
      if (e == 's') {
        // Within a class only the bare list fits: [^\[\s] becomes [^\[\t\n...], while a lone \s
        // needs brackets of its own.
        if (in_class) {
          out += k_space_chars;
        } else {
          out += '[';
          out += k_space_chars;
          out += ']';
        }
      } else if (e == 'S' && !in_class) {
        // A negated set cannot be spelled as a list inside a class, so \S in one falls through to
        // the last branch and keeps RE2's ASCII meaning.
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

// One row of the table before compilation. With value_token set, `before` usually ends inside an
// open group, the value token is put behind it, and `after` closes the group, so neither half is a
// valid pattern alone. word_start and word_end are not part of the pattern: rewrite checks those
// edges on each match.
struct RuleSource {
  std::string_view name;
  std::string_view before;  // the pattern, or its part before the value token
  bool value_token = false;
  std::string_view after = {};
  bool word_start = false;
  bool word_end = false;
};

using namespace std::string_view_literals;
// Fills the value_token column in the rows below.
constexpr auto V = true;

// The rules in the order they are applied. Group 1 is the context that stays,
// group 2 the secret; what a rule matches outside its groups is dropped.
constexpr std::array<RuleSource, 73> k_sources{{
    {"junos-encrypted-password", R"re((encrypted-password\s+")([^"]+))re"},
    {"junos-crypto-password", R"re((crypto-password\s+")([^"]+))re"},
    {"cisco-enable-secret", R"re((enable\s+secret\s+)((?:(?:\d+|sha512|sha256|md5)\s+)?)re", V, ")"},
    {"cisco-type-7", R"re((password\s+)(7\s+[0-9A-Fa-f]+))re"},
    {"cisco-enable-password", R"re((enable\s+password\s+)((?:\d+\s+)?)re", V, ")"},
    {"ppp-password",
     R"re((ppp\s+(?:chap\s+password|pap\s+sent-username\s+\S+\s+password)\s+)((?:\d+\s+)?)re", V,
     ")"},
    {"cisco-username-secret",
     R"re((username\s+\S+\s+(?:.*?\s+)?secret\s+)((?:(?:\d+|sha512|sha256|md5)\s+)?)re", V, ")"},
    {"cisco-username-password", R"re((username\s+\S+\s+(?:.*?\s+)?password\s+)((?:\d+\s+)?)re", V,
     ")"},
    {"snmp-community", R"re((snmp-server\s+community\s+)()re", V, ")"},
    {"snmp-community", R"re((set\s+snmp\s+community\s+")([^"]+))re"},
    {"snmp-community", R"re((set\s+snmp\s+community\s+)()re", V, ")"},
    {"snmp-community", R"re((?m)^(\s*community\s+")([^"]+))re"},
    {"snmp-community",
     R"re((snmp-server\s+host\s+\S+(?:\s+vrf\s+\S+)?(?:\s+(?:traps|informs))?(?:\s+version\s+(?:1|2c|3))?\s+)()re",
     V, ")"},
    {"snmpv3-auth", R"re((auth\s+(?:md5|sha|sha-256|sha-512|sha-384|sha-224)\s+)()re", V, ")"},
    {"snmpv3-priv", R"re((priv\s+)((?:aes-\d+|aes(?:\s+\d+)?|des|3des)\s+)re", V, ")"},
    {"snmpv3-auth-password", R"re((auth-password\s+)()re", V, ")"},
    {"snmpv3-priv-password", R"re((priv-password\s+)()re", V, ")"},
    {"tacacs-key", R"re((tacacs-server\s+key\s+)((?:\d+\s+)?)re", V, ")"},
    {"tacacs-key", R"re((set\s+system\s+tacplus-server\s+\S+\s+secret\s+")([^"]+))re"},
    {"tacacs-key", R"re((set\s+system\s+tacplus-server\s+\S+\s+secret\s+)()re", V, ")"},
    {"radius-key", R"re((radius-server\s+key\s+)((?:\d+\s+)?)re", V, ")"},
    {"radius-key",
     R"re((radius-server\s+host\s+\S+(?:\s+(?:auth-port|acct-port)\s+\d+)*\s+key\s+)((?:\d+\s+)?)re",
     V, ")"},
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
    {"api-json-session-token",
     R"re((?i)("[a-z0-9_]*session[a-z0-9_]*"\s*:\s*")([A-Za-z0-9._\-/+=]{16,}))re"},
    {"hex-blob", R"re((^|[^A-Za-z0-9+/])([0-9A-Fa-f]{40,}))re"},
    {"base64-blob", R"re((^|[^A-Za-z0-9+/])([A-Za-z0-9+/]{64,}={0,2}))re"},
}};

// (?s) lets the dot cross line breaks, and the lazy .*? stops at the first END line, so two blocks
// in a row are two matches and the text between them stays.
constexpr std::string_view k_pem_pattern =
    R"re((?s)-----BEGIN [A-Z0-9 ]+-----.*?-----END [A-Z0-9 ]+-----)re";

// RE2's own error log is off, so callers must look at the results: the constructor checks each
// compilation, and candidates reads the error kind of a set match.
re2::RE2::Options engine_options() {
  re2::RE2::Options options;
  options.set_log_errors(false);
  // Unicode classes make large automata; room for them keeps matching on
  // the fast path over multi-MiB texts.
  options.set_max_mem(64 << 20);
  return options;
}

// A pattern that does not compile ends the process, since going on would silently leave its rule
// out.
[[noreturn]] void die(const char* message) {
  std::fputs(message, stderr);
  std::fputc('\n', stderr);
  std::abort();
}

// For auth-password the parts join to (auth-password\s+)([^\[\s]\S*). The class rewrite comes last
// so that the \s and \S of the value token are widened too.
std::string rule_pattern(const RuleSource& source) {
  std::string pattern(source.before);
  if (source.value_token) {
    pattern += k_value_token;
    pattern += source.after;
  }
  return unicode_classes(pattern);
}

// Counts the byte at pos and up to three UTF-8 continuation bytes (10xxxxxx) after it: 1 for "a",
// 2 for C3 A9. It returns 1 at the end of the text as well, so a caller stepping by it moves on.
std::size_t char_length_at(std::string_view text, std::size_t pos) {
  std::size_t n = 1;
  while (pos + n < text.size() && n < 4 &&
         (static_cast<unsigned char>(text[pos + n]) & 0xC0) == 0x80) {
    ++n;
  }
  return n;
}

// Walks back over continuation bytes: in the bytes 61 C3 A9, pos 3 gives 1, the start of the
// two-byte character. pos must be above 0, or the subtraction wraps; rewrite tests for start == 0
// first.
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
    // Add numbers the patterns from 0 in the order they are accepted. Since a failure aborts,
    // number i in the set is rules[i], which candidates relies on; a rule added to only one of the
    // two would shift every later index.
    if (!rule.regex->ok() || any_rule->Add(pattern, nullptr) < 0) {
      die("static redaction pattern must compile");
    }
    rule.word_start = source.word_start;
    rule.word_end = source.word_end;
    // A third group is context behind the secret that has to be put back, such as the "@" that
    // ends the password in a URL.
    rule.has_after_group = rule.regex->NumberOfCapturingGroups() == 3;
    rules.push_back(std::move(rule));
  }
  // A set can be matched only after Compile, and takes no more patterns after it.
  if (!any_rule->Compile()) die("static redaction pattern must compile");
  pem = std::make_unique<re2::RE2>(k_pem_pattern, options);
  if (!pem->ok()) die("PEM regex must compile");
  // Letters, marks, digits, letter numbers, connectors such as "_" and the two zero-width joiners.
  // RE2's \b knows ASCII words only and would see a boundary between "é" and "AKIA".
  word_char = std::make_unique<re2::RE2>(R"([\p{L}\p{M}\p{Nd}\p{Nl}\p{Pc}\x{200C}\x{200D}])", options);
  if (!word_char->ok()) die("static redaction pattern must compile");
}

namespace {

// Tests the whole UTF-8 character starting at pos, since a single byte of a longer one would match
// no class. pos must be the start of a character.
bool is_word_char_at(const re2::RE2& word_char, std::string_view text, std::size_t pos) {
  return re2::RE2::FullMatch(text.substr(pos, char_length_at(text, pos)), word_char);
}

// Rebuilds `text` into `out` with every match of `rule` replaced; false (and
// `out` untouched) when the rule matches nowhere.
bool rewrite(const RuleTable& table, const Rule& rule, std::string_view text, std::string& out,
             const MarkWriter& mark) {
  // Slot 0 is the whole match; the other three hold the groups, and no rule in the table has more
  // than three.
  std::array<re2::StringPiece, 4> groups;
  const int group_count = 1 + rule.regex->NumberOfCapturingGroups();
  std::size_t pos = 0;
  std::size_t copied = 0;
  bool any = false;
  // The full text is passed with an offset instead of a suffix, so that ^ still sees what precedes
  // pos and group pointers can be turned into offsets from text.data().
  while (pos <= text.size() &&
         rule.regex->Match(text, pos, text.size(), re2::RE2::UNANCHORED, groups.data(), group_count)) {
    const auto start = static_cast<std::size_t>(groups[0].data() - text.data());
    const std::size_t end = start + groups[0].size();
    const bool boundary_ok =
        (!rule.word_start || start == 0 || !is_word_char_at(*table.word_char, text, char_start_before(text, start))) &&
        (!rule.word_end || end == text.size() || !is_word_char_at(*table.word_char, text, end));
    // After a refused edge the search resumes one character past the match's start, not past its
    // end, because an acceptable match may begin inside the refused one.
    if (!boundary_ok) {
      pos = start + char_length_at(text, start);
      continue;
    }
    // The first accepted match is what clears `out`; until then a call that finds nothing leaves
    // it alone.
    if (!any) {
      out.clear();
      out.reserve(text.size());
      any = true;
    }
    // In "snmp-server community public RO" the match covers bytes 0 to 28: group 1, the first 22
    // bytes, is copied, "public" goes to the mark writer, and copied becomes 28, so " RO" follows
    // with the tail.
    out.append(text.substr(copied, start - copied));
    out.append(groups[1].data(), groups[1].size());
    mark(out, rule.name, std::string_view(groups[2].data(), groups[2].size()));
    if (rule.has_after_group) out.append(groups[3].data(), groups[3].size());
    copied = end;
    // An empty match would be found again at the same place forever, so pos is pushed one past it.
    pos = end > start ? end : end + 1;
  }
  if (!any) return false;
  out.append(text.substr(copied));
  return true;
}

// Which rules can match `text`: all of them when the combined automaton ran
// out of room and cannot tell.
void candidates(const RuleTable& table, std::string_view text, std::vector<bool>& may_match) {
  std::vector<int> hits;
  re2::RE2::Set::ErrorInfo error{};
  // Match returns false both when nothing matched and when it failed; the error kind tells the two
  // apart.
  if (table.any_rule->Match(text, &hits, &error) || error.kind == re2::RE2::Set::kNoError) {
    // The vector is reused between calls, so earlier answers are wiped before the hits are set. It
    // must hold one entry per rule.
    std::fill(may_match.begin(), may_match.end(), false);
    for (const int hit : hits) may_match[static_cast<std::size_t>(hit)] = true;
  } else {
    std::fill(may_match.begin(), may_match.end(), true);
  }
}

}  // namespace

std::string RuleTable::apply(std::string_view input, std::span<const std::string_view> leave_out,
                             const MarkWriter& mark) const {
  // RE2 matches no class against a stray byte, so a secret next to one would
  // be cut short; such bytes become U+FFFD first.
  std::string decoded;
  // Points at the input or at `decoded`, which is declared outside the branch so that it outlives
  // this view. Valid input is not copied here.
  std::string_view text = input;
  if (!core::is_valid_utf8(input)) {
    decoded = core::decode_utf8_lossy(input);
    text = decoded;
  }
  std::string current;
  std::string next;
  current.reserve(text.size());
  {
    // PEM blocks go before the rules, because base64-blob would otherwise mark their 64-character
    // lines one by one and leave the BEGIN and END lines standing. This step does not look at
    // leave_out.
    std::size_t pos = 0;
    std::size_t copied = 0;
    re2::StringPiece whole;
    while (pos < text.size() && pem->Match(text, pos, text.size(), re2::RE2::UNANCHORED, &whole, 1)) {
      const auto start = static_cast<std::size_t>(whole.data() - text.data());
      current.append(text.substr(copied, start - copied));
      mark(current, "pem-block", std::string_view(whole.data(), whole.size()));
      // The pattern holds literal text, so a match is never empty and pos moves forward each time.
      copied = pos = start + whole.size();
    }
    current.append(text.substr(copied));
  }

  std::vector<bool> may_match(rules.size());
  candidates(*this, current, may_match);
  // The order decides which name a secret gets: for "enable secret 5" and a hash,
  // cisco-enable-secret takes digit and hash together before password-hash has its turn.
  for (std::size_t i = 0; i < rules.size(); ++i) {
    const Rule& rule = rules[i];
    if (!may_match[i]) continue;
    // Several rules can share a name, and leaving out "snmp-community" skips all of them.
    if (std::find(leave_out.begin(), leave_out.end(), rule.name) != leave_out.end()) continue;
    if (rewrite(*this, rule, current, next, mark)) {
      // The old text moves into next, whose buffer the following successful rewrite clears and
      // reuses.
      current.swap(next);
      // A mark can open a context that the old text did not have (a
      // boundary before a run, say), so the later rules are asked again.
      candidates(*this, current, may_match);
    }
  }
  return current;
}

// The table is built on the first call, and C++ makes that initialisation happen once even with
// several threads. Later calls return the same table without compiling the patterns again.
const std::shared_ptr<const RuleTable>& shared_rule_table() {
  static const std::shared_ptr<const RuleTable> table = std::make_shared<const RuleTable>();
  return table;
}

}  // namespace velmora::redaction
