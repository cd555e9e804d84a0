// A server's SFTP bytes are untrusted: the reader must take any of them, in
// any split, and every packet it cuts out must decode or fail cleanly.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "velmora/files/sftp_packet.hpp"

namespace {

std::vector<std::string> fuzz_cut(std::string_view bytes, std::size_t step, bool& broke) {
  velmora::files::sftp::PacketReader reader(4096);
  std::vector<std::string> bodies;
  for (std::size_t at = 0; at < bytes.size() && !broke; at += step) {
    reader.feed(bytes.substr(at, step));
    for (;;) {
      auto next = reader.next();
      if (!next) {
        broke = true;
        break;
      }
      if (!*next) break;
      bodies.push_back(std::move(**next));
    }
  }
  return bodies;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  // The bytes as one packet body.
  if (auto reply = velmora::files::sftp::decode_reply(bytes)) {
    [[maybe_unused]] auto id = velmora::files::sftp::reply_id(*reply);
  }
  [[maybe_unused]] auto limits = velmora::files::sftp::decode_limits(bytes);
  // The bytes as a stream, whole and in pieces: how they are cut must not
  // change the packets found.
  bool whole_broke = false;
  bool split_broke = false;
  const auto whole = fuzz_cut(bytes, size > 0 ? size : 1, whole_broke);
  const auto split = fuzz_cut(bytes, size > 0 ? (data[0] % 7) + 1 : 1, split_broke);
  if (whole != split || whole_broke != split_broke) __builtin_trap();
  for (const auto& body : whole) {
    [[maybe_unused]] auto reply = velmora::files::sftp::decode_reply(body);
  }
  return 0;
}
