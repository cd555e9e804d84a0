#include "velmora/core/os_error.hpp"

#include <string.h>

#include <fmt/core.h>

#include <string_view>

namespace velmora::core {

std::string os_error_text(int errnum) {
  char buffer[256];
  // GNU strerror_r returns the message, which may or may not live in `buffer`.
  std::string_view text = strerror_r(errnum, buffer, sizeof buffer);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\n' || text.back() == '\r' || text.back() == '\t')) {
    text.remove_suffix(1);
  }
  return fmt::format("{} (os error {})", text, errnum);
}

}  // namespace velmora::core
