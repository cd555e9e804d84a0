#pragma once

#include <string>

namespace velmora::core::test_support {

// The two contents the crash test saves in turn: different lengths and
// bytes, so any mix or cut of them is recognised.
inline std::string crash_content(int which) {
  const std::size_t size = which == 0 ? 6000 : 9000;
  std::string text(size, '\0');
  for (std::size_t i = 0; i < size; ++i) {
    text[i] = static_cast<char>(which == 0 ? 'a' + i % 26 : 'A' + (i * 7) % 26);
  }
  return text;
}

}  // namespace velmora::core::test_support
