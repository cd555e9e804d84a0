#include "rule_table.hpp"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "velmora/core/utf8.hpp"

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace velmora::redaction {
namespace {

// Unicode White_Space, written out because RE2's \s is ASCII only.
constexpr std::string_view k_space_chars =
    R"(\t\n\x0B\f\r \x{85}\x{A0}\x{1680}\x{2000}-\x{200A}\x{2028}\x{2029}\x{202F}\x{205F}\x{3000})";
// The same, cut down to the characters one byte can hold, for the rules'
// twins that read only text of one-byte characters.
constexpr std::string_view k_byte_space_chars = R"(\t\n\x0B\f\r \x{85}\x{A0})";
constexpr std::string_view k_digit_class = R"(\p{Nd})";

// One character that is neither white space nor "[", then any non-space run:
// a mark already in the text is never taken as a value.
constexpr std::string_view k_value_token = R"([^\[\s]\S*)";

// Rewrites \s, \S and \d into their Unicode forms, in and outside classes.
std::string unicode_classes(std::string_view pattern, std::string_view space_chars = k_space_chars) {
  std::string out;
  bool in_class = false;
  for (std::size_t i = 0; i < pattern.size(); ++i) {
    const char c = pattern[i];
    if (c == '\\' && i + 1 < pattern.size()) {
      const char e = pattern[++i];
      if (e == 's') {
        if (in_class) {
          out += space_chars;
        } else {
          out += '[';
          out += space_chars;
          out += ']';
        }
      } else if (e == 'S' && !in_class) {
        out += "[^";
        out += space_chars;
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

// How the places where a rule's matches can start are found, short of
// running its expression over the whole text. Each finder yields every
// position a match can start at (and maybe more); the expression is then
// tried anchored at each of them in turn, which finds the same matches as an
// unanchored search would.
enum class Finder {
  scan,          // none: the expression searches the text itself
  prefix,        // every match starts with the literal the pattern begins with
  line_start,    // a line start, then `walk` back from the literal
  keyword,       // the pattern's leading literal, then `walk` back from the literal
  before,        // the character before the literal (or the text start)
  scheme,        // the run of URL scheme characters before the literal
  folded_prefix, // as `prefix`, its letters in either case
  json_key,      // the quote before a name that holds one of the literals
  hex_run,       // the character before a run of 40 hexadecimal digits
  base64_run,    // the character before a run of 64 Base64 characters
};

struct RuleSource {
  std::string_view name;
  std::string_view before;  // the pattern, or its part before the value token
  bool value_token = false;
  std::string_view after = {};
  bool word_start = false;
  bool word_end = false;
  Finder finder = Finder::prefix;
  // Text every match holds; a rule whose literal the text lacks is not run.
  // `prefix` rules take the literal their pattern begins with; the
  // case-insensitive ones give a pattern of words, "(?i)a|b".
  std::string_view literal = {};
  // For `line_start` and `keyword`: what lies between the match start and the
  // literal, last part first: 's' white space, 'S' one non-space token.
  std::string_view walk = {};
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
    {"snmp-community",
     R"re((set\s+snmp\s+community\s+")([^"]+))re",
     false,
     {},
     false,
     false,
     Finder::keyword,
     "community",
     "sSsS"},
    {"snmp-community", R"re((set\s+snmp\s+community\s+)()re", V, ")", false, false, Finder::keyword, "community", "sSsS"},
    {"snmp-community", R"re((?m)^(\s*community\s+")([^"]+))re", false, {}, false, false, Finder::line_start, "community", "s"},
    {"snmp-community",
     R"re((snmp-server\s+host\s+\S+(?:\s+vrf\s+\S+)?(?:\s+(?:traps|informs))?(?:\s+version\s+(?:1|2c|3))?\s+)()re", V,
     ")"},
    {"snmpv3-auth", R"re((auth\s+(?:md5|sha|sha-256|sha-512|sha-384|sha-224)\s+)()re", V, ")"},
    {"snmpv3-priv", R"re((priv\s+)((?:aes-\d+|aes(?:\s+\d+)?|des|3des)\s+)re", V, ")"},
    {"snmpv3-auth-password", R"re((auth-password\s+)()re", V, ")"},
    {"snmpv3-priv-password", R"re((priv-password\s+)()re", V, ")"},
    {"tacacs-key", R"re((tacacs-server\s+key\s+)((?:\d+\s+)?)re", V, ")"},
    {"tacacs-key",
     R"re((set\s+system\s+tacplus-server\s+\S+\s+secret\s+")([^"]+))re",
     false,
     {},
     false,
     false,
     Finder::keyword,
     "tacplus-server",
     "sSsS"},
    {"tacacs-key", R"re((set\s+system\s+tacplus-server\s+\S+\s+secret\s+)()re", V, ")", false, false, Finder::keyword,
     "tacplus-server", "sSsS"},
    {"radius-key", R"re((radius-server\s+key\s+)((?:\d+\s+)?)re", V, ")"},
    {"radius-key", R"re((radius-server\s+host\s+\S+(?:\s+(?:auth-port|acct-port)\s+\d+)*\s+key\s+)((?:\d+\s+)?)re", V,
     ")"},
    {"radius-key",
     R"re((set\s+system\s+radius-server\s+\S+\s+secret\s+")([^"]+))re",
     false,
     {},
     false,
     false,
     Finder::keyword,
     "radius-server",
     "sSsS"},
    {"radius-key", R"re((set\s+system\s+radius-server\s+\S+\s+secret\s+)()re", V, ")", false, false, Finder::keyword,
     "radius-server", "sSsS"},
    {"aaa-key", R"re((?m)^(\s*\S+\s+secret\s+")([^"]+))re", false, {}, false, false, Finder::line_start, "secret", "sSs"},
    {"aaa-key", R"re((?m)^(\s*key[ \t]+\d+[ \t]+)()re", V, ")", false, false, Finder::line_start, "key", "s"},
    {"aaa-key", R"re((?m)^(\s*key[ \t]+)([^\[\s\d]\S*)[ \t]*\r?$)re", false, {}, false, false, Finder::line_start, "key", "s"},
    {"aaa-key", R"re((?m)^(\s*server-private\s+\S+\s+key\s+)((?:\d+\s+)?)re", V, ")", false, false, Finder::line_start,
     "server-private", "s"},
    {"bgp-md5", R"re((neighbor\s+\S+\s+password\s+)((?:(?:\d+|encrypted|clear)\s+)?)re", V, ")"},
    {"password-encrypted", R"re((password\s+)((?:encrypted|clear)\s+)re", V, ")"},
    {"ospf-md5", R"re((message-digest-key\s+\d+\s+md5\s+)((?:\d+\s+)?)re", V, ")"},
    {"ospf-auth", R"re((ip\s+ospf\s+authentication-key\s+)((?:\d+\s+)?)re", V, ")", false, false, Finder::keyword,
     "authentication-key", "sSsS"},
    {"isis-auth", R"re((isis\s+authentication-key\s+)()re", V, ")"},
    {"isis-auth", R"re((isis\s+password\s+)()re", V, ")"},
    {"eigrp-key", R"re((ip\s+authentication\s+key-string\s+)((?:\d+\s+)?)re", V, ")", false, false, Finder::keyword,
     "key-string", "sSsS"},
    {"bgp-md5", R"re((authentication-key\s+")([^"]+))re"},
    {"key-string", R"re((?m)^(\s*key-string[ \t]+)((?:\d+[ \t]+)?)re", V, ")", false, false, Finder::line_start,
     "key-string", "s"},
    {"ipsec-psk", R"re((pre-shared-key\s+(?:ascii-text|hexadecimal)\s+")([^"]+))re"},
    {"ipsec-psk", R"re((crypto\s+isakmp\s+key\s+)((?:\d+\s+)?)re", V, ")"},
    {"ipsec-psk", R"re((pre-shared-key\s+(?:local|remote)\s+)((?:\d+\s+)?)re", V, ")"},
    {"ipsec-psk", R"re((pre-shared-key\s+key\s+)()re", V, ")"},
    {"wpa-psk", R"re((wpa-psk\s+(?:ascii|hex)\s+)((?:\d+\s+)?)re", V, ")"},
    {"ntp-key", R"re((ntp\s+authentication-key\s+\d+\s+(?:md5|sha1|sha256)\s+)()re", V, ")"},
    {"ntp-key", R"re((ntp\s+authentication-key\s+\d+\s+type\s+\S+\s+value\s+")([^"]+))re"},
    {"panos-phash", R"re((phash\s+)([^\[\s;]+))re"},
    {"panos-encrypted", R"re((^|[\s>"])(-AQ[A-Za-z0-9+/=]{16,}))re", false, {}, false, false, Finder::before, "-AQ"},
    {"aws-access-key",
     R"re((?i)(AWS_ACCESS_KEY_ID\s*[:=]\s*)(AKIA[A-Z0-9]{16}))re",
     false,
     {},
     false,
     false,
     Finder::folded_prefix,
     "(?i)aws_access_key_id"},
    {"aws-access-key", R"re(()(AKIA[A-Z0-9]{16}))re", false, {}, true, true},
    {"aws-secret",
     R"re((?i)(AWS_SECRET_ACCESS_KEY\s*[:=]\s*)([A-Za-z0-9/+=]{40}))re",
     false,
     {},
     false,
     false,
     Finder::folded_prefix,
     "(?i)aws_secret_access_key"},
    {"github-token", R"re(()(gh[pousr]_[A-Za-z0-9]{20,}))re", false, {}, true},
    {"stripe-key", R"re(()([sr]k_(?:live|test)_[A-Za-z0-9]{16,}))re", false, {}, true, false, Finder::before, "k_"},
    {"slack-token", R"re(()(xox[baprse]-[A-Za-z0-9-]{10,}))re", false, {}, true},
    {"openai-key", R"re(()(sk-proj-[A-Za-z0-9_-]{20,}))re", false, {}, true},
    {"openai-key", R"re(()(sk-[A-Za-z0-9]{20,}))re", false, {}, true},
    {"gitlab-token", R"re(()(glpat-[A-Za-z0-9_-]{20,}))re", false, {}, true},
    {"google-api-key", R"re(()(AIza[A-Za-z0-9_-]{35}))re", false, {}, true},
    {"jwt", R"re(()(eyJ[A-Za-z0-9_-]+\.[A-Za-z0-9_-]+\.[A-Za-z0-9_-]+))re", false, {}, true},
    {"bearer-token",
     R"re((?i)(bearer\s+)([A-Za-z0-9._\-/+=]{8,}))re",
     false,
     {},
     false,
     false,
     Finder::folded_prefix,
     "(?i)bearer"},
    {"basic-auth",
     R"re((?i)(authorization:\s*basic\s+)([A-Za-z0-9+/=]{8,}))re",
     false,
     {},
     false,
     false,
     Finder::folded_prefix,
     "(?i)authorization:"},
    {"url-password",
     R"re(([a-zA-Z][a-zA-Z0-9+.\-]*://[^\s:/@]+:)([^@\s/\[]+)(@))re",
     false,
     {},
     false,
     false,
     Finder::scheme,
     "://"},
    {"generic-password", R"re((?i)(password\s+is\s+)()re", V, ")", false, false, Finder::folded_prefix, "(?i)password"},
    {"generic-password", R"re((?i)(password\s*[:=]\s*)()re", V, ")", false, false, Finder::folded_prefix, "(?i)password"},
    {"cleartext-password", R"re((password\s+0\s+)()re", V, ")"},
    {"cleartext-password",
     R"re((?m)^(\s*password[ \t]+)([^\[\s\d]\S*)[ \t]*\r?$)re",
     false,
     {},
     false,
     false,
     Finder::line_start,
     "password",
     "s"},
    {"vtp-password", R"re((vtp\s+password\s+)()re", V, ")"},
    {"password-hash", R"re((\$argon2(?:id|i|d)\$)([A-Za-z0-9$=,./+-]{6,}))re"},
    {"password-hash", R"re((\$[A-Za-z0-9]{1,9}\$)([A-Za-z0-9./=$+-]{6,}))re"},
    {"api-json-wifi-secret",
     R"re((?i)("[a-z0-9_]*(?:passphrase|password|psk|wpa[_-]?psk)[a-z0-9_]*"\s*:\s*")((?:[^"\\\[]|\\.)(?:[^"\\]|\\.)*))re",
     false,
     {},
     false,
     false,
     Finder::json_key,
     "(?i)passphrase|password|psk"},
    {"api-json-radius-secret",
     R"re((?i)("[a-z0-9_]*(?:radius[_-]?secret|auth[_-]?key|community|shared[_-]?secret|preshared[_-]?key)[a-z0-9_]*"\s*:\s*")((?:[^"\\\[]|\\.)(?:[^"\\]|\\.)*))re",
     false,
     {},
     false,
     false,
     Finder::json_key,
     "(?i)radius|auth|community|shared"},
    {"api-json-key-token",
     R"re((?i)("[a-z0-9_]*(?:secret|token|key)[a-z0-9_]*"\s*:\s*")((?:[^"\\\[]|\\.)(?:[^"\\]|\\.)*))re",
     false,
     {},
     false,
     false,
     Finder::json_key,
     "(?i)secret|token|key"},
    {"api-json-session-token",
     R"re((?i)("[a-z0-9_]*session[a-z0-9_]*"\s*:\s*")([A-Za-z0-9._\-/+=]{16,}))re",
     false,
     {},
     false,
     false,
     Finder::json_key,
     "(?i)session"},
    {"hex-blob", R"re((^|[^A-Za-z0-9+/])([0-9A-Fa-f]{40,}))re", false, {}, false, false, Finder::hex_run},
    {"base64-blob", R"re((^|[^A-Za-z0-9+/])([A-Za-z0-9+/]{64,}={0,2}))re", false, {}, false, false, Finder::base64_run},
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

std::string written_pattern(const RuleSource& source) {
  std::string pattern(source.before);
  if (source.value_token) {
    pattern += k_value_token;
    pattern += source.after;
  }
  return pattern;
}

std::string rule_pattern(const RuleSource& source, std::string_view space_chars = k_space_chars) {
  return unicode_classes(written_pattern(source), space_chars);
}

std::size_t char_length_at(std::string_view text, std::size_t pos) {
  std::size_t n = 1;
  while (pos + n < text.size() && n < 4 && (static_cast<unsigned char>(text[pos + n]) & 0xC0) == 0x80) {
    ++n;
  }
  return n;
}

// Where the character class opening at `open` closes (a "]" first in the
// class is one of its members); the pattern's end when it does not.
std::size_t class_end(std::string_view pattern, std::size_t open) {
  std::size_t i = open + 1;
  if (i < pattern.size() && pattern[i] == '^') ++i;
  if (i < pattern.size() && pattern[i] == ']') ++i;
  while (i < pattern.size() && pattern[i] != ']') i += pattern[i] == '\\' ? 2 : 1;
  return i;
}

std::size_t char_start_before(std::string_view text, std::size_t pos) {
  std::size_t start = pos - 1;
  while (start > 0 && pos - start < 4 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) {
    --start;
  }
  return start;
}

}  // namespace

// The literal a pattern begins with when every match must begin with it:
// only capture groups (empty ones too) may open before it, no alternative
// may branch off at its level or outside, and no group around it may be
// left out. Letters are not taken under (?i), which folds them.
std::string leading_literal(std::string_view pattern) {
  std::size_t i = 0;
  bool fold = false;
  if (pattern.starts_with("(?i)")) {
    fold = true;
    i = 4;
  }
  int depth = 0;
  while (i < pattern.size() && pattern[i] == '(') {
    if (i + 1 < pattern.size() && pattern[i + 1] == '?') return {};
    if (i + 1 < pattern.size() && pattern[i + 1] == ')') {
      i += 2;
      continue;
    }
    ++depth;
    ++i;
  }
  if (depth == 0) return {};
  std::string literal;
  while (i < pattern.size()) {
    const char c = pattern[i];
    const bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    if (c == '\\' && i + 1 < pattern.size() && (pattern[i + 1] == '$' || pattern[i + 1] == '-')) {
      literal += pattern[i + 1];
      i += 2;
    } else if ((letter && !fold) || (c >= '0' && c <= '9') || c == '_' || c == '-' || c == '"' || c == ':' ||
               c == '/' || c == '@' || c == '=') {
      literal += c;
      ++i;
    } else {
      break;
    }
  }
  const auto quantifier = [&](std::size_t at) {
    return at < pattern.size() && (pattern[at] == '*' || pattern[at] == '+' || pattern[at] == '?' || pattern[at] == '{');
  };
  if (quantifier(i) && !literal.empty()) literal.pop_back();
  // The rest of the pattern: no "|" at or outside the literal's group, no
  // optional or repeated group around it.
  int level = depth;
  for (; i < pattern.size(); ++i) {
    const char c = pattern[i];
    if (c == '\\') {
      ++i;
    } else if (c == '[') {
      i = class_end(pattern, i);
    } else if (c == '(') {
      ++level;
    } else if (c == ')') {
      if (level <= depth && quantifier(i + 1)) return {};
      --level;
    } else if (c == '|' && level <= depth) {
      return {};
    }
  }
  return literal;
}

namespace {

bool is_ascii_space(unsigned char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// Walks back from `pos` over what `walk` says lies before a literal. Bytes
// beyond ASCII count both as white space and as token: some are Unicode
// spaces; the walk then goes at least as far back as the match can start.
std::size_t walk_back(std::string_view text, std::size_t pos, std::string_view walk) {
  for (const char part : walk) {
    if (part == 's') {
      while (pos > 0 && (is_ascii_space(static_cast<unsigned char>(text[pos - 1])) ||
                         static_cast<unsigned char>(text[pos - 1]) >= 0x80)) {
        --pos;
      }
    } else {
      while (pos > 0 && !is_ascii_space(static_cast<unsigned char>(text[pos - 1]))) --pos;
    }
  }
  return pos;
}

bool is_hex(unsigned char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

bool is_base64(unsigned char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '+' || c == '/';
}

bool is_scheme_char(unsigned char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '+' || c == '.' || c == '-';
}

char lower_ascii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool is_ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// Whether `text` at `at` holds `literal`, whose letters are lower case when
// `fold` lets them match either case.
bool holds_at(const char* at, std::string_view literal, bool fold) {
  if (!fold) return std::memcmp(at, literal.data(), literal.size()) == 0;
  for (std::size_t j = 0; j < literal.size(); ++j) {
    if (lower_ascii(at[j]) != literal[j]) return false;
  }
  return true;
}

#if defined(__x86_64__)
// Thirty-two places at a time, where the processor has AVX2; returns where
// it stopped. Setting bit 5 lowers an ASCII letter; other bytes it makes
// equal are sieved out by the full comparison.
template <class F>
__attribute__((target("avx2"))) std::size_t sieve_avx2(const char* s, std::size_t n, std::string_view literal,
                                                       bool fold, F& f) {
  const std::size_t k = literal.size();
  const __m256i first = _mm256_set1_epi8(literal[0]);
  const __m256i last = _mm256_set1_epi8(literal[k - 1]);
  const __m256i first_case = _mm256_set1_epi8(static_cast<char>(fold && is_ascii_letter(literal[0]) ? 0x20 : 0));
  const __m256i last_case = _mm256_set1_epi8(static_cast<char>(fold && is_ascii_letter(literal[k - 1]) ? 0x20 : 0));
  std::size_t i = 0;
  for (; i + k - 1 + 32 <= n; i += 32) {
    const __m256i at_first = _mm256_or_si256(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(s + i)), first_case);
    const __m256i at_last = _mm256_or_si256(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(s + i + k - 1)),
                                            last_case);
    auto mask = static_cast<std::uint32_t>(_mm256_movemask_epi8(_mm256_and_si256(_mm256_cmpeq_epi8(at_first, first),
                                                                                 _mm256_cmpeq_epi8(at_last, last))));
    while (mask != 0) {
      const auto bit = static_cast<std::size_t>(__builtin_ctz(mask));
      if (holds_at(s + i + bit, literal, fold)) f(i + bit);
      mask &= mask - 1;
    }
  }
  return i;
}

// Sixteen places at a time with SSE2, which every x86-64 processor has.
template <class F>
std::size_t sieve_sse2(const char* s, std::size_t n, std::string_view literal, bool fold, F& f) {
  const std::size_t k = literal.size();
  const auto case_bit = [&](char c) { return _mm_set1_epi8(fold && is_ascii_letter(c) ? 0x20 : 0); };
  const __m128i first = _mm_set1_epi8(literal[0]);
  const __m128i last = _mm_set1_epi8(literal[k - 1]);
  const __m128i first_case = case_bit(literal[0]);
  const __m128i last_case = case_bit(literal[k - 1]);
  std::size_t i = 0;
  for (; i + k - 1 + 16 <= n; i += 16) {
    const __m128i at_first = _mm_or_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(s + i)), first_case);
    const __m128i at_last = _mm_or_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(s + i + k - 1)), last_case);
    auto mask = static_cast<unsigned>(_mm_movemask_epi8(_mm_and_si128(_mm_cmpeq_epi8(at_first, first),
                                                                      _mm_cmpeq_epi8(at_last, last))));
    while (mask != 0) {
      const auto bit = static_cast<std::size_t>(__builtin_ctz(mask));
      if (holds_at(s + i + bit, literal, fold)) f(i + bit);
      mask &= mask - 1;
    }
  }
  return i;
}

__attribute__((target("avx2"))) __m256i nibble_table(const std::uint8_t* at) {
  return _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(at)));
}

