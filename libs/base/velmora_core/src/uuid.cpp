/*
 * Makes random version 4 UUIDs in lower-case text and checks whether a text has the UUID shape.
 * The check looks at length, dashes and hex digits, so upper case and other versions pass as well.
 */
#include "velmora/core/uuid.hpp"

#include <array>
#include <cstddef>

#include "velmora/core/random.hpp"

namespace velmora::core {

std::string new_uuid_v4() {
  std::array<std::byte, 16> bytes{};
  fill_random(bytes);
  // Only the top four bits are replaced: FF becomes 4F, which keeps the random low half.
  bytes[6] = (bytes[6] & std::byte{0x0F}) | std::byte{0x40};  // version 4
  bytes[8] = (bytes[8] & std::byte{0x3F}) | std::byte{0x80};  // RFC variant
  constexpr char digits[] = "0123456789abcdef";
  std::string text;
  text.reserve(36);
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    // Dashes before these bytes give groups of 8, 4, 4, 4 and 12 digits.
    if (i == 4 || i == 6 || i == 8 || i == 10) text.push_back('-');
    const auto value = std::to_integer<unsigned>(bytes[i]);
    text.push_back(digits[value >> 4]);
    text.push_back(digits[value & 0x0F]);
  }
  return text;
}

bool is_uuid(std::string_view text) noexcept {
  if (text.size() != 36) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    // The same dashes counted in characters.
    if (i == 8 || i == 13 || i == 18 || i == 23) {
      if (c != '-') return false;
    } else if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'))) {
      return false;
    }
  }
  return true;
}

}  // namespace velmora::core
