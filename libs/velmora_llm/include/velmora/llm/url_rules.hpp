#pragma once

// Which URLs the local model back ends may use: the built-in Ollama
// integration only a loopback server; a user-configured endpoint https to any
// host and plain http only to a loopback host. No name is looked up.

#include <string_view>

#include "velmora/core/error.hpp"

namespace velmora::llm {

// "localhost" in any letter case, an IPv4 address 127.x.x.x, or [::1].
// Text that does not parse as a URL is not loopback.
bool is_loopback_url(std::string_view url);

// Refusals (the URL as given, between backquotes):
//   "invalid Ollama base URL `<url>`: <parser error>"
//   "refusing Ollama base URL `<url>` — only http/https URLs are supported"
//   "refusing non-loopback Ollama base URL `<url>` — the built-in Ollama integration is loopback-only (add a custom endpoint for a remote server)"
Result<void> validate_ollama_base_url(std::string_view url);

// Refusals:
//   "invalid endpoint URL `<url>`: <parser error>"
//   "refusing plain-HTTP endpoint `<url>` on a non-loopback host — device output would cross the network unencrypted; use https (the OS trust store, including enterprise CAs, is honored)"
//   "refusing endpoint `<url>` — only http (loopback) or https URLs are supported"
Result<void> validate_endpoint_url(std::string_view url);

// True when the text parses as a URL whose scheme is https (any letter case).
bool is_https_url(std::string_view url);

}  // namespace velmora::llm
