/*
 * Parses http and https URLs into normalized parts and writes them back as text. parse_url cleans
 * the input, then cuts off scheme, authority, path, query and fragment in turn; parse_host reduces
 * the host to a lowercase name, dotted IPv4 or bracketed IPv6 text, and parse_path resolves dot
 * segments. The methods of Url rely on that normalized form when they compare or join parts.
 * without_userinfo and quotable_url work on raw text instead, so they also return something for
 * text that parse_url refuses.
 */
#include "velmora/http/url.hpp"

#include <algorithm>
#include <array>
#include <cstddef>
#include <utility>
#include <vector>

namespace velmora::http {
namespace {

using Failure = std::unexpected<std::string>;

bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }
bool is_ascii_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
char to_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// Gives -1 for anything but a hex digit. ipv4_number uses it for every radix and refuses digits at
// or above the radix itself.
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The percent-encode sets of the standard, each a superset of the one before.
enum class EncodeSet : unsigned char { fragment, query, special_query, path, userinfo };

bool must_encode(unsigned char c, EncodeSet set) {
  // Controls, DEL and non-ASCII bytes are encoded in every set. The percent sign is in none of
  // them, so an escape already in the input, such as %41, passes through unchanged.
  if (c < 0x20 || c > 0x7e) return true;
  auto in = [c](std::string_view chars) { return chars.find(static_cast<char>(c)) != std::string_view::npos; };
  switch (set) {
    case EncodeSet::fragment: return in(" \"<>`");
    case EncodeSet::query: return in(" \"#<>");
    case EncodeSet::special_query: return in(" \"#<>'");
    case EncodeSet::path: return in(" \"#<>?`{}");
    case EncodeSet::userinfo: return in(" \"#<>?`{}/:;=@[\\]^|");
  }
  return false;
}

void append_encoded(std::string& out, char c, EncodeSet set) {
  const auto byte = static_cast<unsigned char>(c);
  if (!must_encode(byte, set)) {
    out += c;
    return;
  }
  static constexpr char digits[] = "0123456789ABCDEF";
  out += '%';
  out += digits[byte >> 4];
  out += digits[byte & 0xf];
}

// ---- IPv4 -------------------------------------------------------------------

// A number in decimal, octal (leading 0) or hex (leading 0x); values beyond
// 32 bits saturate, as any of them is refused later.
std::optional<std::uint64_t> ipv4_number(std::string_view text) {
  if (text.empty()) return std::nullopt;
  unsigned radix = 10;
  // A bare "0" is too short for either prefix and stays decimal. "0x" with nothing after it leaves
  // no digits and counts as 0.
  if (text.size() >= 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    radix = 16;
    text.remove_prefix(2);
  } else if (text.size() >= 2 && text[0] == '0') {
    radix = 8;
    text.remove_prefix(1);
  }
  std::uint64_t value = 0;
  for (char c : text) {
    const int digit = hex_value(c);
    if (digit < 0 || static_cast<unsigned>(digit) >= radix) return std::nullopt;
    value = value * radix + static_cast<unsigned>(digit);
    // Clamping at each step keeps long input from wrapping the 64-bit value: the next step reaches
    // at most 2^32 * 16 + 15.
    if (value > 0xffffffffULL) value = 0x100000000ULL;
  }
  return value;
}

// The result has at least one part, even for empty text, so callers may use back() directly. Empty
// parts are kept: "a..b" gives "a", "" and "b". The parts are views into the argument and must not
// outlive it.
std::vector<std::string_view> split_dots(std::string_view text) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  while (true) {
    const auto dot = text.find('.', start);
    parts.push_back(text.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start));
    if (dot == std::string_view::npos) return parts;
    start = dot + 1;
  }
}

// Decides whether a host must be read as IPv4; one trailing dot is ignored.
bool ends_in_a_number(std::string_view domain) {
  auto parts = split_dots(domain);
  if (parts.back().empty()) {
    if (parts.size() == 1) return false;
    parts.pop_back();
  }
  const auto last = parts.back();
  // Plain digits count even where ipv4_number refuses them. "a.09" is not valid octal, yet it goes
  // to parse_ipv4 and fails there instead of passing as a name.
  if (!last.empty() && last.find_first_not_of("0123456789") == std::string_view::npos) return true;
  return ipv4_number(last).has_value();
}

