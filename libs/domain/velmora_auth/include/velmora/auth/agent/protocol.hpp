#pragma once

// The SSH agent protocol's messages, as pure encoders and parsers (no I/O).
// A message on the wire is a 32-bit big-endian length and a body whose
// first byte is the message type.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "velmora/core/error.hpp"

namespace velmora::auth::agent {

// Longest message body accepted from an agent.
inline constexpr std::size_t k_max_message = 256 * 1024;

enum class MessageType : std::uint8_t {
  failure = 5,
  request_identities = 11,
  identities_answer = 12,
  sign_request = 13,
  sign_response = 14,
};

// Flags of a sign request: which hash an RSA key signs with.
inline constexpr std::uint32_t k_sign_rsa_sha2_256 = 2;
inline constexpr std::uint32_t k_sign_rsa_sha2_512 = 4;

// A public key blob read far enough to know its type and, for a
// certificate, the key it certifies.
struct PublicKeyInfo {
  std::string key_type;         // the blob's own type name
  bool certificate = false;
  std::string public_key_blob;  // the blob itself, or the certified key's blob
};

// One key that the agent offers.
struct AgentIdentity {
  std::string key_blob;  // as the agent sent it; sign requests name the key by it
  std::string comment;   // empty for a certificate
  std::string key_type;  // of key_blob, e.g. "ssh-ed25519-cert-v01@openssh.com"
  bool certificate = false;
  std::string public_key_blob;  // the plain public key; fingerprints are taken of it

  friend bool operator==(const AgentIdentity&, const AgentIdentity&) = default;
};

// The 4-byte length prefix put before `body`.
std::string frame(std::string_view body);
// The body length a 4-byte prefix announces; refuses more than k_max_message
// and an empty body.
Result<std::uint32_t> parse_frame_length(std::string_view prefix);

std::string encode_request_identities();  // framed
std::string encode_sign_request(std::string_view key_blob, std::string_view data,
                                std::uint32_t flags);  // framed

// Bodies (type byte first) of the agent's replies.
Result<std::vector<AgentIdentity>> parse_identities_answer(std::string_view body);
// The signature blob (algorithm name and signature, SSH-encoded).
Result<std::string> parse_sign_response(std::string_view body);

Result<PublicKeyInfo> parse_public_key_blob(std::string_view blob);

// The agent's side, for a small agent that stands in front of a real one.
struct SignRequest {
  std::string key_blob;
  std::string data;
  std::uint32_t flags = 0;
};
// Body (type byte first) of a client's sign request.
Result<SignRequest> parse_sign_request(std::string_view body);
std::string encode_failure();  // framed
std::string encode_identities_answer(const std::vector<AgentIdentity>& identities);  // framed
std::string encode_sign_response(std::string_view signature);  // framed

}  // namespace velmora::auth::agent
