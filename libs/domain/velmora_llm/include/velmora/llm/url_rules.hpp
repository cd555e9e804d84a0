#pragma once

// Which URLs the local model back ends may use: the built-in Ollama
// integration only a loopback server; a user-configured endpoint https to any
// host and plain http only to a loopback host. No name is looked up.
//
// A URL is read once, by the host rules of the WHATWG URL Standard
// (`http::parse_url`), and the request goes to the host and port read there:
// "http://127.1/v1" is 127.0.0.1, "http://127.0.0.1.evil.example" is a name.
// A base URL carries no user name or password, query or fragment. Texts quote
// the URL as given, between backquotes, without its user name and password.

#include <string_view>

#include "velmora/core/error.hpp"
#include "velmora/http/url.hpp"

namespace velmora::llm {

// `http::Url::is_loopback` of the text; text that does not parse as a URL is
// not loopback.
bool is_loopback_url(std::string_view url);

// Refusals:
//   "invalid Ollama base URL `<url>`: <parser error>"
//   "refusing Ollama base URL `<url>` — only http/https URLs are supported"
//   "refusing Ollama base URL `<url>` — a user name or password in the URL is not supported"
//   "refusing Ollama base URL `<url>` — a base URL takes no query or fragment (`?`, `#`)"
//   "refusing non-loopback Ollama base URL `<url>` — the built-in Ollama integration is loopback-only (add a custom endpoint for a remote server)"
Result<http::Url> ollama_base_url(std::string_view url);
Result<void> validate_ollama_base_url(std::string_view url);

// Refusals:
//   "invalid endpoint URL `<url>`: <parser error>"
//   "refusing endpoint `<url>` — only http (loopback) or https URLs are supported"
//   "refusing endpoint `<url>` — a user name or password in the URL is not supported; give the endpoint a token instead"
//   "refusing endpoint `<url>` — a base URL takes no query or fragment (`?`, `#`)"
//   "refusing plain-HTTP endpoint `<url>` on a non-loopback host — device output would cross the network unencrypted; use https (the OS trust store, including enterprise CAs, is honored)"
Result<http::Url> endpoint_url(std::string_view url);
Result<void> validate_endpoint_url(std::string_view url);

// True when the text parses as a URL whose scheme is https (any letter case).
bool is_https_url(std::string_view url);

// `base` with its path's trailing slashes dropped and `path` (already
// percent-encoded, starting with "/") appended.
http::Url with_path(http::Url base, std::string_view path);

}  // namespace velmora::llm
