// Strict decoding means a text that decodes is the one canonical encoding of
// its bytes; any bytes encode to a text that decodes back to them, and the
// table encoder writes what the constant-time one writes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "velmora/core/base64.hpp"

using namespace velmora::core;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  if (const auto bytes = base64_decode(input); bytes && base64_encode(*bytes) != input) std::abort();
  if (const auto bytes = base64_decode_unpadded(input); bytes && base64_encode_unpadded(*bytes) != input) {
    std::abort();
  }
  if (base64_decode(base64_encode(input)) != input) std::abort();
  if (base64_decode_unpadded(base64_encode_unpadded(input)) != input) std::abort();
  std::string appended;
  append_base64_unpadded(appended, input);
  if (appended != base64_encode_unpadded(input)) std::abort();
  return 0;
}