__attribute__((target("avx2"))) __m256i word_groups(__m256i bytes, __m256i low, __m256i high) {
  const __m256i low_half = _mm256_set1_epi8(15);
  const __m256i lows = _mm256_and_si256(bytes, low_half);
  const __m256i highs = _mm256_and_si256(_mm256_srli_epi16(bytes, 4), low_half);
  return _mm256_and_si256(_mm256_shuffle_epi8(low, lows), _mm256_shuffle_epi8(high, highs));
}

// Places `from`..`to` where a word may start, thirty-two at a time: the
// byte there and the next two each looked up by its two halves in
// `nibbles`. Returns where it stopped.
template <class F>
__attribute__((target("avx2"))) std::size_t sieve_words_avx2(const unsigned char* s, std::size_t from, std::size_t to,
                                                             std::size_t n, const std::uint8_t* nibbles, F& f) {
  const __m256i low_first = nibble_table(nibbles);
  const __m256i high_first = nibble_table(nibbles + 16);
  const __m256i low_second = nibble_table(nibbles + 32);
  const __m256i high_second = nibble_table(nibbles + 48);
  const __m256i low_third = nibble_table(nibbles + 64);
  const __m256i high_third = nibble_table(nibbles + 80);
  std::size_t i = from;
  for (; i + 32 <= to && i + 34 <= n; i += 32) {
    const __m256i first = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s + i));
    const __m256i second = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s + i + 1));
    const __m256i third = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s + i + 2));
    const __m256i both = _mm256_and_si256(_mm256_and_si256(word_groups(first, low_first, high_first),
                                                           word_groups(second, low_second, high_second)),
                                          word_groups(third, low_third, high_third));
    auto mask = ~static_cast<std::uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(both, _mm256_setzero_si256())));
    while (mask != 0) {
      f(i + static_cast<std::size_t>(__builtin_ctz(mask)));
      mask &= mask - 1;
    }
  }
  return i;
}