std::expected<std::uint32_t, std::string> parse_ipv4(std::string_view domain) {
  auto parts = split_dots(domain);
  if (parts.back().empty() && parts.size() > 1) parts.pop_back();
  if (parts.size() > 4) return Failure("the IPv4 address has more than four parts");
  std::vector<std::uint64_t> numbers;
  for (auto part : parts) {
    auto number = ipv4_number(part);
    if (!number) return Failure("the IPv4 address has a part that is not a number");
    numbers.push_back(*number);
  }
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i) {
    if (numbers[i] > 255) return Failure("the IPv4 address has a part above 255");
  }
  // The last number fills all the bytes the earlier ones leave. For "127.1" there are two numbers,
  // so the limit is 2^24 and the address is 1 + (127 << 24), which is 127.0.0.1.
  const std::uint64_t limit = 1ULL << (8 * (5 - numbers.size()));
  if (numbers.back() >= limit) return Failure("the IPv4 address is out of range");
  std::uint64_t address = numbers.back();
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i) address += numbers[i] << (8 * (3 - i));
  return static_cast<std::uint32_t>(address);
}

std::string ipv4_text(std::uint32_t address) {
  return std::to_string(address >> 24) + "." + std::to_string((address >> 16) & 0xff) + "." +
         std::to_string((address >> 8) & 0xff) + "." + std::to_string(address & 0xff);
}

// ---- IPv6 -------------------------------------------------------------------

std::expected<std::array<std::uint16_t, 8>, std::string> parse_ipv6(std::string_view input) {
  const Failure invalid("the IPv6 address is not valid");
  std::array<std::uint16_t, 8> address{};
  std::size_t piece = 0;
  // Index of the piece right after the "::", or empty while none has been seen.
  std::optional<std::size_t> compress;
  std::size_t p = 0;
  // Reading past the end gives -1, so the look-ahead below needs no bounds checks of its own.
  auto at = [&](std::size_t i) -> int { return i < input.size() ? static_cast<unsigned char>(input[i]) : -1; };
  if (at(p) == ':') {
    if (at(p + 1) != ':') return invalid;
    p += 2;
    // Stepping over a piece leaves it zero, so "::" stands for at least one zero piece.
    compress = ++piece;
  }
  while (at(p) != -1) {
    if (piece == 8) return invalid;
    if (at(p) == ':') {
      // A second "::" would make the split ambiguous.
      if (compress) return invalid;
      ++p;
      compress = ++piece;
      continue;
    }
    unsigned value = 0;
    std::size_t length = 0;
    while (length < 4 && at(p) != -1 && hex_value(static_cast<char>(at(p))) >= 0) {
      value = value * 16 + static_cast<unsigned>(hex_value(static_cast<char>(at(p))));
      ++p;
      ++length;
    }
    if (at(p) == '.') {
      if (length == 0) return invalid;
      // The digits just read as hex are really the first decimal number of an IPv4 tail, so go
      // back and read them again.
      p -= length;
      // The IPv4 tail takes two pieces, so at most six may come before it.
      if (piece > 6) return invalid;
      int numbers_seen = 0;
      while (at(p) != -1) {
        std::optional<unsigned> v4;
        if (numbers_seen > 0) {
          if (at(p) == '.' && numbers_seen < 4) {
            ++p;
          } else {
            return invalid;
          }
        }
        if (at(p) == -1 || !is_ascii_digit(static_cast<char>(at(p)))) return invalid;
        while (at(p) != -1 && is_ascii_digit(static_cast<char>(at(p)))) {
          const unsigned number = static_cast<unsigned>(at(p) - '0');
          if (!v4) {
            v4 = number;
          } else if (*v4 == 0) {
            return invalid;
          } else {
            v4 = *v4 * 10 + number;
          }
          if (*v4 > 255) return invalid;
          ++p;
        }
        // Two numbers share one piece: 192 and 168 become 192 * 256 + 168, or 0xc0a8.
        address[piece] = static_cast<std::uint16_t>(address[piece] * 0x100 + *v4);
        ++numbers_seen;
        if (numbers_seen == 2 || numbers_seen == 4) ++piece;
      }
      if (numbers_seen != 4) return invalid;
      break;
    }
    if (at(p) == ':') {
      ++p;
      // A single colon at the end has no piece after it. With "1::" the second colon is still
      // ahead, so that passes.
      if (at(p) == -1) return invalid;
    } else if (at(p) != -1) {
      return invalid;
    }
    address[piece] = static_cast<std::uint16_t>(value);
    ++piece;
  }
  if (compress) {
    // Moves the pieces read after "::" to the end, last one first, and leaves zeros in between.
    // "1::2" is read as 1, 0, 2 with compress at 2, so one swap of places 2 and 7 gives 1, six
    // zeros and 2.
    std::size_t swaps = piece - *compress;
    piece = 7;
    while (piece != 0 && swaps > 0) {
      std::swap(address[piece], address[*compress + swaps - 1]);
      --piece;
      --swaps;
    }
  } else if (piece != 8) {
    return invalid;
  }
  return address;
}

