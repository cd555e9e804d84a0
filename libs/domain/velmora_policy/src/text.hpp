#pragma once

#include <cstddef>
#include <string_view>

namespace velmora::policy {

char32_t next_multibyte_char(std::string_view s, std::size_t& i) noexcept;

// The scalar value at `i` of a UTF-8 text, advancing `i`; a byte that does
// not start a well-formed sequence counts as one U+FFFD.
inline char32_t next_char(std::string_view s, std::size_t& i) noexcept {
  const auto b = static_cast<unsigned char>(s[i]);
  if (b < 0x80) {
    ++i;
    return b;
  }
  return next_multibyte_char(s, i);
}

// U+0000..U+001F and U+007F..U+009F.
constexpr bool is_control(char32_t c) noexcept { return c < 0x20 || (c >= 0x7F && c <= 0x9F); }

}  // namespace velmora::policy

#include <string>

namespace velmora::policy {

// Full Unicode lower-case mapping (final sigma included).
std::string unicode_lower(std::string_view s);
// Normalization Form C, then the full lower-case mapping.
std::string nfc_lower(std::string_view s);

}  // namespace velmora::policy
