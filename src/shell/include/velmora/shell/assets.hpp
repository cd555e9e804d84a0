#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace velmora::shell {

// One file of the page, zlib-compressed, keyed by its URL path.
struct AssetEntry {
  std::string_view key;  // "/index.html", "/assets/index-<hash>.js", ...
  std::span<const unsigned char> compressed;
  std::size_t size;  // bytes once decompressed
};

struct AssetTable {
  std::span<const AssetEntry> entries;
  // "'sha256-<base64>'" of each script the page shell loads, for every page.
  std::span<const std::string_view> script_hashes;
};

// The page compiled into the program.
const AssetTable& embedded_assets();

struct AssetResponse {
  std::string key;  // the entry served
  std::string body;
  std::string content_type;
  std::optional<std::string> content_security_policy;  // set for pages (".html")
};

// Answers a request path (no query or fragment) from the table: one trailing
// "/" dropped, percent-decoded, "\" read as "/", then the key, key + ".html",
// key + "/index.html" and finally "/index.html". None when not even the page
// shell is there.
std::optional<AssetResponse> serve_asset(const AssetTable& table, std::string_view request_path,
                                         std::string_view policy);

// The configured policy with the script hashes added to script-src ('self'
// first when missing); directives joined by "; ".
std::string page_policy(std::string_view configured, std::span<const std::string_view> script_hashes);

// The content type: by the bytes' signature first, else by the path's extension.
std::string content_type_for(std::string_view path, std::string_view body);

}  // namespace velmora::shell