// Asked during static initialisation, which may come before the runtime's
// own detection has run.
const bool k_has_avx2 = [] {
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx2") != 0;
}();
#endif

// Calls `f` with each place `literal` starts in `text`, in order; with
// `fold`, ASCII letters match in either case. Many places at a time are
// sieved on the literal's first and last bytes.
template <class F>
void for_each_occurrence(std::string_view text, std::string_view literal, bool fold, F&& f) {
  const std::size_t n = text.size();
  const std::size_t k = literal.size();
  if (k == 0 || n < k) return;
  const char* const s = text.data();
  std::size_t i = 0;
  if (k == 1 && !fold) {
    while (i < n) {
      const void* found = std::memchr(s + i, literal[0], n - i);
      if (found == nullptr) return;
      i = static_cast<std::size_t>(static_cast<const char*>(found) - s);
      f(i);
      ++i;
    }
    return;
  }
#if defined(__x86_64__)
  i = k_has_avx2 ? sieve_avx2(s, n, literal, fold, f) : sieve_sse2(s, n, literal, fold, f);
#endif
  for (; i + k <= n; ++i) {
    if (holds_at(s + i, literal, fold)) f(i);
  }
}

bool is_ascii(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

bool is_name_char(char c) { return is_ascii_letter(c) || (c >= '0' && c <= '9') || c == '_' || c == '-'; }

}  // namespace

