/*
 * Encodes and decodes SSH agent protocol messages in memory, with no I/O of its own. The encoders
 * build a body whose first byte is the message type and pass it to frame, which puts the length in
 * front. The reply and request parsers expect a body with that prefix already taken off;
 * parse_frame_length handles the prefix alone, so a caller reads four bytes, then as many as it
 * returns. Besides the client's side there are parse_sign_request and the reply encoders for the
 * agent's side. Parsed results are built from copies, so they don't depend on the input buffer.
 */
#include "velmora/auth/agent/protocol.hpp"

#include <array>
#include <optional>

namespace velmora::auth::agent {
namespace {

// Reads SSH wire values from a byte range; every read checks the length.
class Reader {
 public:
  explicit Reader(std::string_view bytes) : rest_(bytes) {}

  std::optional<std::uint8_t> byte() {
    if (rest_.empty()) return std::nullopt;
    const auto value = static_cast<std::uint8_t>(rest_.front());
    rest_.remove_prefix(1);
    return value;
  }
  std::optional<std::uint32_t> u32() {
    if (rest_.size() < 4) return std::nullopt;
    std::uint32_t value = 0;
    // The wire order is big-endian: bytes 00 00 01 02 give 258. The cast to an unsigned byte keeps
    // values of 0x80 and above from being sign-extended into the upper bits.
    for (int i = 0; i < 4; ++i) value = (value << 8) | static_cast<std::uint8_t>(rest_[i]);
    rest_.remove_prefix(4);
    return value;
  }
  // The result is a view into the input, valid only while those bytes live. If the length is
  // larger than what is left, its four bytes are already consumed, so a caller must give up on the
  // message after an empty result.
  std::optional<std::string_view> string() {
    const auto length = u32();
    if (!length || *length > rest_.size()) return std::nullopt;
    const auto value = rest_.substr(0, *length);
    rest_.remove_prefix(*length);
    return value;
  }
  // A whole string field with its length prefix, as it stands in the input.
  std::optional<std::string_view> raw_string() {
    // The field's extent comes from how far string() moved the reader: a field with 3 bytes of
    // content moves it by 7, and those 7 bytes are returned.
    const auto before = rest_;
    if (!string()) return std::nullopt;
    return before.substr(0, before.size() - rest_.size());
  }
  bool at_end() const noexcept { return rest_.empty(); }