// Writes lowercase hex pieces inside brackets, so equal addresses give equal text however they
// were typed.
std::string ipv6_text(const std::array<std::uint16_t, 8>& address) {
  // The first longest run of two or more zero pieces is compressed.
  std::optional<std::size_t> compress;
  std::size_t best = 1;
  for (std::size_t i = 0; i < 8;) {
    if (address[i] != 0) {
      ++i;
      continue;
    }
    std::size_t end = i;
    while (end < 8 && address[end] == 0) ++end;
    // With 1:0:0:2:0:0:0:3 the run at 1 sets best to 2, then the longer run at 4 replaces it,
    // giving [1:0:0:2::3]. A later run of equal length does not replace the first.
    if (end - i > best) {
      best = end - i;
      compress = i;
    }
    i = end;
  }
  static constexpr char digits[] = "0123456789abcdef";
  std::string out = "[";
  bool ignore_zero = false;
  for (std::size_t i = 0; i < 8; ++i) {
    if (ignore_zero && address[i] == 0) continue;
    ignore_zero = false;
    if (compress == i) {
      // The piece before has already written its colon, so one more completes the "::". At the
      // start there is none, so both are written.
      out += i == 0 ? "::" : ":";
      ignore_zero = true;
      continue;
    }
    std::string piece;
    // Leading zeros are dropped, while the empty test makes a zero piece still give one digit.
    for (unsigned v = address[i]; v != 0 || piece.empty(); v >>= 4) piece.insert(piece.begin(), digits[v & 0xf]);
    out += piece;
    if (i != 7) out += ':';
  }
  return out + "]";
}

// ---- Hosts ------------------------------------------------------------------

bool is_forbidden_domain_code_point(unsigned char c) {
  if (c <= 0x20 || c == 0x7f) return true;
  // The percent sign is refused too. As the check runs after decoding, a stray or doubled escape
  // fails: "%2541" decodes to "%41" and is turned away.
  return std::string_view("#%/:<>?@[\\]^|").find(static_cast<char>(c)) != std::string_view::npos;
}

struct Host {
  Url::HostKind kind;
  std::string text;
};

std::expected<Host, std::string> parse_host(std::string_view input) {
  if (input.starts_with('[')) {
    if (!input.ends_with(']')) return Failure("the IPv6 address has no closing bracket");
    auto address = parse_ipv6(input.substr(1, input.size() - 2));
    if (!address) return Failure(address.error());
    return Host{Url::HostKind::ipv6, ipv6_text(*address)};
  }
  std::string domain;
  for (std::size_t i = 0; i < input.size(); ++i) {
    // An incomplete or malformed escape is copied as it stands, and its percent sign then fails
    // the character check.
    if (input[i] == '%' && i + 2 < input.size() && hex_value(input[i + 1]) >= 0 && hex_value(input[i + 2]) >= 0) {
      domain += static_cast<char>(hex_value(input[i + 1]) * 16 + hex_value(input[i + 2]));
      i += 2;
    } else {
      domain += input[i];
    }
  }
  for (char& c : domain) {
    if (static_cast<unsigned char>(c) >= 0x80) return Failure("host names outside ASCII are not supported");
    if (is_forbidden_domain_code_point(static_cast<unsigned char>(c))) {
      return Failure("the host holds a character a host name cannot hold");
    }
    c = to_lower(c);
  }
  if (ends_in_a_number(domain)) {
    auto address = parse_ipv4(domain);
    if (!address) return Failure(address.error());
    return Host{Url::HostKind::ipv4, ipv4_text(*address)};
  }
  return Host{Url::HostKind::name, std::move(domain)};
}

// ---- Paths ------------------------------------------------------------------

bool equals_ignoring_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (to_lower(a[i]) != to_lower(b[i])) return false;
  }
  return true;
}