namespace {

// Where the group opening at `open` closes; npos when it does not.
std::size_t group_close(std::string_view pattern, std::size_t open) {
  int depth = 0;
  for (std::size_t i = open; i < pattern.size(); ++i) {
    const char c = pattern[i];
    if (c == '\\') {
      ++i;
    } else if (c == '[') {
      i = class_end(pattern, i);
    } else if (c == '(') {
      ++depth;
    } else if (c == ')' && --depth == 0) {
      return i;
    }
  }
  return std::string_view::npos;
}

}  // namespace

// Where `pattern` goes on after `literal`, which it begins with, with white
// space and then a word, one of a group of words or one of a class of
// characters, none of them left out or repeated: those words.
std::vector<std::string> words_after_space(std::string_view pattern, std::string_view literal) {
  std::string_view before = pattern;
  const bool fold = before.starts_with("(?i)");
  if (fold) before.remove_prefix(4);
  std::size_t at = 0;
  while (before.substr(at).starts_with("(") && !before.substr(at).starts_with("(?")) ++at;
  if (literal.empty() || before.size() < at + literal.size() ||
      !std::equal(literal.begin(), literal.end(), before.begin() + static_cast<std::ptrdiff_t>(at),
                  [](char a, char b) { return lower_ascii(a) == lower_ascii(b); })) {
    return {};
  }
  at += literal.size();
  if (!before.substr(at).starts_with(R"(\s+)") && !before.substr(at).starts_with(R"(\s*)")) return {};
  at += 3;
  const auto quantified = [&](std::size_t i) {
    return i < before.size() && (before[i] == '?' || before[i] == '*' || before[i] == '+' || before[i] == '{');
  };
  // The groups the word is in are there once; a group closing before it
  // that is not leaves a quantifier, which is no word.
  while (at < before.size() && (before[at] == ')' || (before[at] == '(' && !before.substr(at).starts_with("(?")))) {
    if (before[at] == '(') {
      const std::size_t close = group_close(before, at);
      if (close == std::string_view::npos || quantified(close + 1)) return {};
    }
    ++at;
  }
  const auto plain = [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
  };
  const auto lowered = [&](std::string word) {
    if (fold) std::transform(word.begin(), word.end(), word.begin(), lower_ascii);
    return word;
  };
  std::vector<std::string> next;
  const std::string_view rest = before.substr(at);
  if (rest.starts_with("(?:")) {
    const std::size_t close = group_close(rest, 0);
    if (close == std::string_view::npos || quantified(at + close + 1)) return {};
    std::string_view list = rest.substr(3, close - 3);
    while (true) {
      const std::size_t bar = std::min(list.find('|'), list.size());
      const std::string_view word = list.substr(0, bar);
      if (word.empty() || !std::all_of(word.begin(), word.end(), plain)) return {};
      next.push_back(lowered(std::string(word)));
      if (bar == list.size()) break;
      list.remove_prefix(bar + 1);
    }
  } else if (rest.starts_with("[") && !rest.starts_with("[^")) {
    const std::size_t close = rest.find(']');
    if (close == std::string_view::npos || close == 1 || quantified(at + close + 1)) return {};
    for (const char c : rest.substr(1, close - 1)) {
      if (c == '\\' || c == '-' || c == '[' || static_cast<unsigned char>(c) >= 0x80) return {};
      next.push_back(lowered(std::string(1, c)));
    }
  } else {
    std::size_t end = 0;
    while (end < rest.size() && plain(rest[end])) ++end;
    if (quantified(at + end) && end > 0) --end;
    if (end == 0) return {};
    next.push_back(lowered(std::string(rest.substr(0, end))));
  }
  return next;
}

namespace {

// Sets `after_literal` where the rule's pattern goes on after its literal
// with white space ("\\s+") or one of a class of letters and digits.
void bytes_after_literal(std::string_view before, Rule& rule) {
  while (before.starts_with("(") && !before.starts_with("(?")) before.remove_prefix(before.starts_with("()") ? 2 : 1);
  if (!before.starts_with(rule.literal)) return;
  std::string_view rest = before.substr(rule.literal.size());
  if (rest.starts_with(R"(\s+)")) {
    for (const char c : std::string_view("\t\n\v\f\r ")) rule.after_literal[static_cast<unsigned char>(c)] = true;
    // Bytes of the characters beyond ASCII that are white space.
    for (std::size_t b = 0x80; b < 0x100; ++b) rule.after_literal[b] = true;
    rule.check_after = true;
    return;
  }
  if (!rest.starts_with("[") || rest.starts_with("[^")) return;
  const std::size_t close = rest.find(']');
  if (close == std::string_view::npos || close + 1 == rest.size() || rest[close + 1] == '*' || rest[close + 1] == '?' ||
      rest.substr(close + 1).starts_with("{0")) {
    return;
  }
  std::array<bool, 256> bytes{};
  const std::string_view set = rest.substr(1, close - 1);
  const auto plain = [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
  };
  for (std::size_t i = 0; i < set.size(); ++i) {
    if (!plain(set[i])) return;
    if (i + 2 < set.size() && set[i + 1] == '-' && plain(set[i + 2])) {
      for (int c = set[i]; c <= set[i + 2]; ++c) bytes[static_cast<unsigned char>(c)] = true;
      i += 2;
    } else {
      bytes[static_cast<unsigned char>(set[i])] = true;
    }
  }
  rule.after_literal = bytes;
  rule.check_after = true;
}

bool is_plain_word(std::string_view word) {
  return !word.empty() && std::all_of(word.begin(), word.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-';
  });
}

