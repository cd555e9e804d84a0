/*
 * Answers the page's requests from a table of zlib-compressed assets in memory. serve_asset()
 * turns a request path into a table key, tries several candidates for it, inflates the first that
 * works and labels it through content_type_for(). HTML replies also get a content policy, which
 * page_policy() derives from the configured one and the table's script hashes.
 */
#include "velmora/shell/assets.hpp"

#include <zlib.h>

#include <algorithm>
#include <array>
#include <vector>

#include "percent_decode.hpp"
#include "velmora/core/utf8.hpp"

namespace velmora::shell {

namespace {

// Bytes that do not form UTF-8 become U+FFFD.
std::string decode_path(std::string_view in) { return core::decode_utf8_lossy(detail::percent_decode(in)); }

// A linear search by exact, case-sensitive key. The result points into the table and lives no
// longer than it.
const AssetEntry* find(const AssetTable& table, std::string_view key) {
  const auto it = std::find_if(table.entries.begin(), table.entries.end(),
                               [&](const AssetEntry& e) { return e.key == key; });
  return it == table.entries.end() ? nullptr : &*it;
}

std::optional<std::string> inflate_entry(const AssetEntry& entry) {
  std::string out(entry.size, '\0');
  uLongf size = static_cast<uLongf>(entry.size);
  const int rc = ::uncompress(reinterpret_cast<Bytef*>(out.data()), &size, entry.compressed.data(),
                              static_cast<uLong>(entry.compressed.size()));
  // entry.size is the inflated size and bounds the buffer. Data that inflates to more makes zlib
  // fail, and data that inflates to less fails the size comparison.
  if (rc != Z_OK || size != entry.size) return std::nullopt;
  return out;
}

// Only `s` is folded to upper case, so `prefix` must be given in upper case.
bool starts_with_ci(std::string_view s, std::string_view prefix) {
  if (s.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    char c = s[i];
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    if (c != prefix[i]) return false;
  }
  return true;
}

// The HTML signatures of the MIME Sniffing Standard.
bool looks_like_html(std::string_view body) {
  const auto start = body.find_first_not_of(" \t\n\f\r");
  if (start == std::string_view::npos) return false;
  const auto rest = body.substr(start);
  static constexpr std::array<std::string_view, 17> tags = {
      "<!DOCTYPE HTML", "<HTML",  "<HEAD", "<SCRIPT", "<IFRAME", "<H1", "<DIV", "<FONT", "<TABLE", "<A",
      "<STYLE",         "<TITLE", "<B",    "<BODY",   "<BR",     "<P",  "<!--"};
  for (auto tag : tags) {
    if (!starts_with_ci(rest, tag)) continue;
    // A tag counts only with a space or ">" after it. For "<BODY>" the entry "<B" matches first
    // but is followed by "O", so the loop goes on to "<BODY".
    if (rest.size() == tag.size()) continue;
    const char end = rest[tag.size()];
    if (end == ' ' || end == '>') return true;
  }
  return false;
}

std::optional<std::string> sniff(std::string_view body) {
  if (body.starts_with("wOF2") || body.starts_with("wOFF")) return "application/font-woff";
  if (body.starts_with("\x89PNG\r\n\x1a\n")) return "image/png";
  if (body.starts_with("GIF87a") || body.starts_with("GIF89a")) return "image/gif";
  if (body.starts_with("\xff\xd8\xff")) return "image/jpeg";
  if (looks_like_html(body)) return "text/html";
  return std::nullopt;
}

std::string_view trim(std::string_view s) {
  const auto b = s.find_first_not_of(" \t\r\n");
  if (b == std::string_view::npos) return {};
  return s.substr(b, s.find_last_not_of(" \t\r\n") - b + 1);
}

}  // namespace

std::string content_type_for(std::string_view path, std::string_view body) {
  // The body's signature wins over the name: a .js file that starts with "<html>" is served as
  // text/html.
  if (auto sniffed = sniff(body)) return *sniffed;
  const auto slash = path.find_last_of('/');
  const auto name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  const auto dot = name.find_last_of('.');
  // Only the last path component is searched for a dot, so "/v1.2/readme" has no extension and is
  // served as plain bytes.
  if (dot == std::string_view::npos) return "application/octet-stream";
  const auto ext = name.substr(dot + 1);
  if (ext == "html") return "text/html";
  if (ext == "js" || ext == "mjs") return "text/javascript";
  if (ext == "css") return "text/css";
  if (ext == "json") return "application/json";
  if (ext == "svg") return "image/svg+xml";
  return "text/html";
}

// Splits the policy into directives, adds the hashes to script-src and joins everything again with
// single spaces. With one hash 'sha256-x', "default-src 'self'; script-src 'self'" becomes
// "default-src 'self'; script-src 'self' 'sha256-x'".
std::string page_policy(std::string_view configured, std::span<const std::string_view> script_hashes) {
  std::vector<std::pair<std::string, std::vector<std::string>>> directives;
  std::size_t at = 0;
  while (at <= configured.size()) {
    const auto semi = configured.find(';', at);
    const auto part = trim(configured.substr(at, semi == std::string_view::npos ? std::string_view::npos : semi - at));
    if (!part.empty()) {
      std::vector<std::string> words;
      std::size_t w = 0;
      while (w < part.size()) {
        const auto b = part.find_first_not_of(" \t", w);
        if (b == std::string_view::npos) break;
        const auto e = part.find_first_of(" \t", b);
        words.emplace_back(part.substr(b, e == std::string_view::npos ? std::string_view::npos : e - b));
        w = e == std::string_view::npos ? part.size() : e;
      }
      // `part` is trimmed and not empty, so there is at least one word and front() is valid.
      std::string name = words.front();
      words.erase(words.begin());
      directives.emplace_back(std::move(name), std::move(words));
    }
    if (semi == std::string_view::npos) break;
    at = semi + 1;
  }
  std::vector<std::string_view> hashes;
  for (auto h : script_hashes) {
    if (!h.empty()) hashes.push_back(h);
  }
  if (!hashes.empty()) {
    auto script = std::find_if(directives.begin(), directives.end(),
                               [](const auto& d) { return d.first == "script-src"; });
    if (script == directives.end()) {
      // A script-src of its own replaces default-src for scripts, so 'self' must be present below
      // or the page's own script files would be blocked.
      directives.emplace_back("script-src", std::vector<std::string>{});
      script = std::prev(directives.end());
    }
    auto& sources = script->second;
    if (std::find(sources.begin(), sources.end(), "'self'") == sources.end()) sources.insert(sources.begin(), "'self'");
    for (auto h : hashes) {
      if (std::find(sources.begin(), sources.end(), h) == sources.end()) sources.emplace_back(h);
    }
  }
  std::string out;
  for (const auto& [name, sources] : directives) {
    if (!out.empty()) out += "; ";
    out += name;
    for (const auto& s : sources) out += " " + s;
  }
  return out;
}

std::optional<AssetResponse> serve_asset(const AssetTable& table, std::string_view request_path,
                                         std::string_view policy) {
  std::string_view raw = request_path;
  if (raw.ends_with('/')) raw.remove_suffix(1);
  // Decoding comes before splitting, so an encoded slash separates components too.
  const std::string path = decode_path(raw);
  // The key joins the path's components with "/": "\\" separates like "/",
  // and empty and "." components vanish.
  std::string key;
  std::size_t at = 0;
  while (at <= path.size()) {
    const auto end = path.find_first_of("/\\", at);
    const auto part = std::string_view(path).substr(at, end == std::string::npos ? std::string::npos : end - at);
    // "//a/./b\c" becomes "/a/b/c". A ".." is kept as an ordinary component and is never resolved;
    // it can only match a key that contains it.
    if (!part.empty() && part != ".") key += "/" + std::string(part);
    if (end == std::string::npos) break;
    at = end + 1;
  }
  if (key.empty()) key = "/index.html";

  // For "/docs" the order is "/docs", "/docs.html", "/docs/index.html", "/index.html". An unknown
  // path thus gets the start page, and nothing is returned only if that page is absent or damaged
  // too.
  for (const auto& candidate : {key, key + ".html", key + "/index.html", std::string("/index.html")}) {
    const auto* entry = find(table, candidate);
    if (entry == nullptr) continue;
    auto body = inflate_entry(*entry);
    if (!body) continue;  // a damaged entry counts as absent
    AssetResponse response;
    response.key = candidate;
    // The type is judged by the requested path, not the key found. When "/settings" is answered
    // with /index.html, the name has no extension and the HTML type comes from sniffing the body.
    response.content_type = content_type_for(path, *body);
    // Here the key decides, so a fallback to /index.html carries the policy whatever path was
    // requested.
    if (candidate.ends_with(".html")) response.content_security_policy = page_policy(policy, table.script_hashes);
    response.body = std::move(*body);
    return response;
  }
  return std::nullopt;
}

}  // namespace velmora::shell
