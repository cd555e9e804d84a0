#include "velmora/core/white_space.hpp"

#include <cstddef>
#include <optional>

namespace velmora::core {
namespace {

struct Decoded {
  char32_t code;
  std::size_t size;
};

std::optional<Decoded> decode_at(std::string_view text, std::size_t i) {
  const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
  const unsigned char lead = byte(i);
  if (lead < 0x80) return Decoded{lead, 1};
  std::size_t size = 0;
  char32_t code = 0;
  if ((lead & 0xE0) == 0xC0) {
    size = 2;
    code = lead & 0x1F;
  } else if ((lead & 0xF0) == 0xE0) {
    size = 3;
    code = lead & 0x0F;
  } else {
    // Every White_Space character lies below U+10000; a four-byte sequence is
    // never one, so it need not be decoded.
    return std::nullopt;
  }
  if (i + size > text.size()) return std::nullopt;
  for (std::size_t k = 1; k < size; ++k) {
    if ((byte(i + k) & 0xC0) != 0x80) return std::nullopt;
    code = (code << 6) | (byte(i + k) & 0x3F);
  }
  if (code < (size == 2 ? 0x80u : 0x800u)) return std::nullopt;  // overlong form
  return Decoded{code, size};
}

// Where the character that ends at `end` would start: back over at most two
// continuation bytes. decode_at then tells whether it is well formed.
std::size_t start_before(std::string_view text, std::size_t end) {
  std::size_t start = end - 1;
  while (start > 0 && end - start < 3 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) --start;
  return start;
}

}  // namespace

bool is_white_space(char32_t c) noexcept {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

std::string_view trim_white_space(std::string_view text) noexcept {
  std::size_t begin = 0;
  while (begin < text.size()) {
    const auto d = decode_at(text, begin);
    if (!d || !is_white_space(d->code)) break;
    begin += d->size;
  }
  std::size_t end = text.size();
  while (end > begin) {
    const std::size_t start = start_before(text, end);
    if (start < begin) break;
    const auto d = decode_at(text, start);
    if (!d || start + d->size != end || !is_white_space(d->code)) break;
    end = start;
  }
  return text.substr(begin, end - begin);
}

}  // namespace velmora::core
