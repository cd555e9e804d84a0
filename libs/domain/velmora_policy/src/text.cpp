/*
 * Decodes multibyte UTF-8 sequences and lower-cases text, optionally composing it to NFC first.
 * Pure ASCII is lowered byte by byte; other text goes through ICU, where both public functions end
 * in the same lowering step.
 */
#include "text.hpp"

#include <unicode/locid.h>
#include <unicode/normalizer2.h>
#include <unicode/unistr.h>

#include <algorithm>

#include "velmora/core/utf8.hpp"

namespace velmora::policy {

char32_t next_multibyte_char(std::string_view s, std::size_t& i) noexcept {
  const auto b = static_cast<unsigned char>(s[i]);
  const std::size_t len = (b >> 5) == 0x6 ? 2 : (b >> 4) == 0xE ? 3 : (b >> 3) == 0x1E ? 4 : 0;
  // A bad sequence uses up a single byte, so what follows it is still decoded: through next_char,
  // C3 41 gives U+FFFD and then 'A'.
  if (len == 0 || i + len > s.size() || !core::is_valid_utf8(s.substr(i, len))) {
    ++i;
    return 0xFFFD;
  }
  char32_t c = len == 2 ? (b & 0x1F) : len == 3 ? (b & 0x0F) : (b & 0x07);
  for (std::size_t k = 1; k < len; ++k) c = (c << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
  i += len;
  return c;
}

namespace {

bool is_ascii_text(std::string_view s) {
  return std::ranges::all_of(s, [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

std::string ascii_lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

std::string lower_of(icu::UnicodeString u) {
  // The root locale keeps the result independent of the host: under a Turkish default, 'I' would
  // become a dotless i.
  u.toLower(icu::Locale::getRoot());
  std::string out;
  u.toUTF8String(out);
  return out;
}

}  // namespace

std::string unicode_lower(std::string_view s) {
  if (is_ascii_text(s)) return ascii_lower(s);
  return lower_of(icu::UnicodeString::fromUTF8(icu::StringPiece(s.data(), static_cast<int32_t>(s.size()))));
}

std::string nfc_lower(std::string_view s) {
  if (is_ascii_text(s)) return ascii_lower(s);
  const auto u = icu::UnicodeString::fromUTF8(icu::StringPiece(s.data(), static_cast<int32_t>(s.size())));
  UErrorCode status = U_ZERO_ERROR;
  const icu::Normalizer2* nfc = icu::Normalizer2::getNFCInstance(status);
  // A normalizer failure is not reported; the text is then lowered without being composed.
  if (U_FAILURE(status) || nfc == nullptr) return lower_of(u);
  icu::UnicodeString normalized = nfc->normalize(u, status);
  if (U_FAILURE(status)) return lower_of(u);
  return lower_of(std::move(normalized));
}

}  // namespace velmora::policy