// Sets `split_at_token` and what goes with it for a context `before` of the
// forms "(X)(" and "(X)((?:A\s+)?", where X ends with white space and A is
// "\d+" or "(?:\d+|word|…)"; anything else keeps it false.
void split_at_token(std::string_view before, Rule& rule) {
  const bool folded = before.starts_with("(?i)");
  for (const std::string_view opening : {"(?i)(", "(?m)^("}) {
    if (before.starts_with(opening)) before.remove_prefix(opening.size() - 1);
  }
  if (!before.starts_with("(") || before.starts_with("(?")) return;
  bool any_space = false;
  if (before.ends_with(")(")) {
    before.remove_suffix(2);
  } else if (const std::size_t cut = before.rfind(")((?:"); cut != std::string_view::npos && !folded) {
    std::string_view optional = before.substr(cut + 5);
    before = before.substr(0, cut);
    if (optional.ends_with(R"(\s+)?)")) {
      any_space = true;
      optional.remove_suffix(5);
    } else if (optional.ends_with(R"([ \t]+)?)")) {
      optional.remove_suffix(8);
    } else {
      return;
    }
    if (optional.starts_with("(?:") && optional.ends_with(")")) optional = optional.substr(3, optional.size() - 4);
    while (!optional.empty()) {
      const std::size_t bar = std::min(optional.find('|'), optional.size());
      const std::string_view choice = optional.substr(0, bar);
      if (choice == R"(\d+)") {
        rule.optional_digits = true;
      } else if (is_plain_word(choice)) {
        rule.optional_words.emplace_back(choice);
      } else {
        return;
      }
      optional.remove_prefix(std::min(bar + 1, optional.size()));
    }
  } else {
    return;
  }
  // X must hold no other capturing group and end with white space.
  for (std::size_t i = 1; i < before.size(); ++i) {
    if (before[i] == '\\') {
      ++i;
    } else if (before[i] == '(' && (i + 1 == before.size() || before[i + 1] != '?')) {
      return;
    }
  }
  std::string_view tail = before;
  if (tail.ends_with(R"(\s+)")) {
    tail.remove_suffix(3);
  } else if (tail.ends_with(R"([ \t]+)")) {
    tail.remove_suffix(6);
  } else {
    return;
  }
  rule.split_at_token = true;
  // "…\s+word\s+": X ends with that word after white space; the word
  // before the token must then be that word for X to end at the token.
  if (!any_space) return;
  const std::size_t word = tail.find_last_not_of("abcdefghijklmnopqrstuvwxyz0123456789-");
  if (word == std::string_view::npos || word + 1 == tail.size()) return;
  std::string_view sep = tail.substr(0, word + 1);
  // "…\s+(?:…\s+)?word": white space comes before the word either way.
  if (sep.ends_with(R"(\s+)?)")) {
    const std::size_t open = sep.rfind("(?:");
    if (open == std::string_view::npos ||
        sep.substr(open + 3, sep.size() - 2 - (open + 3)).find_first_of("()") != std::string_view::npos) {
      return;
    }
    sep = sep.substr(0, open);
  }
  if (sep == "(" || sep.ends_with(R"(\s+)") || sep.ends_with(R"(\s*)") || sep.ends_with(R"([ \t]+)")) {
    rule.last_literal = tail.substr(word + 1);
  }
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
    // On ASCII text the rule reads as its twin over single bytes, whose
    // smaller program finds the groups in far fewer steps.
    auto byte_options = options;
    byte_options.set_encoding(re2::RE2::Options::EncodingLatin1);
    rule.ascii_regex = std::make_unique<re2::RE2>(rule_pattern(source, k_byte_space_chars), byte_options);
    if (!rule.ascii_regex->ok() ||
        rule.ascii_regex->NumberOfCapturingGroups() != rule.regex->NumberOfCapturingGroups()) {
      die("static redaction pattern must compile");
    }
    rule.word_start = source.word_start;
    rule.word_end = source.word_end;
    rule.has_after_group = rule.regex->NumberOfCapturingGroups() == 3;
    // A value token that follows white space begins after the match's last
    // white space: the context before it is all that needs reading.
    const auto ends_with_space = [&](std::string_view part) {
      return part.ends_with(R"(\s+)") || part.ends_with(R"([ \t]+)");
    };
    std::string_view before = source.before;
    if (before.ends_with("(")) before.remove_suffix(1);
    if (before.ends_with(")?")) before.remove_suffix(2);
    if (before.ends_with(")")) before.remove_suffix(1);
    if (source.value_token && source.after == ")" && ends_with_space(before)) {
      const RuleSource context{.name = source.name, .before = source.before, .value_token = false};
      std::string context_pattern = rule_pattern(context, k_byte_space_chars);
      context_pattern += source.after;
      rule.ascii_context = std::make_unique<re2::RE2>(context_pattern, byte_options);
      if (!rule.ascii_context->ok() || rule.ascii_context->NumberOfCapturingGroups() != 2) {
        die("static redaction pattern must compile");
      }
      split_at_token(source.before, rule);
    }
    if (!source.value_token) {
      std::string_view whole = source.before;
      for (const std::string_view opening : {"(?i)(", "(?m)^("}) {
        if (whole.starts_with(opening)) whole.remove_prefix(opening.size() - 1);
      }
      if (whole.starts_with("(") && !whole.starts_with("(?")) {
        // "(X")([^"]+)": group 2 holds no quote. A JSON name's rule holds
        // three quotes in group 1: around the name and before the value.
        if (whole.ends_with(R"re(")([^"]+))re")) rule.quote_cut = -1;
        // "(X\s+)([^…\s…]+)": group 2 holds no white space.
        const std::size_t open = whole.rfind(R"re(\s+)([^)re");
        if (open != std::string_view::npos && whole.ends_with("]+)") &&
            whole.find(R"re(\s)re", open + 7) < whole.size() - 3 &&
            whole.substr(open + 7, whole.size() - 3 - (open + 7)).find_first_of("()") == std::string_view::npos &&
            whole.substr(1, open).find('(') == std::string_view::npos) {
          rule.cut_at_last_space = true;
        }
        if (source.finder == Finder::json_key && whole.starts_with(R"re(("[a-z0-9_]*)re") &&
            whole.find(R"re()[a-z0-9_]*"\s*:\s*")()re") != std::string_view::npos) {
          rule.quote_cut = 3;
        }
      }
    }
    rule.finder = static_cast<std::uint8_t>(source.finder);
    rule.walk = source.walk;
    if (source.finder == Finder::keyword) {
      rule.prefix = leading_literal(pattern);
      if (rule.prefix.empty()) die("a keyword rule's pattern must begin with a literal");
    }
    // The words the finder looks for: "(?i)a|b" gives each word, in lower
    // case, matched in either case.
    std::vector<Word> rule_words;
    if (source.finder == Finder::prefix) {
      rule.literal = leading_literal(pattern);
      if (rule.literal.empty()) die("a prefix rule's pattern must begin with a literal");
      rule_words.push_back({rule.literal, false});
      bytes_after_literal(source.before, rule);
      rule.next_words = words_after_space(written_pattern(source), rule.literal);
    } else if (source.finder == Finder::folded_prefix || source.finder == Finder::json_key) {
      rule.literal = source.literal.substr(4);
      if (source.finder == Finder::folded_prefix) {
        rule.next_words = words_after_space(written_pattern(source), rule.literal);
        rule.next_fold = true;
      }
      std::string_view list = rule.literal;
      while (!list.empty()) {
        const std::size_t bar = std::min(list.find('|'), list.size());
        rule_words.push_back({std::string(list.substr(0, bar)), true});
        list.remove_prefix(std::min(bar + 1, list.size()));
      }
    } else if (source.finder != Finder::scan) {
      rule.literal = source.literal;
      if (!rule.literal.empty()) rule_words.push_back({rule.literal, false});
    }
    for (auto& word : rule_words) {
      const auto known = std::find_if(words.begin(), words.end(),
                                      [&](const Word& w) { return w.text == word.text && w.fold == word.fold; });
      rule.words.push_back(static_cast<std::uint8_t>(known - words.begin()));
      if (known == words.end()) words.push_back(std::move(word));
    }
    rules.push_back(std::move(rule));
  }
  if (words.size() > 64) die("the finders' words must fit one mask");
  for (std::size_t w = 0; w < words.size(); ++w) {
    const Word& word = words[w];
    const std::uint64_t bit = std::uint64_t{1} << w;
    const auto each_case = [&](char c, auto&& f) {
      f(static_cast<unsigned char>(c));
      if (word.fold && is_ascii_letter(c)) f(static_cast<unsigned char>(c ^ 0x20));
    };
    each_case(word.text[0], [&](unsigned char b) { first_byte[b] |= bit; });
    if (word.text.size() == 1) {
      one_byte_words |= bit;
      for (auto& mask : second_byte) mask |= bit;
    } else {
      each_case(word.text[1], [&](unsigned char b) { second_byte[b] |= bit; });
    }
    for (const char c : word.text) each_case(c, [&](unsigned char b) { word_bytes[b] = true; });
    longest_word = std::max(longest_word, word.text.size());
  }
  for (const Word& word : words) {
    // Grouped by the three low bits of the first byte: a group's first
    // bytes then differ little in their low halves, so few other bytes
    // pass the group's tables.
    const auto bit = static_cast<std::uint8_t>(1u << (static_cast<unsigned char>(word.text[0]) & 7));
    const auto set = [&](std::size_t table, unsigned char b) {
      nibbles[table * 32 + (b & 15)] |= bit;
      nibbles[table * 32 + 16 + (b >> 4)] |= bit;
    };
    const auto each_case = [&](char c, std::size_t table) {
      set(table, static_cast<unsigned char>(c));
      if (word.fold && is_ascii_letter(c)) set(table, static_cast<unsigned char>(c ^ 0x20));
    };
    for (std::size_t at = 0; at < 3; ++at) {
      if (at < word.text.size()) {
        each_case(word.text[at], at);
      } else {
        for (std::size_t i = 0; i < 32; ++i) nibbles[at * 32 + i] |= bit;
      }
    }
  }
  if (!any_rule->Compile()) die("static redaction pattern must compile");
  pem = std::make_unique<re2::RE2>(k_pem_pattern, options);
  if (!pem->ok()) die("PEM regex must compile");
  word_char = std::make_unique<re2::RE2>(R"([\p{L}\p{M}\p{Nd}\p{Nl}\p{Pc}\x{200C}\x{200D}])", options);
  if (!word_char->ok()) die("static redaction pattern must compile");
  for (std::size_t c = 0; c < ascii_word.size(); ++c) {
    ascii_word[c] = re2::RE2::FullMatch(std::string(1, static_cast<char>(c)), *word_char);
  }
}

bool RuleTable::is_word_char_at(std::string_view text, std::size_t pos) const {
  const auto c = static_cast<unsigned char>(text[pos]);
  if (c < 0x80) return ascii_word[c];
  return re2::RE2::FullMatch(text.substr(pos, char_length_at(text, pos)), *word_char);
}


// Whether case folding can match an ASCII letter with a character of
// `text`: KELVIN SIGN and LATIN SMALL LETTER LONG S fold with "k" and "s".
bool folds_beyond_ascii(std::string_view text) {
  bool found = false;
  for_each_occurrence(text, "\xC5\xBF", false, [&](std::size_t) { found = true; });
  if (!found) for_each_occurrence(text, "\xE2\x84\xAA", false, [&](std::size_t) { found = true; });
  return found;
}

