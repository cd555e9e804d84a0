/*
 * Byte-wise trimming and lower-casing that ignore the locale, so UTF-8 bytes above 0x7F pass
 * unchanged.
 */
#include "ascii.hpp"

namespace velmora::core {

namespace {
constexpr std::string_view k_space = " \t\r\n\f\v";
}

std::string_view trim_ascii(std::string_view text) noexcept {
  const auto first = text.find_first_not_of(k_space);
  // Empty or all white space: without this return, substr would throw on npos.
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(k_space) - first + 1);
}

std::string lower_ascii(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

}  // namespace velmora::core
