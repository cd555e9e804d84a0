// The agent's replies are untrusted input: every parser must refuse bad
// bytes with an error and never read past its input.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "velmora/auth/agent/fingerprint.hpp"
#include "velmora/auth/agent/protocol.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace velmora::auth::agent;
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  if (auto ids = parse_identities_answer(bytes)) {
    for (const auto& id : *ids) {
      (void)fingerprint_of(id.public_key_blob, HashAlgorithm::sha256);
      // A certified key parses again as a plain key of its own.
      if (id.certificate && parse_public_key_blob(id.public_key_blob)->certificate) __builtin_trap();
    }
  }
  (void)parse_sign_response(bytes);
  // What a stand-in agent reads from its client must survive a re-encode.
  if (auto request = parse_sign_request(bytes)) {
    const auto again = encode_sign_request(request->key_blob, request->data, request->flags);
    if (std::string_view(again).substr(4) != bytes) __builtin_trap();
  }
  (void)parse_public_key_blob(bytes);
  (void)parse_frame_length(bytes.substr(0, 4));
  (void)parse_fingerprint(bytes);
  return 0;
}
