/*
 * Copies headers into owned strings in their given order, repeated names included, and bounds both
 * their number and the size of each value.
 */
#include "velmora/api/headers.hpp"

#include "velmora/core/utf8.hpp"

namespace velmora::api {
namespace {

// The largest character boundary of valid UTF-8 `text` not beyond `limit`.
std::size_t boundary_at_most(std::string_view text, std::size_t limit) {
  // text[cut] is read at once, so limit must be below the text's size; the caller ensures this.
  std::size_t cut = limit;
  while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
  return cut;
}

}  // namespace

std::vector<std::pair<std::string, std::string>> collect_api_headers(
    std::span<const std::pair<std::string_view, std::string_view>> headers) {
  std::vector<std::pair<std::string, std::string>> pairs;
  for (const auto& [name, raw] : headers) {
    if (pairs.size() == k_max_api_headers) break;
    // Decoded before measuring, because the cut below needs valid UTF-8.
    std::string value = core::decode_utf8_lossy(raw);
    if (value.size() > k_max_api_header_value_bytes) {
      value.resize(boundary_at_most(value, k_max_api_header_value_bytes));
      // Added after the cut, so a shortened value exceeds the limit by the ellipsis's three bytes.
      value += "\u2026";
    }
    pairs.emplace_back(std::string(name), std::move(value));
  }
  return pairs;
}

}  // namespace velmora::api
