/*
 * Checks the byte layout of SSH agent messages without a running agent: small builders assemble
 * messages by hand, and the tests compare them with what the encoders emit and what the parsers
 * accept. Encoders return a whole frame with its four-byte length in front, while the message
 * parsers take the body alone, so round trips cut off the first four bytes. The key blobs built
 * here also feed the fingerprint tests, which cover the text form of a fingerprint, the parsing of
 * pins and the choice of an identity by its pin. Error texts are compared word for word, so
 * rewording one in the library breaks a test here.
 */
#include <gtest/gtest.h>

#include "velmora/auth/agent/fingerprint.hpp"
#include "velmora/auth/agent/protocol.hpp"
#include "velmora/auth/backends/ssh_agent.hpp"
#include "velmora/core/base64.hpp"

namespace velmora::auth::agent {
namespace {

// Most significant byte first, as SSH wire data requires: 260 becomes 00 00 01 04. Each cast keeps
// the low eight bits of the shifted value.
std::string u32(std::uint32_t v) {
  return {static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8), static_cast<char>(v)};
}
// A length-prefixed field, so str("KEY") takes 7 bytes: 00 00 00 03 and the three letters.
std::string str(std::string_view s) { return u32(static_cast<std::uint32_t>(s.size())) + std::string(s); }
std::string byte(MessageType t) { return std::string(1, static_cast<char>(t)); }

// A public key blob is its type name followed by the key's fields. The repeated bytes are filler,
// which is enough because these tests look at structure and hashes and verify no signature. This
// blob is 4 + 11 + 4 + 32 = 51 bytes long.
const std::string k_ed_key = str("ssh-ed25519") + str(std::string(32, '\x11'));
const std::string k_rsa_key = str("ssh-rsa") + str("\x01\x00\x01") + str(std::string(64, '\x22'));

// A certificate for `key` (its fields after the type), with made-up trailing fields.
std::string certificate(std::string_view type, std::string_view fields) {
  // The nonce stands between the type and the key's fields, so a parser has to step over it to
  // rebuild the plain key blob. The explicit length 8 keeps the zero bytes, at the first of which
  // a plain literal would end.
  return str(type) + str("nonce-bytes") + std::string(fields) + std::string("\0\0\0\0\0\0\0\1", 8) + str("rest");
}

TEST(AgentProtocolTest, RequestsAreFramed) {
  EXPECT_EQ(encode_request_identities(), u32(1) + "\x0b");
  // The frame length leaves out its own four bytes: 1 for the type, 7 for "KEY" with its prefix, 8
  // for "DATA" with its prefix and 4 for the flags make 20.
  EXPECT_EQ(encode_sign_request("KEY", "DATA", k_sign_rsa_sha2_512),
            u32(1 + 7 + 8 + 4) + "\x0d" + str("KEY") + str("DATA") + u32(4));
}

TEST(AgentProtocolTest, AgentSideMessages) {
  const auto request = parse_sign_request("\x0d" + str("KEY") + str("DATA") + u32(2));
  ASSERT_TRUE(request.has_value());
  EXPECT_EQ(request->key_blob, "KEY");
  EXPECT_EQ(request->data, "DATA");
  EXPECT_EQ(request->flags, 2u);
  // In turn: the flags are missing, one byte is left over, the message is of another type, and
  // there is nothing at all.
  for (const std::string& bad :
       {std::string("\x0d") + str("KEY") + str("DATA"), std::string("\x0d") + str("KEY") + str("DATA") + u32(2) + "x",
        std::string("\x0b"), std::string()}) {
    EXPECT_FALSE(parse_sign_request(bad).has_value());
  }
  EXPECT_EQ(encode_failure(), u32(1) + "\x05");
  // For a plain key the last field, the public key blob, equals the key blob itself; the two
  // differ only for a certificate.
  const AgentIdentity id{k_ed_key, "work", "ssh-ed25519", false, k_ed_key};
  const auto answer = encode_identities_answer({id});
  // Comparing whole identities shows that the parser derives the key type and public key blob
  // again from the key blob.
  EXPECT_EQ(*parse_identities_answer(answer.substr(4)), std::vector<AgentIdentity>{id});
  const auto signature = str("ssh-ed25519") + str("SIG");
  EXPECT_EQ(*parse_sign_response(encode_sign_response(signature).substr(4)), signature);
}

TEST(AgentProtocolTest, FrameLengthsAreBounded) {
  EXPECT_EQ(*parse_frame_length(u32(5)), 5u);
  EXPECT_EQ(*parse_frame_length(u32(k_max_message)), k_max_message);
  // The limit itself is still accepted and one more is refused, which bounds what a peer can make
  // the reader wait for. Zero is refused too, since a body holds at least its type byte.
  EXPECT_FALSE(parse_frame_length(u32(k_max_message + 1)).has_value());
  EXPECT_FALSE(parse_frame_length(u32(0)).has_value());
  EXPECT_FALSE(parse_frame_length("abc").has_value());
}

TEST(AgentProtocolTest, IdentitiesAnswerWithKeysAndACertificate) {
  // The certified fields are the same as in k_ed_key, so the parser must arrive at exactly that
  // blob.
  const std::string ed_cert = certificate("ssh-ed25519-cert-v01@openssh.com", str(std::string(32, '\x11')));
  const std::string rsa_cert = certificate("ssh-rsa-cert-v01@openssh.com",
                                           str("\x01\x00\x01") + str(std::string(64, '\x22')));
  // After the type and the count, each identity is a pair of key blob and comment.
  const std::string body = byte(MessageType::identities_answer) + u32(3) + str(k_ed_key) + str("me@laptop") +
                           str(ed_cert) + str("cert comment") + str(rsa_cert) + str("");
  const auto ids = parse_identities_answer(body);
  ASSERT_TRUE(ids.has_value()) << ids.error().message;
  ASSERT_EQ(ids->size(), 3u);
  EXPECT_EQ((*ids)[0].comment, "me@laptop");
  EXPECT_FALSE((*ids)[0].certificate);
  EXPECT_EQ((*ids)[0].public_key_blob, k_ed_key);
  EXPECT_TRUE((*ids)[1].certificate);
  EXPECT_EQ((*ids)[1].key_blob, ed_cert);
  EXPECT_EQ((*ids)[1].public_key_blob, k_ed_key) << "a certificate counts as its certified key";
  // A comment was sent for this certificate, but the parser reports certificates without one.
  EXPECT_EQ((*ids)[1].comment, "");
  EXPECT_EQ((*ids)[2].public_key_blob, k_rsa_key);
}

TEST(AgentProtocolTest, MalformedRepliesAreErrors) {
  // Each body is paired with its exact error. The count 0xffffffff comes with a single entry, so
  // the parser has to stop where the data ends and not rely on the count. The last body is a
  // well-formed list whose certificate ends after its nonce, before any key field.
  const std::pair<std::string, std::string_view> cases[] = {
      {"", "agent reply is empty"},
      {byte(MessageType::failure), "the agent refused to list its keys"},
      {byte(MessageType::sign_response), "agent sent an unexpected reply to the key list request"},
      {byte(MessageType::identities_answer) + u32(1), "agent key list is truncated"},
      {byte(MessageType::identities_answer) + u32(1) + str(k_ed_key), "agent key list is truncated"},
      {byte(MessageType::identities_answer) + u32(0xffffffff) + str(k_ed_key) + str(""), "agent key list is truncated"},
      {byte(MessageType::identities_answer) + u32(0) + "x", "agent key list has trailing bytes"},
      {byte(MessageType::identities_answer) + u32(1) + str("") + str(""), "agent key blob has no key type"},
      {byte(MessageType::identities_answer) + u32(1) + str(str("ssh-ed25519-cert-v01@openssh.com") + str("n")) + str(""),
       "agent certificate is truncated"},
  };
  for (const auto& [body, text] : cases) {
    const auto ids = parse_identities_answer(body);
    ASSERT_FALSE(ids.has_value()) << text;
    EXPECT_EQ(ids.error().message, text);
  }
}

TEST(AgentProtocolTest, SignResponses) {
  const std::string signature = str("ssh-ed25519") + str(std::string(64, '\x33'));
  // The parser strips the type and the outer length and hands back the inner signature blob,
  // itself a type name and the raw signature.
  EXPECT_EQ(*parse_sign_response(byte(MessageType::sign_response) + str(signature)), signature);
  EXPECT_EQ(parse_sign_response(byte(MessageType::failure)).error().message, "the agent refused to sign");
  // Type 30 is a second reply code that counts as a refusal, with the same text as
  // MessageType::failure.
  EXPECT_EQ(parse_sign_response(std::string(1, '\x1e')).error().message, "the agent refused to sign");
  // The outer field is well formed here, but its four bytes cannot hold a type name and a
  // signature.
  EXPECT_EQ(parse_sign_response(byte(MessageType::sign_response) + str("junk")).error().message,
            "agent signature reply is malformed");
  EXPECT_EQ(parse_sign_response(byte(MessageType::sign_response) + str(signature) + "x").error().message,
            "agent signature reply is malformed");
}

TEST(FingerprintTest, TextsAndPins) {
  // The digest of the empty input is a well-known value.
  EXPECT_EQ(fingerprint_of("", HashAlgorithm::sha256).to_text(), "SHA256:47DEQpj8HBSa+/TImW+5JCeuQeRkm5NMpJWZG3hSuFU");
  const auto sha512 = fingerprint_of(k_ed_key, HashAlgorithm::sha512);
  EXPECT_EQ(sha512.digest.size(), 64u);
  EXPECT_EQ(parse_fingerprint(sha512.to_text()), sha512);

  const auto sha256 = fingerprint_of(k_ed_key, HashAlgorithm::sha256);
  // A 32-byte digest gives 43 base64 characters without padding, the form to_text writes; one "="
  // fills it up to 44.
  EXPECT_EQ(parse_fingerprint(sha256.to_text() + "="), sha256) << "padding is accepted";
  // Dropping the 7 characters of "SHA256:" leaves the digest text. The cases are an unknown hash,
  // a lower-case name, 41 of the 43 characters, a 32-byte digest under the 64-byte hash, a missing
  // colon, a missing digest and a blank after the colon.
  const std::string invalid[] = {"MD5:" + sha256.to_text().substr(7),
                                 "sha256:" + sha256.to_text().substr(7),
                                 "SHA256:" + sha256.to_text().substr(7, 41),
                                 "SHA512:" + sha256.to_text().substr(7),
                                 "SHA256",
                                 "SHA256:",
                                 "SHA256: " + sha256.to_text().substr(7)};
  for (const auto& text : invalid) EXPECT_FALSE(parse_fingerprint(text).has_value()) << text;
}

TEST(FingerprintTest, MatchingAPinAmongIdentities) {
  const AgentIdentity ed{k_ed_key, "ed", "ssh-ed25519", false, k_ed_key};
  const AgentIdentity rsa{k_rsa_key, "rsa", "ssh-rsa", false, k_rsa_key};
  const AgentIdentity ed_again{k_ed_key, "second copy", "ssh-ed25519", false, k_ed_key};
  const std::vector<AgentIdentity> ids{ed, rsa, ed_again};

  EXPECT_EQ(match_agent_identity(ids, fingerprint_of(k_rsa_key, HashAlgorithm::sha256).to_text())->comment, "rsa");
  // The key is loaded twice and the first entry wins, hence "ed" and not "second copy".
  EXPECT_EQ(match_agent_identity(ids, fingerprint_of(k_ed_key, HashAlgorithm::sha512).to_text())->comment, "ed");

  const auto other = fingerprint_of("other", HashAlgorithm::sha512).to_text();
  const auto none = match_agent_identity(ids, other);
  ASSERT_FALSE(none.has_value());
  const auto ed512 = fingerprint_of(k_ed_key, HashAlgorithm::sha512).to_text();
  const auto rsa512 = fingerprint_of(k_rsa_key, HashAlgorithm::sha512).to_text();
  // The loaded keys are listed in the pin's own hash, here SHA-512, so that they can be compared
  // with it. Duplicates stay in the list, in the agent's order.
  EXPECT_EQ(none.error().message(), "resolve failed: no agent identity matches pin " + other +
                                        ". Loaded identities: [" + ed512 + ", " + rsa512 + ", " + ed512 +
                                        "]. Either fix the auth profile's fingerprint or `ssh-add` the missing key.");

  // Valid base64, but 31 bytes where SHA-256 has 32. Such a pin is reported as malformed and not
  // as unmatched.
  const auto short_pin = "SHA256:" + core::base64_encode_unpadded(std::string(31, 'x'));
  EXPECT_EQ(match_agent_identity(ids, short_pin).error().message(),
            "resolve failed: auth profile pin " + short_pin +
                " is not a valid OpenSSH fingerprint (expected `SHA256:<base64>`)");
}

}  // namespace
}  // namespace velmora::auth::agent