namespace {

// Whether the word after the white space after the rule's literal at `at`
// can be one of `next_words`. A byte beyond ASCII may begin a Unicode space,
// so RE2 is left to decide there.
bool next_word_may_match(const Rule& rule, std::string_view text, std::size_t at) {
  if (rule.next_words.empty()) return true;
  std::size_t p = at + rule.literal.size();
  while (p < text.size() && is_ascii_space(static_cast<unsigned char>(text[p]))) ++p;
  if (p < text.size() && static_cast<unsigned char>(text[p]) >= 0x80) return true;
  return std::any_of(rule.next_words.begin(), rule.next_words.end(), [&](const std::string& word) {
    return word.size() <= text.size() - p && holds_at(text.data() + p, word, rule.next_fold);
  });
}

// The finders, over `each_word(f)`, which calls `f` with each place one of
// the rule's words starts, word by word, each word's places in order.
template <class EachWord>
bool collect_starts(const Rule& rule, std::string_view text, bool ascii_folds, EachWord&& each_word,
                    std::vector<std::size_t>& starts) {
  starts.clear();
  switch (static_cast<Finder>(rule.finder)) {
    case Finder::scan: return false;
    case Finder::prefix:
      each_word([&](std::size_t at) {
        const std::size_t after = at + rule.literal.size();
        if ((!rule.check_after || (after < text.size() && rule.after_literal[static_cast<unsigned char>(text[after])])) &&
            next_word_may_match(rule, text, at)) {
          starts.push_back(at);
        }
      });
      return true;
    case Finder::folded_prefix:
      if (!ascii_folds) return false;
      each_word([&](std::size_t at) {
        if (next_word_may_match(rule, text, at)) starts.push_back(at);
      });
      break;
    case Finder::json_key:
      // The name runs from the quote to the word without a break.
      if (!ascii_folds) return false;
      each_word([&](std::size_t at) {
        std::size_t from = at;
        while (from > 0 && is_name_char(text[from - 1])) --from;
        if (from > 0 && text[from - 1] == '"') starts.push_back(from - 1);
      });
      break;
    case Finder::before:
      // The character before the literal may be several bytes long.
      each_word([&](std::size_t at) { starts.push_back(at == 0 ? 0 : char_start_before(text, at)); });
      break;
    case Finder::scheme:
      // A scheme is a letter, then scheme characters up to the literal: from
      // any letter of the run a match goes on the same way, so the first
      // letter stands for all of them.
      each_word([&](std::size_t at) {
        std::size_t from = at;
        while (from > 0 && is_scheme_char(static_cast<unsigned char>(text[from - 1]))) --from;
        while (from < at && !is_ascii_letter(text[from])) ++from;
        if (from < at) starts.push_back(from);
      });
      break;
    case Finder::keyword:
      each_word([&](std::size_t at) {
        const std::size_t from = walk_back(text, at, rule.walk);
        for_each_occurrence(text.substr(from, at - from), rule.prefix, false,
                            [&](std::size_t found) { starts.push_back(from + found); });
      });
      break;
    case Finder::line_start:
      each_word([&](std::size_t at) {
        for (std::size_t from = walk_back(text, at, rule.walk); from <= at; ++from) {
          if (from == 0 || text[from - 1] == '\n') starts.push_back(from);
        }
      });
      break;
    case Finder::hex_run:
    case Finder::base64_run: {
      // Any run of `length` bytes holds a multiple of `length`: looking at
      // those bytes alone finds every run that long.
      const bool hex = static_cast<Finder>(rule.finder) == Finder::hex_run;
      const std::size_t length = hex ? 40 : 64;
      const auto in_run = [&](std::size_t at) {
        const auto c = static_cast<unsigned char>(text[at]);
        return hex ? is_hex(c) : is_base64(c);
      };
      std::size_t covered = 0;
      for (std::size_t at = 0; at < text.size(); at += length) {
        if (at < covered || !in_run(at)) continue;
        std::size_t first = at;
        while (first > 0 && in_run(first - 1)) --first;
        std::size_t last = at + 1;
        while (last < text.size() && in_run(last)) ++last;
        covered = last;
        if (last - first >= length) starts.push_back(first == 0 ? 0 : char_start_before(text, first));
      }
      break;
    }
  }
  std::sort(starts.begin(), starts.end());
  starts.erase(std::unique(starts.begin(), starts.end()), starts.end());
  return true;
}

}  // namespace

// Two table lookups at each place sieve out all but a few words, which are
// then compared in full.
template <class F>
void RuleTable::for_each_word(std::string_view text, std::size_t from, std::size_t to, F&& f) const {
  const std::size_t n = text.size();
  to = std::min(to, n);
  const auto* s = reinterpret_cast<const unsigned char*>(text.data());
  const auto try_at = [&](std::size_t at) {
    std::uint64_t mask = first_byte[s[at]] & (at + 1 < n ? second_byte[s[at + 1]] : one_byte_words);
    while (mask != 0) {
      const auto w = static_cast<std::size_t>(__builtin_ctzll(mask));
      mask &= mask - 1;
      const Word& word = words[w];
      if (word.text.size() <= n - at && holds_at(text.data() + at, word.text, word.fold)) f(at, w);
    }
  };
  std::size_t at = from;
#if defined(__x86_64__)
  if (k_has_avx2) at = sieve_words_avx2(s, from, to, n, nibbles.data(), try_at);
#endif
  for (; at < to; ++at) try_at(at);
}

bool RuleTable::match_starts(const Rule& rule, std::string_view text, bool ascii_folds,
                             std::vector<std::size_t>& starts) const {
  const auto each_word = [&](auto&& f) {
    for (const std::uint8_t w : rule.words) for_each_occurrence(text, words[w].text, words[w].fold, f);
  };
  return collect_starts(rule, text, ascii_folds, each_word, starts);
}

bool RuleTable::match_starts_from(const Rule& rule, std::string_view text, bool ascii_folds,
                                  const std::vector<std::vector<std::size_t>>& occurrences,
                                  std::vector<std::size_t>& starts) const {
  const auto each_word = [&](auto&& f) {
    for (const std::uint8_t w : rule.words) {
      for (const std::size_t at : occurrences[w]) f(at);
    }
  };
  return collect_starts(rule, text, ascii_folds, each_word, starts);
}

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

