/*
 * Checks how page files are looked up, typed and given a content security policy, first on a small
 * table built here and then on the one compiled into the program. The fixture compresses its texts
 * as the lookup expects, so its requests go through inflating as well as path matching. A path
 * that matches nothing is answered with the page shell rather than an error, which is why these
 * tests compare the key that was served and not just whether something came back.
 */
#include "velmora/shell/assets.hpp"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/sha.h>
#include <zlib.h>

#include <deque>
#include <map>
#include <vector>

namespace velmora::shell {
namespace {

std::vector<unsigned char> pack(std::string_view text) {
  // compressBound gives the worst case, compress then overwrites size with the real length, and
  // the resize drops the unused tail.
  uLongf size = compressBound(static_cast<uLong>(text.size()));
  std::vector<unsigned char> out(size);
  EXPECT_EQ(::compress(out.data(), &size, reinterpret_cast<const Bytef*>(text.data()), static_cast<uLong>(text.size())),
            Z_OK);
  out.resize(size);
  return out;
}

// A small page table built the way the generator builds the real one.
class FixtureTable {
 public:
  // Everything is added before table_ is made, because raw_ may move its entries as it grows and
  // table_ only views them. For the same reason a copied fixture would still look at the
  // original's entries.
  FixtureTable() {
    // Deques keep the stored bytes and keys in place as entries are added.
    add("/index.html",
        "<!doctype html><html><head><script type=\"module\" src=\"/assets/app-ABCDEFGH.js\"></script>"
        "</head><body><div id=\"root\"></div></body></html>");
    add("/assets/app-ABCDEFGH.js", "console.log('app');");
    add("/assets/app.css", "body{margin:0}");
    // The length is given because the text holds null bytes: 4 for wOF2, 4 binary and 4 for rest
    // make 12, where a plain literal would stop after 4.
    add("/assets/font.woff2", std::string("wOF2\0\1\0\0rest", 12));
    add("/guide.html", "<html><body>guide</body></html>");
    add("/docs/index.html", "<!DOCTYPE html><p>docs</p>");
    add("/data.json", "{\"a\":1}");
    add("/noext", "plain words");
    add("/weird.xyz", "plain words");
    add("/img.svg", "<svg xmlns=\"http://www.w3.org/2000/svg\"></svg>");
    add("/ümlaut.css", "p{}");
    // A damaged entry: the stored bytes do not inflate.
    damaged_ = std::vector<unsigned char>{'n', 'o', 'p', 'e'};
    raw_.push_back({"/damaged.js", damaged_, 20});
    table_ = AssetTable{raw_, hashes_};
  }
  const AssetTable& table() const { return table_; }

 private:
  void add(std::string_view key, std::string_view text) {
    raw_.push_back({keys_.emplace_back(key), packed_.emplace_back(pack(text)), text.size()});
  }

  std::deque<std::vector<unsigned char>> packed_;
  // A short string keeps its characters inside itself, so in a vector a reallocation would move
  // them and break the views.
  std::deque<std::string> keys_;
  std::vector<unsigned char> damaged_;
  std::vector<AssetEntry> raw_;
  std::vector<std::string_view> hashes_ = {"'sha256-AAAA'"};
  AssetTable table_;
};

constexpr std::string_view policy = "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'";

// The rows cover an exact key, one found by adding .html or /index.html, and the fallback to the
// page shell. Paths are normalised: in /assets%2Fapp.css the escape becomes a slash, a backslash
// counts as one, and a trailing slash is dropped. The /noext and /weird.xyz entries hold the same
// words, so only the extension makes their types differ.
TEST(AssetServing, PathsFallbacksAndTypes) {
  FixtureTable fixture;
  struct Case {
    std::string path;
    std::string key;
    std::string type;
  };
  const std::vector<Case> cases = {
      {"", "/index.html", "text/html"},
      {"/", "/index.html", "text/html"},
      {"/index.html", "/index.html", "text/html"},
      {"/index", "/index.html", "text/html"},            // the ".html" fallback
      {"/Index.html", "/index.html", "text/html"},       // case-sensitive: no entry, so the page shell
      {"/settings", "/index.html", "text/html"},         // unknown path
      {"/assets/gone-12345678.js", "/index.html", "text/html"},  // typed by its content
      {"/guide", "/guide.html", "text/html"},
      {"/docs", "/docs/index.html", "text/html"},
      {"/docs/", "/docs/index.html", "text/html"},
      {"/assets/app-ABCDEFGH.js", "/assets/app-ABCDEFGH.js", "text/javascript"},
      {"/assets/app.css", "/assets/app.css", "text/css"},
      {"/assets/app.css/", "/assets/app.css", "text/css"},
      {"/assets%2Fapp.css", "/assets/app.css", "text/css"},
      {"\\assets\\app.css", "/assets/app.css", "text/css"},
      {"/%C3%BCmlaut.css", "/ümlaut.css", "text/css"},
      {"/%FFmlaut.css", "/index.html", "text/html"},     // not UTF-8: no such key
      {"/assets/font.woff2", "/assets/font.woff2", "application/font-woff"},
      {"/data.json", "/data.json", "application/json"},
      {"/img.svg", "/img.svg", "image/svg+xml"},
      {"/noext", "/noext", "application/octet-stream"},
      {"/weird.xyz", "/weird.xyz", "text/html"},
      {"/damaged.js", "/index.html", "text/html"},       // undecodable entry counts as absent
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    const auto r = serve_asset(fixture.table(), c.path, policy);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->key, c.key);
    EXPECT_EQ(r->content_type, c.type);
    // The policy depends on the key served, not the path asked for: /settings has no .html yet
    // gets one, since it is answered with /index.html.
    EXPECT_EQ(r->content_security_policy.has_value(), c.key.ends_with(".html"));
  }
  const auto js = serve_asset(fixture.table(), "/assets/app-ABCDEFGH.js", policy);
  EXPECT_EQ(js->body, "console.log('app');");
}

// Without /index.html there is nothing to fall back on, so a missing path gives no result, while
// an exact match still works.
TEST(AssetServing, NothingWithoutThePageShell) {
  const auto packed = pack("x");
  const AssetEntry only[] = {{"/a.js", packed, 1}};
  EXPECT_FALSE(serve_asset(AssetTable{only, {}}, "/b.js", policy));
  EXPECT_TRUE(serve_asset(AssetTable{only, {}}, "/a.js", policy));
}

// Hashes go to the end of script-src, which also gains 'self' if it lacks it and is created if
// absent. With no hashes the last row gets no script-src, only tidier spacing and no closing
// semicolon.
TEST(AssetServing, PolicyCarriesTheScriptHashes) {
  const std::vector<std::string_view> one = {"'sha256-abc'"};
  struct Case {
    std::string_view configured;
    std::vector<std::string_view> hashes;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"default-src 'self'; script-src 'self'; img-src data:", one,
       "default-src 'self'; script-src 'self' 'sha256-abc'; img-src data:"},
      {"default-src 'self'; script-src https://cdn", one,
       "default-src 'self'; script-src 'self' https://cdn 'sha256-abc'"},
      {"default-src 'self'", one, "default-src 'self'; script-src 'self' 'sha256-abc'"},
      {"default-src 'self';  style-src  'self'  'unsafe-inline' ;",
       {},
       "default-src 'self'; style-src 'self' 'unsafe-inline'"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.configured));
    EXPECT_EQ(page_policy(c.configured, c.hashes), c.expected);
  }
}

