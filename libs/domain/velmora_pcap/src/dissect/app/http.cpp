// HTTP/1.x request and response heads. Credential-bearing headers and URI
// passwords are shown only as redaction marks.

#include <algorithm>
#include <cstring>
#include <optional>

#include "../common.hpp"

namespace velmora::pcap {
namespace {

using namespace detail;
using namespace fields;

// Each header whose value is never shown, the mark shown instead and the field it is shown in.
struct Sensitive {
  // header has to be lower case, because sensitive_header compares it exactly with a name that was
  // lowered beforehand; tag is what follows "REDACTED:" in the mark.
  std::string_view header, tag;
  const FieldDef* field;
};
constexpr Sensitive k_sensitive[] = {{"authorization", "http-authorization", &http::authorization},
                                     {"proxy-authorization", "http-proxy-authorization", &http::proxy_authorization},
                                     {"cookie", "http-cookie", &http::cookie},
                                     {"set-cookie", "http-set-cookie", &http::set_cookie},
                                     {"www-authenticate", "http-www-authenticate", &http::www_authenticate},
                                     {"proxy-authenticate", "http-proxy-authenticate", &http::proxy_authenticate},
                                     {"x-api-key", "http-api-key", &http::api_key},
                                     {"x-auth-token", "http-auth-token", &http::api_key},
                                     {"api-key", "http-api-key", &http::api_key}};

const Sensitive* sensitive_header(std::string_view lower_name) {
  for (const auto& s : k_sensitive)
    if (s.header == lower_name) return &s;
  return nullptr;
}

std::string_view trim_end(std::string_view s) {
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
  return s;
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
  return s;
}

// Accepts one leading plus sign and then digits up to the end; empty input, a lone plus, any other
// character or a value beyond 64 bits gives nullopt.
std::optional<std::uint64_t> parse_u64(std::string_view s) {
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  if (s.empty()) return std::nullopt;
  std::uint64_t v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    unsigned d = static_cast<unsigned>(c - '0');
    // Tests before multiplying, since unsigned arithmetic would wrap silently. With v at
    // 1844674407370955161, a digit 5 still passes and gives the largest 64-bit value, while a
    // digit 6 is rejected.
    if (v > (~std::uint64_t{0} - d) / 10) return std::nullopt;
    v = v * 10 + d;
  }
  return v;
}

}  // namespace

// Judges by the first bytes alone, so dispatch_tcp_payload can recognise HTTP on any port. The
// space after each method keeps longer words with the same beginning from matching.
bool looks_like_http(Span p) {
  if (p.size() < 4) return false;
  std::string_view s(reinterpret_cast<const char*>(p.data()), p.size());
  if (s.starts_with("HTTP/1.")) return true;
  for (std::string_view m : {"GET ", "POST ", "PUT ", "HEAD ", "DELETE ", "PATCH ", "OPTIONS ", "TRACE ", "CONNECT "})
    if (s.starts_with(m)) return true;
  return false;
}

// Expects a lower-case name; one that is not in the table gets the API key field's name.
std::string_view redacted_header_field(std::string_view name) {
  const auto* s = sensitive_header(name);
  return s ? s->field->name : http::api_key.name;
}

// Copies the text through and replaces the password in each authority that follows "://". The loop
// goes on after the first hit, so a URL carried in another one's query is masked as well.
std::string mask_uri_credentials(std::string_view uri) {
  std::string out;
  std::size_t from = 0;
  for (;;) {
    std::size_t scheme_end = uri.find("://", from);
    if (scheme_end == std::string_view::npos) break;
    std::size_t auth_begin = scheme_end + 3;
    std::size_t auth_end = uri.find_first_of("/?# \t", auth_begin);
    if (auth_end == std::string_view::npos) auth_end = uri.size();
    std::string_view authority = uri.substr(auth_begin, auth_end - auth_begin);
    // The last '@' ends the user part, so a password that itself contains '@' is masked whole. The
    // colon must come before it: u:p@h:80 has its colon at 1 and '@' at 3 and becomes
    // u:[REDACTED:url-password]@h:80, whereas in u@h:80 the colon belongs to the port and nothing
    // changes.
    std::size_t at = authority.rfind('@');
    std::size_t colon = at == std::string_view::npos ? at : authority.find(':');
    out.append(uri.substr(from, auth_begin - from));
    if (colon != std::string_view::npos && colon < at) {
      out.append(authority.substr(0, colon + 1));
      out.append("[REDACTED:url-password]");
      out.append(authority.substr(at));
    } else {
      out.append(authority);
    }
    // The delimiter itself is not skipped; it is copied with the next stretch or with the tail
    // after the loop.
    from = auth_end;
  }
  out.append(uri.substr(from));
  return out;
}