namespace {

// The groups of a match found without them. They are read over the match
// alone, with the byte on each side for the assertions at its ends: on so
// short a text RE2 reads them in one pass and does not run its automaton
// over the rest of the text again. ASCII text is read by the rule's
// single-byte twin, whose program is far smaller.
void read_groups(const Rule& rule, std::string_view text, re2::StringPiece whole, re2::StringPiece* groups,
                 int group_count) {
  const auto start = static_cast<std::size_t>(whole.data() - text.data());
  const std::size_t end = start + whole.size();
  const std::size_t context_begin = start == 0 ? 0 : start - 1;
  const std::size_t context_end = std::min(end + 1, text.size());
  const std::string_view context = text.substr(context_begin, context_end - context_begin);
  if (rule.quote_cut != 0) {
    const std::string_view match = text.substr(start, end - start);
    std::size_t cut = std::string_view::npos;
    if (rule.quote_cut < 0) {
      cut = match.rfind('"');
    } else {
      for (int seen = 0; seen < rule.quote_cut && (seen == 0 || cut != std::string_view::npos); ++seen) {
        cut = match.find('"', seen == 0 ? 0 : cut + 1);
      }
    }
    if (cut == std::string_view::npos) die("a match must hold its groups");
    cut += start;
    groups[0] = whole;
    groups[1] = re2::StringPiece(text.data() + start, cut + 1 - start);
    groups[2] = re2::StringPiece(text.data() + cut + 1, end - cut - 1);
    return;
  }
  const bool ascii = is_ascii(context);
  if (ascii && rule.cut_at_last_space) {
    std::size_t cut = end;
    while (cut > start && !is_ascii_space(static_cast<unsigned char>(text[cut - 1]))) --cut;
    groups[0] = whole;
    groups[1] = re2::StringPiece(text.data() + start, cut - start);
    groups[2] = re2::StringPiece(text.data() + cut, end - cut);
    return;
  }
  if (ascii && rule.ascii_context) {
    // Every parse ends with the same token after the last white space, so
    // the groups are those of the context before it, the token added on.
    std::size_t token = end;
    while (token > start && !is_ascii_space(static_cast<unsigned char>(text[token - 1]))) --token;
    if (rule.split_at_token) {
      // The number or word can only be the whole word before the white
      // space before the token, right after group 1's white space.
      std::size_t space = token;
      while (space > start && is_ascii_space(static_cast<unsigned char>(text[space - 1]))) --space;
      std::size_t word = space;
      while (word > start && !is_ascii_space(static_cast<unsigned char>(text[word - 1]))) --word;
      const std::string_view before_token = text.substr(word, space - word);
      const bool taken = !before_token.empty() &&
                         ((rule.optional_digits && std::all_of(before_token.begin(), before_token.end(),
                                                               [](char c) { return c >= '0' && c <= '9'; })) ||
                          std::find(rule.optional_words.begin(), rule.optional_words.end(), before_token) !=
                              rule.optional_words.end());
      std::size_t cut = std::string_view::npos;
      if (!taken) {
        cut = token;
      } else if (!rule.last_literal.empty() && word > start && before_token != rule.last_literal) {
        cut = word;
      }
      if (cut != std::string_view::npos) {
        groups[0] = whole;
        groups[1] = re2::StringPiece(text.data() + start, cut - start);
        groups[2] = re2::StringPiece(text.data() + cut, end - cut);
        return;
      }
    }
    const std::string_view head = text.substr(context_begin, token + 1 - context_begin);
    if (!rule.ascii_context->Match(head, start - context_begin, token - context_begin, re2::RE2::ANCHOR_BOTH, groups,
                                   group_count)) {
      die("a match must hold its groups");
    }
    groups[0] = whole;
    groups[2] = re2::StringPiece(groups[2].data(), static_cast<std::size_t>(text.data() + end - groups[2].data()));
    return;
  }
  const re2::RE2& regex = ascii ? *rule.ascii_regex : *rule.regex;
  if (!regex.Match(context, start - context_begin, end - context_begin, re2::RE2::ANCHOR_BOTH, groups, group_count)) {
    die("a match must hold its groups");
  }
}

}  // namespace

bool RuleTable::rewrite(const Rule& rule, std::string_view text, std::string& out, const MarkWriter& mark) const {
  return rewrite_at(rule, text, nullptr, out, mark, {});
}

// With no `starts`, the expression searches from each place on and RE2
// gives the groups as it finds each match; with them, it is tried anchored
// at each start, which finds the same matches as long as every place a
// match can start is among them, and the groups are read afterwards.
template <class F>
bool RuleTable::for_each_match(const Rule& rule, std::string_view text, const std::vector<std::size_t>* starts,
                               F&& f) const {
  std::array<re2::StringPiece, 4> groups;
  const int group_count = 1 + rule.regex->NumberOfCapturingGroups();
  const bool search = starts == nullptr;
  std::size_t pos = 0;
  std::size_t next_start = 0;
  bool any = false;
  re2::StringPiece whole;
  while (pos <= text.size()) {
    if (search) {
      if (!rule.regex->Match(text, pos, text.size(), re2::RE2::UNANCHORED, groups.data(), group_count)) break;
      whole = groups[0];
    } else {
      while (next_start < starts->size() && (*starts)[next_start] < pos) ++next_start;
      if (next_start == starts->size() || (*starts)[next_start] > text.size()) break;
      const std::size_t at = (*starts)[next_start++];
      if (!rule.regex->Match(text, at, text.size(), re2::RE2::ANCHOR_START, &whole, 1)) continue;
    }
    const auto start = static_cast<std::size_t>(whole.data() - text.data());
    const std::size_t end = start + whole.size();
    const bool boundary_ok = (!rule.word_start || start == 0 ||
                              !is_word_char_at(text, char_start_before(text, start))) &&
                             (!rule.word_end || end == text.size() || !is_word_char_at(text, end));
    if (!boundary_ok) {
      pos = start + char_length_at(text, start);
      continue;
    }
    if (!search) read_groups(rule, text, whole, groups.data(), group_count);
    any = true;
    f(start, end, groups);
    pos = end > start ? end : end + 1;
  }
  return any;
}

namespace {

// Where the pieces of a rewritten match lie in `out` from `begin` on: group
// 1 up to `mark_begin`, the mark up to `mark_end`, group 3 up to `end`.
struct Written {
  std::size_t begin = 0;
  std::size_t mark_begin = 0;
  std::size_t mark_end = 0;
  std::size_t end = 0;
};

Written write_match(const Rule& rule, std::span<const re2::StringPiece, 4> groups, std::string& out,
                    const MarkWriter& mark) {
  Written at;
  at.begin = out.size();
  out.append(groups[1].data(), groups[1].size());
  at.mark_begin = out.size();
  mark(out, rule.name, std::string_view(groups[2].data(), groups[2].size()));
  at.mark_end = out.size();
  if (rule.has_after_group) out.append(groups[3].data(), groups[3].size());
  at.end = out.size();
  return at;
}

// The span a match's rewrite changed, `new_start` being where the match's
// pieces begin in the new text. Group 1 opening the match and group 3, if
// any, closing it stay as old text: only what lies between them is new.
Edit edit_of(const Rule& rule, std::string_view text, std::size_t start, std::size_t end,
             std::span<const re2::StringPiece, 4> groups, const Written& written, std::size_t new_start) {
  Edit edit{start, end, new_start, new_start + (written.end - written.begin)};
  if (groups[1].data() == text.data() + start) {
    edit.old_begin = start + groups[1].size();
    edit.new_begin = new_start + (written.mark_begin - written.begin);
  }
  if (!rule.has_after_group) {
    edit.new_end = new_start + (written.mark_end - written.begin);
  } else if (groups[3].data() + groups[3].size() == text.data() + end) {
    edit.old_end = static_cast<std::size_t>(groups[3].data() - text.data());
    edit.new_end = new_start + (written.mark_end - written.begin);
  }
  return edit;
}

// Marks are often longer than the secrets they stand for; room for that
// spares copying the whole text again as it grows. Pages never written are
// never touched.
std::size_t room_for(std::size_t size) { return size + size / 4 + 64; }

}  // namespace

bool RuleTable::rewrite_at(const Rule& rule, std::string_view text, const std::vector<std::size_t>* starts,
                           std::string& out, const MarkWriter& mark, std::vector<Edit>* edits) const {
  bool first = true;
  std::size_t copied = 0;
  const bool any = for_each_match(rule, text, starts, [&](std::size_t start, std::size_t end, const auto& groups) {
    if (first) {
      out.clear();
      out.reserve(room_for(text.size()));
      first = false;
    }
    out.append(text.substr(copied, start - copied));
    const Written written = write_match(rule, groups, out, mark);
    if (edits != nullptr) edits->push_back(edit_of(rule, text, start, end, groups, written, written.begin));
    copied = end;
  });
  if (!any) return false;
  out.append(text.substr(copied));
  return true;
}