// The path buffer keeps escapes as typed, so the dot tests must also know the encoded spelling, in
// either case.
bool is_single_dot(std::string_view s) { return s == "." || equals_ignoring_case(s, "%2e"); }
bool is_double_dot(std::string_view s) {
  return s == ".." || equals_ignoring_case(s, ".%2e") || equals_ignoring_case(s, "%2e.") ||
         equals_ignoring_case(s, "%2e%2e");
}

// The path of a special URL: "\" separates like "/", dot segments resolve.
std::string parse_path(std::string_view input) {
  // Every segment gets its own "/" on output, so the leading separator is dropped here. An empty
  // input still yields one empty segment and therefore "/".
  if (!input.empty() && (input[0] == '/' || input[0] == '\\')) input.remove_prefix(1);
  std::vector<std::string> segments;
  std::string buffer;
  // The loop runs one step past the last character so that the final segment is handled like the
  // others.
  for (std::size_t i = 0;; ++i) {
    const bool end = i == input.size();
    if (end || input[i] == '/' || input[i] == '\\') {
      if (is_double_dot(buffer)) {
        // At the root there is nothing to remove, and the ".." is simply dropped.
        if (!segments.empty()) segments.pop_back();
        // A dot segment at the end names a folder, so an empty segment keeps the final slash:
        // "/a/b/.." becomes "/a/".
        if (end) segments.emplace_back();
      } else if (is_single_dot(buffer)) {
        if (end) segments.emplace_back();
      } else {
        segments.push_back(std::move(buffer));
      }
      // Needed after the move above too, as a moved-from string has unspecified contents.
      buffer.clear();
      if (end) break;
      continue;
    }
    append_encoded(buffer, input[i], EncodeSet::path);
  }
  std::string out;
  for (const auto& segment : segments) out += "/" + segment;
  return out;
}

}  // namespace

// Strips the brackets that URL text needs around an IPv6 address; this relies on the host being
// stored with them.
std::string Url::connect_host() const { return host_kind == HostKind::ipv6 ? host.substr(1, host.size() - 2) : host; }

bool Url::is_loopback() const noexcept {
  switch (host_kind) {
    case HostKind::ipv4: return host.starts_with("127.");
    case HostKind::ipv6: return host == "[::1]";
    case HostKind::name: return host == "localhost";
  }
  return false;
}

std::string Url::authority() const { return port ? host + ":" + std::to_string(*port) : host; }

std::string Url::href() const {
  std::string out(scheme());
  out += "://";
  if (!username.empty() || !password.empty()) {
    out += username;
    if (!password.empty()) out += ":" + password;
    out += "@";
  }
  out += authority();
  out += path;
  // A query that is present but empty still writes its "?", so it stays distinct from an absent
  // one; the fragment works the same way.
  if (query) out += "?" + *query;
  if (fragment) out += "#" + *fragment;
  return out;
}

