/*
 * Recognizes links of the program's own scheme among command line arguments and brings them into
 * one normal form. parse_deep_link() has parse_non_special() split the text into a Url whose parts
 * are already percent-encoded, then serialize() and pathname() join those parts again.
 * deep_links_in() and sole_deep_link() apply it to an argument list. is_absolute_url() only
 * answers yes or no; it sends non-special schemes through the same parser and checks the host of
 * special ones itself.
 */
#include "velmora/shell/deep_link.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <string>

#include "percent_decode.hpp"
#include "velmora/core/utf8.hpp"

namespace velmora::shell {

namespace {

// The URL Standard's percent-encode sets for the parts a non-special URL has.
enum class EncodeSet { c0, fragment, query, path, userinfo };

// The sets nest: userinfo includes path and path includes query, while fragment stands alone. "%"
// is in none of them, so an escape already in the input is not encoded twice. Bytes above 0x7e are
// in every set, so non-ASCII text is encoded byte by byte.
bool in_set(unsigned char c, EncodeSet set) {
  if (c < 0x20 || c > 0x7e) return true;
  switch (set) {
    case EncodeSet::c0: return false;
    case EncodeSet::fragment: return c == ' ' || c == '"' || c == '<' || c == '>' || c == '`';
    case EncodeSet::query: return c == ' ' || c == '"' || c == '#' || c == '<' || c == '>';
    case EncodeSet::path:
      return in_set(c, EncodeSet::query) || c == '?' || c == '^' || c == '`' || c == '{' || c == '}';
    case EncodeSet::userinfo:
      // The range "[" to "^" covers the four characters "[", "\", "]" and "^".
      return in_set(c, EncodeSet::path) || c == '/' || c == ':' || c == ';' || c == '=' || c == '@' ||
             (c >= '[' && c <= '^') || c == '|';
  }
  return true;
}

void append_encoded(std::string& out, unsigned char c, EncodeSet set) {
  static constexpr char hex[] = "0123456789ABCDEF";
  if (in_set(c, set)) {
    out += '%';
    out += hex[c >> 4];
    out += hex[c & 15];
  } else {
    out += static_cast<char>(c);
  }
}

bool ascii_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool ascii_digit(char c) { return c >= '0' && c <= '9'; }
char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool forbidden_host_code_point(char c) {
  switch (c) {
    case '\0':
    case '\t':
    case '\n':
    case '\r':
    case ' ':
    case '#':
    case '/':
    case ':':
    case '<':
    case '>':
    case '?':
    case '@':
    case '[':
    case '\\':
    case ']':
    case '^':
    case '|': return true;
    default: return false;
  }
}

// IPv4 part of an IPv6 address ("::ffff:1.2.3.4"), per the URL Standard.
bool parse_ipv6_ipv4_tail(std::string_view in, std::size_t& p, std::array<std::uint16_t, 8>& addr, int& piece) {
  // Four numbers fill two pieces, so the tail must start at piece 6 or earlier.
  if (piece > 6) return false;
  int numbers_seen = 0;
  while (p < in.size()) {
    // -1 means no digit read yet. A value of 0 followed by another digit is a leading zero, as in
    // "01", and is refused.
    int value = -1;
    if (numbers_seen > 0) {
      // Every number after the first needs a dot before it; anything left after the fourth number
      // is an error.
      if (in[p] == '.' && numbers_seen < 4) {
        ++p;
      } else {
        return false;
      }
    }
    if (p >= in.size() || !ascii_digit(in[p])) return false;
    while (p < in.size() && ascii_digit(in[p])) {
      const int n = in[p] - '0';
      if (value == -1) {
        value = n;
      } else if (value == 0) {
        return false;
      } else {
        value = value * 10 + n;
      }
      // Checked after each digit, so a long run of digits cannot overflow `value`.
      if (value > 255) return false;
      ++p;
    }
    // Two numbers share a piece: for "1.2" it holds 1 after the first and 1 * 0x100 + 2 = 0x0102
    // after the second.
    addr[static_cast<std::size_t>(piece)] = static_cast<std::uint16_t>(addr[static_cast<std::size_t>(piece)] * 0x100 +
                                                                       value);
    ++numbers_seen;
    if (numbers_seen == 2 || numbers_seen == 4) ++piece;
  }
  return numbers_seen == 4;
}

std::optional<std::array<std::uint16_t, 8>> parse_ipv6(std::string_view in) {
  std::array<std::uint16_t, 8> addr{};
  int piece = 0;
  // The piece index just after the "::", or -1 while none has been seen; a second "::" is refused.
  int compress = -1;
  std::size_t p = 0;
  if (p < in.size() && in[p] == ':') {
    // An address may start with "::" but not with a single colon.
    if (in.size() < 2 || in[1] != ':') return std::nullopt;
    p += 2;
    compress = ++piece;
  }
  while (p < in.size()) {
    if (piece == 8) return std::nullopt;
    // The colon that ends a piece is consumed below, so a colon found here is the second one of
    // "::".
    if (in[p] == ':') {
      if (compress != -1) return std::nullopt;
      ++p;
      compress = ++piece;
      continue;
    }
    int value = 0;
    int length = 0;
    while (length < 4 && p < in.size() && detail::hex_digit(in[p]) >= 0) {
      value = value * 0x10 + detail::hex_digit(in[p]);
      ++p;
      ++length;
    }
    if (p < in.size() && in[p] == '.') {
      if (length == 0) return std::nullopt;
      // The digits were read as hexadecimal but belong to a decimal IPv4 number, so the position
      // goes back to their start.
      p -= static_cast<std::size_t>(length);
      if (!parse_ipv6_ipv4_tail(in, p, addr, piece)) return std::nullopt;
      break;
    }
    if (p < in.size() && in[p] == ':') {
      ++p;
      // A single colon at the very end is refused; in "1::" another colon still follows and the
      // loop takes it.
      if (p >= in.size()) return std::nullopt;
    } else if (p < in.size()) {
      return std::nullopt;
    }
    addr[static_cast<std::size_t>(piece)] = static_cast<std::uint16_t>(value);
    ++piece;
  }
  // Moves the pieces written after "::" to the end of the address. "1::2" is read as pieces 1, 0,
  // 2 with compress = 2 and piece = 3; one swap exchanges pieces 2 and 7, which leaves 1, six
  // zeros and 2.
  if (compress != -1) {
    int swaps = piece - compress;
    piece = 7;
    while (piece != 0 && swaps > 0) {
      std::swap(addr[static_cast<std::size_t>(piece)], addr[static_cast<std::size_t>(compress + swaps - 1)]);
      --piece;
      --swaps;
    }
  } else if (piece != 8) {
    return std::nullopt;
  }
  return addr;
}

std::string serialize_ipv6(const std::array<std::uint16_t, 8>& addr) {
  // The first longest run of two or more zero pieces is compressed.
  int best = -1, best_len = 1;
  // best_len starts at 1, so a lone zero piece is written out. The strict comparison keeps the
  // first of equal runs: 1:0:0:2:0:0:3:4 becomes 1::2:0:0:3:4.
  for (int i = 0; i < 8;) {
    int j = i;
    while (j < 8 && addr[static_cast<std::size_t>(j)] == 0) ++j;
    if (j - i > best_len) {
      best = i;
      best_len = j - i;
    }
    i = j == i ? i + 1 : j;
  }
  static constexpr char hex[] = "0123456789abcdef";
  std::string out = "[";
  bool ignore0 = false;
  for (int i = 0; i < 8; ++i) {
    if (ignore0 && addr[static_cast<std::size_t>(i)] == 0) continue;
    ignore0 = false;
    if (i == best) {
      // Every piece but the last writes the colon after itself, so a run in the middle adds just
      // one more; a run at the start has to write both.
      out += i == 0 ? "::" : ":";
      ignore0 = true;
      continue;
    }
    const auto v = addr[static_cast<std::size_t>(i)];
    std::string piece;
    for (int shift = 12; shift >= 0; shift -= 4) {
      const char d = hex[(v >> shift) & 15];
      // Leading zeros are dropped, but the last digit is always written, so a zero piece gives
      // "0".
      if (piece.empty() && d == '0' && shift != 0) continue;
      piece += d;
    }
    out += piece;
    if (i != 7) out += ':';
  }
  return out + "]";
}

std::optional<std::string> parse_opaque_host(std::string_view in) {
  if (!in.empty() && in.front() == '[') {
    // A lone "[" fails this test, so the length minus 2 below cannot wrap.
    if (in.back() != ']') return std::nullopt;
    auto addr = parse_ipv6(in.substr(1, in.size() - 2));
    if (!addr) return std::nullopt;
    return serialize_ipv6(*addr);
  }
  std::string out;
  for (char c : in) {
    if (forbidden_host_code_point(c)) return std::nullopt;
    append_encoded(out, static_cast<unsigned char>(c), EncodeSet::c0);
  }
  return out;
}

bool is_single_dot(std::string_view s) { return s == "." || s == "%2e" || s == "%2E"; }

// Each dot may be written plainly or as a three-character escape, so only the lengths 2, 4 and 6
// are possible.
bool is_double_dot(std::string_view s) {
  if (s.size() == 2) return s == "..";
  auto dot = [](std::string_view t) { return t == "." || t == "%2e" || t == "%2E"; };
  if (s.size() == 4)
    return (dot(s.substr(0, 1)) && dot(s.substr(1, 3))) || (dot(s.substr(0, 3)) && dot(s.substr(3, 1)));
  if (s.size() == 6) return dot(s.substr(0, 3)) && dot(s.substr(3, 3));
  return false;
}

struct Url {
  std::string scheme;
  std::string username;
  std::string password;
  std::optional<std::string> host;
  std::optional<std::uint32_t> port;
  bool opaque_path = false;
  std::string opaque;
  std::vector<std::string> path;
  std::optional<std::string> query;
  std::optional<std::string> fragment;
};

std::optional<Url> parse_non_special(std::string_view raw, std::string_view wanted_scheme) {
  // Leading and trailing C0 controls and spaces go; tabs and newlines anywhere.
  std::size_t b = 0, e = raw.size();
  while (b < e && static_cast<unsigned char>(raw[b]) <= 0x20) ++b;
  while (e > b && static_cast<unsigned char>(raw[e - 1]) <= 0x20) --e;
  std::string text;
  // Invalid UTF-8 becomes U+FFFD, as decoding the argument to text would do.
  for (char c : core::decode_utf8_lossy(raw.substr(b, e - b))) {
    if (c != '\t' && c != '\n' && c != '\r') text += c;
  }
  // The views below point into `text`, which must stay unchanged until the parts are copied into
  // `url`.
  const std::string_view in = text;

  Url url;
  std::size_t p = 0;
  if (in.empty() || !ascii_alpha(in[0])) return std::nullopt;
  while (p < in.size() && (ascii_alpha(in[p]) || ascii_digit(in[p]) || in[p] == '+' || in[p] == '-' || in[p] == '.')) {
    url.scheme += ascii_lower(in[p]);
    ++p;
  }
  if (p >= in.size() || in[p] != ':') return std::nullopt;
  // The scheme was lowered while it was read, so `wanted_scheme` must be lower case.
  if (url.scheme != wanted_scheme) return std::nullopt;
  ++p;

  const auto rest = in.substr(p);
  std::string_view after_host;
  if (rest.starts_with("//")) {
    // Authority: up to the first '/', '?' or '#'.
    std::size_t end = 2;
    while (end < rest.size() && rest[end] != '/' && rest[end] != '?' && rest[end] != '#') ++end;
    std::string_view authority = rest.substr(2, end - 2);
    after_host = rest.substr(end);
    // The last "@" ends the user information; earlier ones belong to it and are encoded as %40.
    const auto at = authority.rfind('@');
    if (at != std::string_view::npos) {
      const auto userinfo = authority.substr(0, at);
      authority = authority.substr(at + 1);
      bool password_seen = false;
      for (char c : userinfo) {
        // Only the first colon separates name and password; later ones are encoded into the
        // password.
        if (c == ':' && !password_seen) {
          password_seen = true;
          continue;
        }
        append_encoded(password_seen ? url.password : url.username, static_cast<unsigned char>(c), EncodeSet::userinfo);
      }
      if (authority.empty()) return std::nullopt;
    }
    // Host, then an optional port; a ':' inside brackets belongs to the host.
    std::size_t colon = std::string_view::npos;
    bool brackets = false;
    for (std::size_t i = 0; i < authority.size(); ++i) {
      if (authority[i] == '[') brackets = true;
      if (authority[i] == ']') brackets = false;
      if (authority[i] == ':' && !brackets) {
        colon = i;
        break;
      }
    }
    const auto host_text = authority.substr(0, colon);
    // A port needs a host before it, so ":80" is refused.
    if (colon != std::string_view::npos && host_text.empty()) return std::nullopt;
    auto host = parse_opaque_host(host_text);
    if (!host) return std::nullopt;
    url.host = std::move(*host);
    if (colon != std::string_view::npos) {
      const auto port_text = authority.substr(colon + 1);
      std::uint32_t port = 0;
      for (char c : port_text) {
        if (!ascii_digit(c)) return std::nullopt;
        port = port * 10 + static_cast<std::uint32_t>(c - '0');
        // Checked per digit, so the number cannot overflow. An empty port, as in "host:", is
        // accepted and left out of the result.
        if (port > 65535) return std::nullopt;
      }
      if (!port_text.empty()) url.port = port;
    }
  } else if (!rest.starts_with("/")) {
    // Without a leading slash, as in "velmora:open", the path is one string that is neither split
    // nor cleared of dot segments.
    url.opaque_path = true;
    std::size_t i = 0;
    for (; i < rest.size() && rest[i] != '?' && rest[i] != '#'; ++i) {
      append_encoded(url.opaque, static_cast<unsigned char>(rest[i]), EncodeSet::c0);
    }
    after_host = rest.substr(i);
  } else {
    after_host = rest;
  }

  std::string_view tail = after_host;
  if (!url.opaque_path) {
    // Path: segments split on '/', up to '?' or '#'.
    std::size_t end = 0;
    while (end < tail.size() && tail[end] != '?' && tail[end] != '#') ++end;
    std::string_view path = tail.substr(0, end);
    tail = tail.substr(end);
    if (!path.empty()) {
      if (path.front() == '/') path.remove_prefix(1);
      std::size_t start = 0;
      while (true) {
        const auto slash = path.find('/', start);
        const bool last = slash == std::string_view::npos;
        const auto raw_segment = path.substr(start, last ? std::string_view::npos : slash - start);
        std::string segment;
        for (char c : raw_segment) append_encoded(segment, static_cast<unsigned char>(c), EncodeSet::path);
        if (is_double_dot(segment)) {
          // ".." removes the segment before it, if there is one. As the last segment it leaves an
          // empty one, which keeps the trailing slash: "/a/b/.." becomes "/a/".
          if (!url.path.empty()) url.path.pop_back();
          if (last) url.path.emplace_back();
        } else if (is_single_dot(segment)) {
          if (last) url.path.emplace_back();
        } else {
          url.path.push_back(std::move(segment));
        }
        if (last) break;
        start = slash + 1;
      }
    }
  }
  if (tail.starts_with("?")) {
    const auto hash = tail.find('#');
    // `hash` counts from the "?", so the query is hash - 1 long: in "?a=1#b" the "#" is at 4 and
    // the query is the 3 characters "a=1".
    const auto q = tail.substr(1, hash == std::string_view::npos ? std::string_view::npos : hash - 1);
    url.query.emplace();
    for (char c : q) append_encoded(*url.query, static_cast<unsigned char>(c), EncodeSet::query);
    tail = hash == std::string_view::npos ? std::string_view{} : tail.substr(hash);
  }
  if (tail.starts_with("#")) {
    url.fragment.emplace();
    for (char c : tail.substr(1)) append_encoded(*url.fragment, static_cast<unsigned char>(c), EncodeSet::fragment);
  }
  return url;
}

std::string pathname(const Url& url) {
  if (url.opaque_path) return url.opaque;
  std::string out;
  for (const auto& s : url.path) out += "/" + s;
  return out;
}

std::string serialize(const Url& url) {
  std::string out = url.scheme + ":";
  if (url.host) {
    out += "//";
    if (!url.username.empty() || !url.password.empty()) {
      out += url.username;
      if (!url.password.empty()) out += ":" + url.password;
      out += "@";
    }
    out += *url.host;
    if (url.port) out += ":" + std::to_string(*url.port);
  } else if (!url.opaque_path && url.path.size() > 1 && url.path.front().empty()) {
    out += "/.";
  }
  out += pathname(url);
  if (url.query) out += "?" + *url.query;
  if (url.fragment) out += "#" + *url.fragment;
  return out;
}

}  // namespace

std::optional<DeepLink> parse_deep_link(std::string_view input, std::string_view scheme) {
  auto url = parse_non_special(input, scheme);
  if (!url) return std::nullopt;
  return DeepLink{serialize(*url), pathname(*url)};
}

bool is_absolute_url(std::string_view input) {
  std::size_t b = 0, e = input.size();
  while (b < e && static_cast<unsigned char>(input[b]) <= 0x20) ++b;
  while (e > b && static_cast<unsigned char>(input[e - 1]) <= 0x20) --e;
  std::string text;
  for (char c : input.substr(b, e - b)) {
    if (c != '\t' && c != '\n' && c != '\r') text += c;
  }
  std::size_t p = 0;
  if (text.empty() || !ascii_alpha(text[0])) return false;
  std::string scheme;
  while (p < text.size() &&
         (ascii_alpha(text[p]) || ascii_digit(text[p]) || text[p] == '+' || text[p] == '-' || text[p] == '.')) {
    scheme += ascii_lower(text[p++]);
  }
  if (p >= text.size() || text[p] != ':') return false;
  static constexpr std::string_view special[] = {"ftp", "file", "http", "https", "ws", "wss"};
  // Any other scheme goes through the full parser with its own name as the wanted one, so only the
  // rest of the text decides.
  if (std::find(std::begin(special), std::end(special), scheme) == std::end(special)) {
    return parse_non_special(text, scheme).has_value();
  }
  // Special: slashes (either kind) are optional, then a host that must not be
  // empty (except for file) and has no forbidden code point.
  std::size_t h = p + 1;
  while (h < text.size() && (text[h] == '/' || text[h] == '\\')) ++h;
  std::size_t end = h;
  while (end < text.size() && text[end] != '/' && text[end] != '\\' && text[end] != '?' && text[end] != '#') ++end;
  std::string_view authority = std::string_view(text).substr(h, end - h);
  if (const auto at = authority.rfind('@'); at != std::string_view::npos) authority = authority.substr(at + 1);
  std::string_view host = authority;
  // An IPv6 host runs to its bracket, so its colons are not taken for the start of a port:
  // "[::1]:80" gives "[::1]".
  if (host.starts_with('[')) {
    const auto close = host.find(']');
    host = close == std::string_view::npos ? host : host.substr(0, close + 1);
  } else {
    host = host.substr(0, host.find(':'));
  }
  if (host.empty()) return scheme == "file";
  if (host.starts_with('[')) return host.ends_with(']') && parse_ipv6(host.substr(1, host.size() - 2)).has_value();
  for (char c : host) {
    if (forbidden_host_code_point(c) || c == '%' || static_cast<unsigned char>(c) < 0x20 || c == 0x7f) return false;
  }
  return true;
}

// Arguments that are not links, normally including the program path, are skipped; order and
// duplicates are kept.
std::vector<DeepLink> deep_links_in(const std::vector<std::string>& argv) {
  std::vector<DeepLink> out;
  for (const auto& arg : argv) {
    if (auto link = parse_deep_link(arg)) out.push_back(std::move(*link));
  }
  return out;
}

std::optional<DeepLink> sole_deep_link(const std::vector<std::string>& argv) {
  // Exactly the program path and one argument; a link among further arguments does not count.
  if (argv.size() != 2) return std::nullopt;
  return parse_deep_link(argv[1]);
}

}  // namespace velmora::shell
