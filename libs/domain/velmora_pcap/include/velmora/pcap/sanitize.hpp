#pragma once

// Display-safe text: what every text taken from a packet or a capture file
// passes before it reaches a field, an info line or a capture name.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace velmora::pcap {

// Decodes bytes as UTF-8, each invalid sequence becoming U+FFFD.
std::string lossy_utf8(std::span<const std::uint8_t> bytes);
std::string lossy_utf8(std::string_view bytes);

// Controls, zero-width and directional marks, bidi embeddings, overrides and
// isolates and U+FEFF each become one ".". Invalid UTF-8 becomes U+FFFD first.
std::string replace_unsafe_chars(std::string_view text);
// Cuts to `n` characters plus "…" when longer.
std::string truncate_chars(std::string_view text, std::size_t n);
std::string sanitize_display(std::string_view text);        // n = 1024
std::string sanitize_display_short(std::string_view text);  // n = 256

}  // namespace velmora::pcap
