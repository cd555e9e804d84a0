// Stripped text holds no escape, no control other than tab, CR and LF, no CR
// right before a LF or at the start of a line, and stripping it again changes
// nothing.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "velmora/core/terminal_text.hpp"

using namespace velmora::core;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const auto once = strip_terminal_controls(input);
  if (once.size() > input.size()) std::abort();
  for (std::size_t i = 0; i < once.size(); ++i) {
    const auto c = static_cast<unsigned char>(once[i]);
    if ((c < 0x20 && c != '\t' && c != '\r' && c != '\n') || c == 0x7f) std::abort();
    if (c == '\r' && i + 1 < once.size() && once[i + 1] == '\n') std::abort();
    if (c == '\r' && (i == 0 || once[i - 1] == '\n')) std::abort();
  }
  if (strip_terminal_controls(once) != once) std::abort();
  return 0;
}
