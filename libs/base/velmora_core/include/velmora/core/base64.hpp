#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace velmora::core {

// Standard alphabet (RFC 4648 section 4), with "=" padding.
std::string base64_encode(std::string_view bytes);
// Standard alphabet without padding.
std::string base64_encode_unpadded(std::string_view bytes);
// The same text appended to `out`, by plain table lookup. The encoders above
// run in constant time, for secrets; this one is for bulk data that is not
// secret (a terminal's output), where that would cost more than the rest of
// its road to the page.
void append_base64_unpadded(std::string& out, std::string_view bytes);

// Strict decoders: any character outside the alphabet (white space included),
// wrong or missing padding, or non-zero unused bits refuse the whole text.
std::optional<std::string> base64_decode(std::string_view text);
std::optional<std::string> base64_decode_unpadded(std::string_view text);

// Why `text` is not unpadded standard Base64: "Invalid padding", "Invalid
// symbol 32, offset 4.", "Invalid input length." or "Invalid last symbol 104,
// offset 1."; nothing when it decodes.
std::optional<std::string> base64_unpadded_fault(std::string_view text);

}  // namespace velmora::core