std::string sha256_source(const std::string& bytes) {
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), digest);
  unsigned char b64[64] = {};
  // The 32 digest bytes encode to 44 characters plus a null, which fits in 64 and ends the string
  // built below.
  EVP_EncodeBlock(b64, digest, SHA256_DIGEST_LENGTH);
  return "'sha256-" + std::string(reinterpret_cast<char*>(b64)) + "'";
}

// The value of `name="..."` in the first element that begins with `tag`.
std::string attribute_after(const std::string& html, std::string_view tag, std::string_view name) {
  const auto at = html.find(tag);
  if (at == std::string::npos) return {};
  const auto end = html.find('>', at);
  const auto attr = html.find(std::string(name) + "=\"", at);
  if (attr == std::string::npos || attr > end) return {};
  // Skips the name, the equals sign and the opening quote: for src that is 3 + 2 = 5 characters.
  const auto from = attr + name.size() + 2;
  return html.substr(from, html.find('"', from) - from);
}

// The targets of the url(...) references to .woff2 files of a style sheet.
std::vector<std::string> woff2_urls(const std::string& css) {
  std::vector<std::string> out;
  for (auto at = css.find("url("); at != std::string::npos; at = css.find("url(", at + 4)) {
    auto url = css.substr(at + 4, css.find(')', at) - at - 4);
    if (!url.empty() && (url.front() == '"' || url.front() == '\'')) url = url.substr(1, url.size() - 2);
    if (url.ends_with(".woff2")) out.push_back(url);
  }
  return out;
}

// The page compiled into this build: every file inflates, the shell's policy
// carries the hash of the script actually served, fonts are typed as fonts
// and the style sheet names font files that exist.
TEST(EmbeddedPage, ShellScriptHashAndFonts) {
  const auto& table = embedded_assets();
  for (const auto& entry : table.entries) {
    SCOPED_TRACE(std::string(entry.key));
    const auto r = serve_asset(table, entry.key, policy);
    ASSERT_TRUE(r);
    // A damaged entry would be answered with the page shell, so a result alone proves little; the
    // key shows that the entry itself was served.
    EXPECT_EQ(r->key, entry.key);
    EXPECT_EQ(r->body.size(), entry.size);
    if (entry.key.ends_with(".woff2")) {
      EXPECT_EQ(r->content_type, "application/font-woff");
    }
  }

  const auto shell = serve_asset(table, "/", policy);
  ASSERT_TRUE(shell && shell->content_security_policy);
  EXPECT_EQ(shell->content_type, "text/html");
  EXPECT_NE(shell->body.find("id=\"root\""), std::string::npos);
  const auto script_path = attribute_after(shell->body, "<script", "src");
  ASSERT_FALSE(script_path.empty());
  const auto script = serve_asset(table, script_path, policy);
  ASSERT_TRUE(script);
  EXPECT_EQ(script->key, script_path);
  EXPECT_EQ(script->content_type, "text/javascript");
  // The hash is taken from the script as served and must come right after 'self', so a policy made
  // for a different script fails here.
  EXPECT_NE(shell->content_security_policy->find("script-src 'self' " + sha256_source(script->body)), std::string::npos)
      << *shell->content_security_policy;

  const auto css_path = attribute_after(shell->body, "<link", "href");
  // A page without a linked style sheet is accepted, and the font checks are then skipped.
  if (!css_path.empty()) {
    const auto css = serve_asset(table, css_path, policy);
    ASSERT_TRUE(css);
    EXPECT_EQ(css->content_type, "text/css");
    for (const auto& url : woff2_urls(css->body)) {
      const auto font = serve_asset(table, url, policy);
      ASSERT_TRUE(font);
      EXPECT_EQ(font->key, url);
      EXPECT_EQ(font->content_type, "application/font-woff");
    }
  }
}

}  // namespace
}  // namespace velmora::shell