// Marks the protocol first, then stops if not even facts are wanted. The start line and headers
// are parsed once for two consumers: the facts, when the context has them, and the layer, when the
// detail is built.
void dissect_http(DissectContext& ctx, Span p) {
  ctx.mark(ProtocolId::http);
  if (!ctx.reads_facts(ProtocolId::http)) return;
  std::string_view all(reinterpret_cast<const char*>(p.data()), p.size());
  // Without a blank line find returns npos, and the minimum turns that into the whole payload, so
  // a head cut off by the segment is still parsed.
  std::string_view head = all.substr(0, std::min(all.find("\r\n\r\n"), all.size()));
  std::size_t lf = head.find('\n');
  std::string_view first_raw = trim_end(head.substr(0, lf));
  if (first_raw.size() > 8192) return;
  // Masking comes before the split, so the label, the URI field and the info line all derive from
  // the masked text. The pieces below are views into this string, which must stay unchanged while
  // they are in use.
  std::string first = mask_uri_credentials(lossy_utf8(first_raw));
  bool response = first.size() >= 7 && first.starts_with("HTTP/1.");
  std::string_view rest = first;
  std::string_view pieces[3];
  // Splits at the first two spaces only, so the third piece keeps its own: "HTTP/1.1 404 Not
  // Found" gives "HTTP/1.1", "404" and "Not Found". With fewer spaces the remaining pieces stay
  // empty.
  for (int i = 0; i < 2; ++i) {
    std::size_t sp = rest.find(' ');
    if (sp == std::string_view::npos) {
      pieces[i] = rest;
      rest = {};
      break;
    }
    pieces[i] = rest.substr(0, sp);
    rest = rest.substr(sp + 1);
    if (i == 1) pieces[2] = rest;
  }
  ApplicationFacts* facts = ctx.facts;
  if (facts) {
    if (response) {
      facts->http_response_code = parse_u64(pieces[1]);
    } else {
      facts->http_method = sanitize_display_short(pieces[0]);
    }
  }
  // Without the detail only the facts are taken: no layer is built.
  std::optional<LayerBuilder> l;
  if (ctx.builds(ProtocolId::http)) {
    l.emplace(ProtocolId::http, sanitize_display((response ? "HTTP response  " : "HTTP request  ") + first));
    if (response) {
      l->t(http::response_version, pieces[0]);
      if (auto code = parse_u64(pieces[1])) l->u(http::response_code, *code);
      l->t(http::response_phrase, pieces[2]);
    } else {
      l->t(http::request_method, pieces[0]).lt(http::request_uri, pieces[1]).t(http::request_version, pieces[2]);
    }
  }
  std::string host;
  if (lf != std::string_view::npos) {
    std::string_view lines = head.substr(lf + 1);
    // At most 64 lines are examined, and those without a colon count towards that limit too.
    for (int n = 0; n < 64 && !lines.empty(); ++n) {
      std::size_t e = lines.find('\n');
      std::string_view line = trim_end(lines.substr(0, e));
      lines = e == std::string_view::npos ? std::string_view{} : lines.substr(e + 1);
      if (line.empty()) break;
      std::size_t colon = line.find(':');
      if (colon == std::string_view::npos) continue;
      std::string name(trim(line.substr(0, colon)));
      std::transform(name.begin(), name.end(), name.begin(),
                     [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
      // Decoded on demand, so headers that nobody stores, and the sensitive ones, never have their
      // value converted.
      auto value = [&] { return lossy_utf8(trim(line.substr(colon + 1))); };
      if (facts) {
        if (name == "authorization" || name == "cookie") facts->http_credentials = true;
        // A host already in the facts is kept, while the layer code below adds a field for each
        // Host line and uses the last one in the info text.
        if (name == "host" && !facts->http_host) facts->http_host = sanitize_display_short(value());
      }
      if (!l) continue;
      // Has to precede the named headers: it writes the mark and moves on, so the value never
      // reaches the layer.
      if (const auto* sensitive = sensitive_header(name)) {
        l->t(*sensitive->field, "[REDACTED:" + std::string(sensitive->tag) + "]");
        continue;
      }
      if (name == "host") {
        host = value();
        l->t(http::host, host);
      } else if (name == "referer") {
        l->lt(http::referer, mask_uri_credentials(value()));
      } else if (name == "user-agent") {
        l->lt(http::user_agent, value());
      } else if (name == "server") {
        l->t(http::server, value());
      } else if (name == "content-type") {
        l->t(http::content_type, value());
      } else if (name == "location") {
        l->lt(http::location, mask_uri_credentials(value()));
      } else if (name == "content-length") {
        if (auto n = parse_u64(value())) l->u(http::content_length, *n);
      }
    }
  }
  if (!l) return;
  l->push(ctx);
  set_info(ctx, host.empty() ? first : first + "  Host: " + host);
}

}  // namespace velmora::pcap
