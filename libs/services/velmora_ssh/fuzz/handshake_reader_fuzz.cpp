// A server's plain handshake bytes are untrusted: the reader must take any of
// them, in any split, without reading past its input.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "../src/handshake_tap.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  velmora::ssh::detail::HandshakeReader whole;
  whole.feed(bytes);
  velmora::ssh::detail::HandshakeReader split;
  const std::size_t step = size > 0 ? (data[0] % 7) + 1 : 1;
  for (std::size_t at = 0; at < size; at += step) split.feed(bytes.substr(at, step));
  // How the bytes are cut must not change what is found.
  if (whole.disconnect().has_value() != split.disconnect().has_value()) __builtin_trap();
  return 0;
}