// The matches are found over the text as it stands, their pieces written
// aside; then the text between them moves to its new place within the same
// storage, where it holds the text already. Text that moves left moves
// first, from the front; text that moves right then, from the back: each
// move then lands only where the text has already left.
bool RuleTable::rewrite_in_place(const Rule& rule, std::string_view& text, std::string& storage,
                                 const std::vector<std::size_t>* starts, const MarkWriter& mark,
                                 std::vector<Edit>& edits, std::string& pieces) const {
  pieces.clear();
  std::ptrdiff_t shift = 0;
  struct Moved {
    std::size_t start, end, piece, length;
    std::ptrdiff_t shift_after;
  };
  std::vector<Moved> moved;
  const bool any = for_each_match(rule, text, starts, [&](std::size_t start, std::size_t end, const auto& groups) {
    const Written written = write_match(rule, groups, pieces, mark);
    const std::size_t new_start = static_cast<std::size_t>(static_cast<std::ptrdiff_t>(start) + shift);
    edits.push_back(edit_of(rule, text, start, end, groups, written, new_start));
    const std::size_t length = written.end - written.begin;
    shift += static_cast<std::ptrdiff_t>(length) - static_cast<std::ptrdiff_t>(end - start);
    moved.push_back({start, end, written.begin, length, shift});
  });
  if (!any) return false;
  const std::size_t old_size = text.size();
  const auto new_size = static_cast<std::size_t>(static_cast<std::ptrdiff_t>(old_size) + shift);
  if (text.data() != storage.data()) {
    storage.clear();
    storage.reserve(room_for(new_size));
    std::size_t copied = 0;
    for (const Moved& m : moved) {
      storage.append(text.substr(copied, m.start - copied));
      storage.append(pieces, m.piece, m.length);
      copied = m.end;
    }
    storage.append(text.substr(copied));
    text = storage;
    return true;
  }
  if (new_size > old_size) storage.resize(new_size);
  char* const d = storage.data();
  // The text after match i runs to the next match's start and moves by
  // that match's `shift_after`.
  const auto run_end = [&](std::size_t i) { return i + 1 < moved.size() ? moved[i + 1].start : old_size; };
  const auto move_run = [&](std::size_t i) {
    const std::size_t from = moved[i].end;
    const std::size_t length = run_end(i) - from;
    if (length != 0 && moved[i].shift_after != 0) {
      std::memmove(d + static_cast<std::ptrdiff_t>(from) + moved[i].shift_after, d + from, length);
    }
  };
  for (std::size_t i = 0; i < moved.size(); ++i) {
    if (moved[i].shift_after < 0) move_run(i);
  }
  for (std::size_t i = moved.size(); i-- > 0;) {
    if (moved[i].shift_after > 0) move_run(i);
  }
  std::ptrdiff_t before = 0;
  for (const Moved& m : moved) {
    std::memcpy(d + static_cast<std::ptrdiff_t>(m.start) + before, pieces.data() + m.piece, m.length);
    before = m.shift_after;
  }
  if (new_size < old_size) storage.resize(new_size);
  text = storage;
  return true;
}

void RuleTable::candidates(std::string_view text, std::vector<bool>& may_match) const {
  std::vector<int> hits;
  re2::RE2::Set::ErrorInfo error{};
  const bool known = any_rule->Match(text, &hits, &error) || error.kind == re2::RE2::Set::kNoError;
  may_match.assign(rules.size(), !known);
  for (const int hit : hits) {
    may_match[static_cast<std::size_t>(hit)] = true;
  }
}

std::string RuleTable::apply(std::string_view input, std::span<const std::string_view> leave_out,
                             const MarkWriter& mark) const {
  std::string decoded;
  const std::string_view valid = valid_text(input, decoded);
  std::string current;
  std::string_view text = valid;
  if (::memmem(valid.data(), valid.size(), "-----BEGIN ", 11) != nullptr) {
    current = mark_pem_blocks(valid, mark);
    text = current;
  }

  // One pass finds where each word starts. A rewrite moves the places
  // after each span it rewrote, drops those that ran into one, and adds
  // those that run into the new text, found around that alone. Each word's
  // places are brought up to date only when a rule asks for them.
  const std::size_t word_count = words.size();
  std::vector<std::vector<std::size_t>> places(word_count);
  for_each_word(text, 0, text.size(), [&](std::size_t at, std::size_t w) { places[w].push_back(at); });
  struct Rewritten {
    std::vector<Edit> edits;
    std::vector<std::vector<std::size_t>> found;
  };
  std::vector<Rewritten> rewrites;
  std::vector<std::size_t> up_to(word_count, 0);
  std::vector<std::size_t> moved;
  const auto bring_up_to_date = [&](std::size_t w) {
    const std::size_t k = words[w].text.size();
    for (; up_to[w] < rewrites.size(); ++up_to[w]) {
      const Rewritten& rewritten = rewrites[up_to[w]];
      const std::vector<Edit>& edits = rewritten.edits;
      moved.clear();
      std::size_t e = 0;
      std::ptrdiff_t shift = 0;
      for (const std::size_t at : places[w]) {
        while (e < edits.size() && edits[e].old_end <= at) {
          shift += static_cast<std::ptrdiff_t>(edits[e].new_end - edits[e].new_begin) -
                   static_cast<std::ptrdiff_t>(edits[e].old_end - edits[e].old_begin);
          ++e;
        }
        if (e < edits.size() && edits[e].old_begin < at + k) continue;
        moved.push_back(static_cast<std::size_t>(static_cast<std::ptrdiff_t>(at) + shift));
      }
      const std::vector<std::size_t>& found = rewritten.found[w];
      places[w].resize(moved.size() + found.size());
      std::merge(moved.begin(), moved.end(), found.begin(), found.end(), places[w].begin());
    }
  };
  std::vector<Edit> edits;
  std::string last_window;
  std::vector<std::pair<std::size_t, std::size_t>> window_words;
  // Words that run into each new span of `written`. One that starts before
  // the span holds its first byte, one that ends after it its last: spans
  // that begin and end with bytes no word holds need only be searched
  // inside, and marks repeat, so such a span is searched once per text.
  // Otherwise the search starts as far before the span as a word reaches.
  const auto find_new_words = [&](std::string_view written, Rewritten& rewritten) {
    rewritten.found.assign(word_count, {});
    bool unsorted = false;
    for (const Edit& edit : rewritten.edits) {
      const std::size_t begin = edit.new_begin;
      const std::size_t end = edit.new_end;
      const bool open_before = begin == end || word_bytes[static_cast<unsigned char>(written[begin])];
      const bool open_after = begin == end || word_bytes[static_cast<unsigned char>(written[end - 1])];
      if (!open_before && !open_after) {
        const std::string_view window = written.substr(begin, end - begin);
        if (window != last_window) {
          last_window.assign(window);
          window_words.clear();
          for_each_word(window, 0, window.size(),
                        [&](std::size_t at, std::size_t w) { window_words.emplace_back(at, w); });
        }
        for (const auto& [at, w] : window_words) rewritten.found[w].push_back(begin + at);
        continue;
      }
      const std::size_t from = open_before ? begin - std::min(begin, longest_word - 1) : begin;
      unsorted = unsorted || open_before;
      for_each_word(written, from, end, [&](std::size_t at, std::size_t w) {
        if (at < end && at + words[w].text.size() > begin) rewritten.found[w].push_back(at);
      });
    }
    if (unsorted) {
      for (auto& found : rewritten.found) {
        std::sort(found.begin(), found.end());
        found.erase(std::unique(found.begin(), found.end()), found.end());
      }
    }
  };

  std::string pieces;
  std::vector<std::size_t> starts;
  // Rewrites keep whole characters of the text; only a mark can bring in a
  // character that folds with an ASCII letter.
  int ascii_folds = -1;
  for (const Rule& rule : rules) {
    if (std::find(leave_out.begin(), leave_out.end(), rule.name) != leave_out.end()) continue;
    const auto finder = static_cast<Finder>(rule.finder);
    const bool folded = finder == Finder::folded_prefix || finder == Finder::json_key;
    if (ascii_folds < 0 && folded) ascii_folds = folds_beyond_ascii(text) ? 0 : 1;
    bool found = false;
    edits.clear();
    if (rule.words.empty() || (folded && ascii_folds == 0)) {
      // Without words, or with words the search above cannot find in all
      // their forms, the rule looks for itself.
      found = match_starts(rule, text, ascii_folds == 1, starts)
                  ? !starts.empty() && rewrite_in_place(rule, text, current, &starts, mark, edits, pieces)
                  : rewrite_in_place(rule, text, current, nullptr, mark, edits, pieces);
    } else {
      bool present = false;
      for (const std::uint8_t w : rule.words) {
        bring_up_to_date(w);
        present = present || !places[w].empty();
      }
      if (!present) continue;
      found = match_starts_from(rule, text, ascii_folds == 1, places, starts)
                  ? !starts.empty() && rewrite_in_place(rule, text, current, &starts, mark, edits, pieces)
                  : rewrite_in_place(rule, text, current, nullptr, mark, edits, pieces);
    }
    if (!found) continue;
    if (ascii_folds == 1) {
      for (const Edit& edit : edits) {
        if (folds_beyond_ascii(text.substr(edit.new_begin, edit.new_end - edit.new_begin))) {
          ascii_folds = 0;
          break;
        }
      }
    }
    Rewritten& rewritten = rewrites.emplace_back();
    rewritten.edits.swap(edits);
    find_new_words(text, rewritten);
  }
  if (text.data() == current.data()) return current;
  return std::string(text);
}

const std::shared_ptr<const RuleTable>& shared_rule_table() {
  static const std::shared_ptr<const RuleTable> table = std::make_shared<const RuleTable>();
  return table;
}

}  // namespace velmora::redaction
