// Whatever config.toml the reader accepts, the rewritten text must read back,
// and rewriting what it reads gives the same text again (texts are compared,
// not tables, because a NaN never equals itself).

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "velmora/config/config_table.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto root = velmora::config::parse_config_text(text);
  if (!root) return 0;
  const std::string written = velmora::config::write_config_text(*root);
  auto again = velmora::config::parse_config_text(written);
  if (!again) std::abort();
  if (velmora::config::write_config_text(*again) != written) std::abort();
  return 0;
}
