// The streaming decoder must give the one-shot result for any way of cutting
// the input, and the result is always valid UTF-8 that keeps valid input as is.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "velmora/core/utf8.hpp"

using namespace velmora::core;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  // The first byte chooses the chunk sizes (1 to 8, cycling).
  const unsigned pattern = data[0];
  const std::string_view input(reinterpret_cast<const char*>(data + 1), size - 1);

  const std::string whole = decode_utf8_lossy(input);
  if (!is_valid_utf8(whole)) std::abort();
  if (is_valid_utf8(input) != (whole == input)) std::abort();

  Utf8StreamDecoder decoder;
  std::string streamed;
  std::size_t pos = 0;
  for (unsigned i = 0; pos < input.size(); ++i) {
    const std::size_t chunk = 1 + ((pattern >> (i % 8)) * 3 + i) % 8;
    decoder.decode(input.substr(pos, chunk), streamed);
    pos += chunk;
  }
  decoder.finish(streamed);
  if (streamed != whole) std::abort();
  return 0;
}