std::expected<Url, std::string> parse_url(std::string_view input) {
  // Leading and trailing controls and spaces go, and tabs and newlines anywhere.
  while (!input.empty() && static_cast<unsigned char>(input.front()) <= 0x20) input.remove_prefix(1);
  while (!input.empty() && static_cast<unsigned char>(input.back()) <= 0x20) input.remove_suffix(1);
  // authority and rest below are views into this string, so it must stay unchanged once this loop
  // is done.
  std::string text;
  for (char c : input) {
    if (c != '\t' && c != '\n' && c != '\r') text += c;
  }

  std::size_t p = 0;
  if (text.empty() || !is_ascii_alpha(text[0])) return Failure("the URL has no scheme");
  std::string scheme;
  while (p < text.size() &&
         (is_ascii_alpha(text[p]) || is_ascii_digit(text[p]) || text[p] == '+' || text[p] == '-' || text[p] == '.')) {
    scheme += to_lower(text[p++]);
  }
  if (p == text.size() || text[p] != ':') return Failure("the URL has no scheme");
  ++p;
  Url url;
  if (scheme == "https") {
    url.tls = true;
  } else if (scheme != "http") {
    return Failure("only http and https URLs are supported");
  }

  while (p < text.size() && (text[p] == '/' || text[p] == '\\')) ++p;
  // A backslash ends the authority just as a slash does, matching how parse_path separates
  // segments.
  const std::size_t authority_end = std::min(text.find_first_of("/\\?#", p), text.size());
  std::string_view authority = std::string_view(text).substr(p, authority_end - p);
  p = authority_end;

  // The last "@" divides userinfo from host. In "a@b@host" the host is "host", and the earlier "@"
  // is stored as %40.
  if (const auto at = authority.rfind('@'); at != std::string_view::npos) {
    // Set even when nothing precedes the "@", a case that username and password, both empty,
    // cannot show.
    url.has_userinfo = true;
    bool in_password = false;
    for (char c : authority.substr(0, at)) {
      // The first colon starts the password; later ones belong to it and are stored as %3A.
      if (c == ':' && !in_password) {
        in_password = true;
        continue;
      }
      append_encoded(in_password ? url.password : url.username, c, EncodeSet::userinfo);
    }
    authority.remove_prefix(at + 1);
  }

  // Finds the colon before the port. Colons inside brackets belong to an IPv6 address and are
  // passed over.
  std::size_t colon = std::string_view::npos;
  bool in_brackets = false;
  for (std::size_t i = 0; i < authority.size() && colon == std::string_view::npos; ++i) {
    if (authority[i] == '[') in_brackets = true;
    if (authority[i] == ']') in_brackets = false;
    if (authority[i] == ':' && !in_brackets) colon = i;
  }
  const auto host_text = authority.substr(0, colon);
  if (host_text.empty()) return Failure("the URL has no host");
  auto host = parse_host(host_text);
  if (!host) return Failure(host.error());
  url.host_kind = host->kind;
  url.host = std::move(host->text);
  if (colon != std::string_view::npos) {
    const auto port_text = authority.substr(colon + 1);
    if (port_text.find_first_not_of("0123456789") != std::string_view::npos) {
      return Failure("the port is not a number");
    }
    // A colon with no digits after it is accepted and means the default port.
    if (!port_text.empty()) {
      std::uint32_t port = 0;
      for (char c : port_text) {
        port = port * 10 + static_cast<std::uint32_t>(c - '0');
        // Checking after each digit also keeps a long run of digits from overflowing the 32-bit
        // value.
        if (port > 65535) return Failure("the port is above 65535");
      }
      if (port != (url.tls ? 443U : 80U)) url.port = static_cast<std::uint16_t>(port);
    }
  }

  const std::string_view rest = std::string_view(text).substr(p);
  const auto query_at = rest.find('?');
  const auto fragment_at = rest.find('#');
  // A missing mark is npos, the largest value, so the minimum is the nearest mark that exists, or
  // the whole rest if there is neither.
  const auto path_end = std::min(query_at, fragment_at);
  url.path = parse_path(rest.substr(0, path_end));
  // A "?" after the "#" is part of the fragment. For "/a?x#y" the marks are at 2 and 4, so the
  // query is the one character between them.
  if (query_at != std::string_view::npos && query_at < fragment_at) {
    std::string query;
    for (char c : rest.substr(query_at + 1, fragment_at == std::string_view::npos ? std::string_view::npos
                                                                                  : fragment_at - query_at - 1)) {
      append_encoded(query, c, EncodeSet::special_query);
    }
    url.query = std::move(query);
  }
  if (fragment_at != std::string_view::npos) {
    std::string fragment;
    for (char c : rest.substr(fragment_at + 1)) append_encoded(fragment, c, EncodeSet::fragment);
    url.fragment = std::move(fragment);
  }
  return url;
}

std::string without_userinfo(std::string_view text) {
  std::size_t start = 0;
  if (!text.empty() && is_ascii_alpha(text[0])) {
    std::size_t i = 1;
    while (i < text.size() &&
           (is_ascii_alpha(text[i]) || is_ascii_digit(text[i]) || text[i] == '+' || text[i] == '-' || text[i] == '.')) {
      ++i;
    }
    if (i < text.size() && text[i] == ':') start = i + 1;
  }
  while (start < text.size() && (text[start] == '/' || text[start] == '\\')) ++start;
  const std::size_t end = std::min(text.find_first_of("/\\?#", start), text.size());
  const auto at = text.substr(start, end - start).rfind('@');
  if (at == std::string_view::npos) return std::string(text);
  return std::string(text.substr(0, start)) + std::string(text.substr(start + at + 1));
}

// Shortens a URL for display: userinfo is cut first, then everything from the first "?" or "#".
std::string quotable_url(std::string_view text) {
  std::string shown = without_userinfo(text);
  // Without the minimum, text holding neither mark would ask for a size of npos and throw.
  shown.resize(std::min(shown.find_first_of("?#"), shown.size()));
  return shown;
}

}  // namespace velmora::http
