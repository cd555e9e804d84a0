// Feeds arbitrary bytes to the strict reader; whatever it accepts must write
// back to text that reads again to the same value.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "velmora/json/reader.hpp"
#include "velmora/json/writer.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto value = velmora::json::parse_text(text);
  if (!value) return 0;
  auto written = velmora::json::encode_compact(*value);
  if (!written) std::abort();
  auto again = velmora::json::parse_text(*written);
  if (!again) std::abort();
  auto rewritten = velmora::json::encode_compact(*again);
  if (!rewritten || *rewritten != *written) std::abort();
  return 0;
}