 private:
  std::string_view rest_;
};

void put_u32(std::string& out, std::uint32_t value) {
  out.push_back(static_cast<char>((value >> 24) & 0xff));
  out.push_back(static_cast<char>((value >> 16) & 0xff));
  out.push_back(static_cast<char>((value >> 8) & 0xff));
  out.push_back(static_cast<char>(value & 0xff));
}

void put_string(std::string& out, std::string_view value) {
  put_u32(out, static_cast<std::uint32_t>(value.size()));
  out.append(value);
}

bool is_failure(std::uint8_t type) {
  // OpenSSH's own client also takes the two legacy failure codes as refusals.
  return type == static_cast<std::uint8_t>(MessageType::failure) || type == 30 || type == 102;
}

// Tells parse_public_key_blob how to turn a certificate blob back into the blob of the plain key
// inside it. A wrong key_fields count would yield a key blob that is cut short or has certificate
// fields at its end.
struct CertificateLayout {
  std::string_view certificate_type;
  std::string_view key_type;
  int key_fields;  // the certified key's fields, after the nonce
};

constexpr std::array<CertificateLayout, 9> k_certificates{{
    {"ssh-rsa-cert-v01@openssh.com", "ssh-rsa", 2},
    {"ssh-dss-cert-v01@openssh.com", "ssh-dss", 4},
    {"ecdsa-sha2-nistp256-cert-v01@openssh.com", "ecdsa-sha2-nistp256", 2},
    {"ecdsa-sha2-nistp384-cert-v01@openssh.com", "ecdsa-sha2-nistp384", 2},
    {"ecdsa-sha2-nistp521-cert-v01@openssh.com", "ecdsa-sha2-nistp521", 2},
    {"ssh-ed25519-cert-v01@openssh.com", "ssh-ed25519", 1},
    {"sk-ecdsa-sha2-nistp256-cert-v01@openssh.com", "sk-ecdsa-sha2-nistp256@openssh.com", 3},
    {"sk-ssh-ed25519-cert-v01@openssh.com", "sk-ssh-ed25519@openssh.com", 2},
    {"ssh-xmss-cert-v01@openssh.com", "ssh-xmss@openssh.com", 2},
}};

}  // namespace

// The length counts the body only, not its own four bytes: the one-byte body of a key list request
// becomes five bytes, starting 00 00 00 01.
std::string frame(std::string_view body) {
  std::string out;
  out.reserve(body.size() + 4);
  put_u32(out, static_cast<std::uint32_t>(body.size()));
  out.append(body);
  return out;
}

Result<std::uint32_t> parse_frame_length(std::string_view prefix) {
  Reader reader(prefix);
  const auto length = reader.u32();
  // The prefix must be exactly four bytes; at_end refuses a longer one, so passing a whole frame
  // here is an error.
  if (!length || !reader.at_end()) return fail("agent reply has a malformed length");
  if (*length == 0) return fail("agent reply is empty");
  // This limit is checked before the caller sees the length, so a buffer sized from the result
  // holds at most k_max_message bytes.
  if (*length > k_max_message) return fail("agent reply is too long");
  return *length;
}

std::string encode_request_identities() {
  return frame(std::string(1, static_cast<char>(MessageType::request_identities)));
}

std::string encode_sign_request(std::string_view key_blob, std::string_view data, std::uint32_t flags) {
  std::string body(1, static_cast<char>(MessageType::sign_request));
  put_string(body, key_blob);
  put_string(body, data);
  put_u32(body, flags);
  return frame(body);
}

// For a type that isn't in k_certificates, the blob is returned unchanged as the public key, and
// nothing after the type field is checked. A certificate is reduced to its plain key, so that both
// forms of one key can be compared by the same blob.
Result<PublicKeyInfo> parse_public_key_blob(std::string_view blob) {
  Reader reader(blob);
  const auto type = reader.string();
  if (!type || type->empty()) return fail("agent key blob has no key type");
  PublicKeyInfo info{std::string(*type), false, std::string(blob)};
  for (const auto& layout : k_certificates) {
    if (*type != layout.certificate_type) continue;
    if (!reader.string()) return fail("agent certificate is truncated");  // nonce
    // The plain key is the key type's name followed by the certified fields with their prefixes.
    // For Ed25519 that is 4 + 11 bytes for "ssh-ed25519" and 4 + 32 for the key, 51 in all. What
    // follows in the certificate, such as its serial number and signature, is left unread.
    std::string key;
    put_string(key, layout.key_type);
    for (int i = 0; i < layout.key_fields; ++i) {
      const auto field = reader.raw_string();
      if (!field) return fail("agent certificate is truncated");
      key.append(*field);
    }
    info.certificate = true;
    info.public_key_blob = std::move(key);
    break;
  }
  return info;
}

Result<std::vector<AgentIdentity>> parse_identities_answer(std::string_view body) {
  Reader reader(body);
  const auto type = reader.byte();
  if (!type) return fail("agent reply is empty");
  // Refusal is tested before the expected type, so that a locked or unwilling agent gives a
  // different error from one that sends the wrong message.
  if (is_failure(*type)) return fail("the agent refused to list its keys");
  if (*type != static_cast<std::uint8_t>(MessageType::identities_answer)) {
    return fail("agent sent an unexpected reply to the key list request");
  }
  const auto count = reader.u32();
  if (!count) return fail("agent key list is truncated");
  std::vector<AgentIdentity> identities;
  // The count is only the agent's claim, so no memory is reserved from it: with a count of 5 and
  // two entries present, the third pass fails. One unreadable entry rejects the whole list.
  for (std::uint32_t i = 0; i < *count; ++i) {
    const auto blob = reader.string();
    const auto comment = reader.string();
    if (!blob || !comment) return fail("agent key list is truncated");
    auto info = parse_public_key_blob(*blob);
    if (!info) return std::unexpected(info.error());
    // key_blob keeps the bytes as the agent sent them, certificate included, while public_key_blob
    // holds the plain key. A certificate's comment is replaced by an empty one.
    identities.push_back(AgentIdentity{
        .key_blob = std::string(*blob),
        .comment = info->certificate ? std::string() : std::string(*comment),
        .key_type = std::move(info->key_type),
        .certificate = info->certificate,
        .public_key_blob = std::move(info->public_key_blob),
    });
  }
  if (!reader.at_end()) return fail("agent key list has trailing bytes");
  return identities;
}

// Returns the contents of the signature field without its outer length prefix;
// encode_sign_response puts that prefix back.
Result<std::string> parse_sign_response(std::string_view body) {
  Reader reader(body);
  const auto type = reader.byte();
  if (!type) return fail("agent reply is empty");
  if (is_failure(*type)) return fail("the agent refused to sign");
  if (*type != static_cast<std::uint8_t>(MessageType::sign_response)) {
    return fail("agent sent an unexpected reply to the sign request");
  }
  const auto signature = reader.string();
  if (!signature || !reader.at_end()) return fail("agent signature reply is malformed");
  Reader check(*signature);
  if (!check.string() || !check.string() || !check.at_end()) {
    return fail("agent signature reply is malformed");
  }
  return std::string(*signature);
}

Result<SignRequest> parse_sign_request(std::string_view body) {
  Reader reader(body);
  const auto type = reader.byte();
  if (!type || *type != static_cast<std::uint8_t>(MessageType::sign_request)) {
    return fail("not a sign request");
  }
  const auto key = reader.string();
  const auto data = reader.string();
  const auto flags = reader.u32();
  // The three reads run even if an early one fails, which is harmless because a single empty
  // result rejects the message. Bytes left after the flags reject it too.
  if (!key || !data || !flags || !reader.at_end()) return fail("sign request is malformed");
  return SignRequest{std::string(*key), std::string(*data), *flags};
}

std::string encode_failure() { return frame(std::string(1, static_cast<char>(MessageType::failure))); }

// Writes what parse_identities_answer reads: the type, a count, then a blob and comment for each
// identity. An empty list is a valid answer with a count of 0, unlike encode_failure.
std::string encode_identities_answer(const std::vector<AgentIdentity>& identities) {
  std::string body(1, static_cast<char>(MessageType::identities_answer));
  put_u32(body, static_cast<std::uint32_t>(identities.size()));
  for (const auto& identity : identities) {
    put_string(body, identity.key_blob);
    put_string(body, identity.comment);
  }
  return frame(body);
}

std::string encode_sign_response(std::string_view signature) {
  std::string body(1, static_cast<char>(MessageType::sign_response));
  put_string(body, signature);
  return frame(body);
}

}  // namespace velmora::auth::agent
