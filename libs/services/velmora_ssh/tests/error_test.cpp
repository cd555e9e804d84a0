/*
 * Pins the exact wording and classification of SSH connection errors. Expected strings are written
 * out in full, so a change of wording, punctuation or field order in the user-visible text fails
 * here. The checks build on one another: a error variant is rendered to text, server-supplied
 * bytes are cleaned and capped, disconnect codes are named, and finally raw library messages are
 * turned into variants. The classification tests reuse the rendering function to compare results,
 * so a broken text can make them fail too. The tests share no state and can run in any order.
 */
#include "velmora/ssh/error.hpp"

#include <gtest/gtest.h>

namespace velmora::ssh {
namespace {

TEST(SshConnectErrorText, EveryVariant) {
  struct Case {
    SshConnectError error;
    std::string text;
  };
  // The Network row builds its expected text from the same error_code, because the system message
  // for a refused connection differs between platforms.
  const Case cases[] = {
      {HostKeyChanged{"r1", 22, "SHA256:old", "SHA256:new", "/cfg/known_hosts.toml"},
       "host key for r1:22 changed since last connect \u2014 expected SHA256:old, got SHA256:new. If the change is "
       "legitimate (device re-imaged or re-keyed), reconnect and approve the replacement in the warning dialog. "
       "Pins are stored in /cfg/known_hosts.toml."},
      {UserDeclined{"r1", 2222}, "user declined to trust the host key for r1:2222"},
      {AuthFailed{"admin", "nope"}, "authentication failed for user 'admin': nope"},
      {LegacyRsaRequired{"r1", 22, "admin"},
       "device r1:22 requires the legacy SHA-1 ssh-rsa key signature for user 'admin' (it advertised no rsa-sha2 "
       "support)"},
      {WeakCryptoOnly{"r1", 22, "Cipher", {"aes128-cbc"}, "DETAIL"},
       "server at r1:22 only offered weak crypto: DETAIL. Velmora requires modern SSH ciphers; opt in via the "
       "warning dialog (this device only), upgrade firmware, or use a jumphost."},
      {HandshakeInterrupted{"r1", 22, "why"},
       "ssh handshake with r1:22 was interrupted before algorithm negotiation completed (why) \u2014 the device "
       "would not complete the handshake even with Velmora's legacy algorithms allowed. It may require algorithms "
       "Velmora does not support, or a firewall/ACL may be dropping the connection. Check the device's SSH "
       "settings and firmware."},
      {HandshakeUnparseable{"r1", 22},
       "the device at r1:22 sent an SSH handshake Velmora could not parse \u2014 a protocol field contained "
       "characters that are not valid ASCII/UTF-8, which the SSH standard does not permit. This is a "
       "firmware-level defect in the device's SSH server; updating the device firmware typically resolves it."},
      {Network{"r1", 22, std::make_error_code(std::errc::connection_refused)},
       "network error connecting to r1:22: " + std::make_error_code(std::errc::connection_refused).message()},
      {Timeout{"r1", 22}, "timeout connecting to r1:22"},
      {KnownHostsIo{"/x/known_hosts.toml", "io: gone"}, "known_hosts I/O at /x/known_hosts.toml: io: gone"},
      {AlreadyPinned{"r1", 22}, "known_hosts already contains an entry for r1:22"},
      {SubsystemRefused{"r1", 22, "sftp", "refused"},
       "the SSH server at r1:22 would not start the 'sftp' subsystem (refused) \u2014 file transfer needs an SFTP "
       "server enabled on the device. On Junos: `set system services ssh sftp-server`; on Linux/BSD check "
       "sshd_config's `Subsystem sftp` line."},
      {JumpTunnelRefused{"j1", 22, "r1", 830, "the jump connection is no longer alive"},
       "jump host j1:22 would not open a tunnel to r1:830 (the jump connection is no longer alive) \u2014 check "
       "the jump's sshd allows TCP forwarding (`AllowTcpForwarding yes`) and that the target is reachable FROM "
       "the jump host."},
      {Other{"boom"}, "ssh error: boom"},
  };
  // Adding or removing a variant alternative breaks the build here, a prompt to update the table.
  // It counts alternatives, not rows, so a deleted row would go unnoticed.
  static_assert(std::variant_size_v<SshConnectError> == 14);
  for (const auto& c : cases) {
    // Names the failing row, since EXPECT_EQ lets the loop carry on through the rest.
    SCOPED_TRACE(c.text);
    EXPECT_EQ(display(c.error), c.text);
  }
}

TEST(SanitizeServerText, KeepsPrintableAsciiUpToTheCap) {
  // The literal is split before the f because a hex escape takes every hex digit that follows:
  // "\xa9f" would be read as one oversized escape. Only the ESC byte of the colour sequence goes;
  // its printable tail "[31m" stays.
  EXPECT_EQ(sanitize_server_line("a\rb\nc\td\x1b[31me\xc3\xa9"
                                 "f"),
            "abcd[31mef");
  // The multi-line form keeps newline and tab but still drops carriage return, ESC and non-ASCII
  // bytes.
  EXPECT_EQ(sanitize_server_text("a\rb\nc\td\x1b[31me\xc3\xa9"
                                 "f"),
            "ab\nc\td[31mef");
  EXPECT_EQ(sanitize_server_line(std::string(200, 'x')), std::string(160, 'x'));
  EXPECT_EQ(sanitize_server_text(std::string(600, 'y')), std::string(512, 'y'));
  // The cap counts kept characters, not input bytes.
  EXPECT_EQ(sanitize_server_line(std::string(300, '\r') + std::string(170, 'z')), std::string(160, 'z'));
  // DEL (0x7f) is 7-bit yet not printable, so testing for the high bit alone would not be enough.
  EXPECT_EQ(sanitize_server_line("\x01\x02\x7f"), "");
}

TEST(DisconnectReason, NamesAndTexts) {
  EXPECT_EQ(disconnect_reason_name(1), "HostNotAllowedToConnect");
  EXPECT_EQ(disconnect_reason_name(11), "ByApplication");
  EXPECT_EQ(disconnect_reason_name(15), "IllegalUserName");
  // 0 and 16 sit just outside the named range 1 to 15 and guard both ends of the lookup.
  EXPECT_EQ(disconnect_reason_name(0), "Unknown(0)");
  EXPECT_EQ(disconnect_reason_name(16), "Unknown(16)");
  EXPECT_EQ(disconnect_reason_text(2, "bad\r\npacket\x1b"), "server sent SSH disconnect (ProtocolError): \"badpacket\"");
  // Emptiness is judged after cleaning: "\r\n" shrinks to nothing, so the text says so instead of
  // showing empty quotes.
  EXPECT_EQ(disconnect_reason_text(12, "\r\n"), "server sent SSH disconnect (TooManyConnections) with no message");
}

// Taking the variant lets callers pass a single alternative, which converts implicitly, and
// compare errors by their text.
std::string text_of(const SshConnectError& e) { return display(e); }

TEST(ClassifyHandshakeError, LibraryTexts) {
  const std::string host = "r1";
  {
    // The library lists the server's algorithms first and the client's second; the detail reverses
    // that, with the client's as "ours" and the server's as "theirs".
    const auto e = classify_handshake_error(
        "kex error : no match for method encryption client->server: server [aes128-cbc,aes256-cbc], client "
        "[chacha20-poly1305@openssh.com,aes256-gcm@openssh.com,aes128-gcm@openssh.com,aes256-ctr,aes128-ctr]",
        host, 22);
    const auto* weak = std::get_if<WeakCryptoOnly>(&e);
    // get_if yields null for any other alternative, so this must stop the test before the
    // dereferences below; the message shows what came back instead.
    ASSERT_NE(weak, nullptr) << text_of(e);
    EXPECT_EQ(weak->kind, "Cipher");
    EXPECT_EQ(weak->offered, (std::vector<std::string>{"aes128-cbc", "aes256-cbc"}));
    EXPECT_EQ(weak->detail,
              "no common Cipher: ours=[\"chacha20-poly1305@openssh.com\", \"aes256-gcm@openssh.com\", "
              "\"aes128-gcm@openssh.com\", \"aes256-ctr\", \"aes128-ctr\"], theirs=[\"aes128-cbc\", \"aes256-cbc\"]");
  }
  struct KindCase {
    const char* method;
    const char* kind;
  };
  for (const auto& k :
       {KindCase{"kex algos", "Kex"}, KindCase{"server host key algo", "Key"},
        KindCase{"mac algo server->client", "Mac"}, KindCase{"compression algo client->server", "Compression"}}) {
    // The first server name itself contains a "]", so the list must not be cut at the first
    // bracket. "x\x1b]1,y" splits at the comma and loses its ESC, giving "x]1" and "y".
    const auto e = classify_handshake_error(
        std::string("kex error : no match for method ") + k.method + ": server [x\x1b]1,y], client [z]", host, 22);
    const auto* weak = std::get_if<WeakCryptoOnly>(&e);
    ASSERT_NE(weak, nullptr) << k.method;
    EXPECT_EQ(weak->kind, k.kind);
    EXPECT_EQ(weak->offered, (std::vector<std::string>{"x]1", "y"})) << "offered names are sanitised";
  }
  // Bytes 0xff and 0xfe can never occur in UTF-8, and they outrank the "no match" wording: the
  // result is HandshakeUnparseable, not WeakCryptoOnly. The ESC above is valid UTF-8 and is merely
  // stripped.
  EXPECT_EQ(text_of(classify_handshake_error(
                "kex error : no match for method kex algos: server [curve25519-sha256\xff\xfe], client [x]", host, 22)),
            text_of(HandshakeUnparseable{host, 22}));
  // The number before the colon is the reason code and the rest is the server's message: 2 becomes
  // ProtocolError and the line break is removed.
  EXPECT_EQ(text_of(classify_handshake_error("Received SSH_MSG_DISCONNECT: 2:bad\r\nthing", host, 22)),
            text_of(HandshakeInterrupted{host, 22, "server sent SSH disconnect (ProtocolError): \"badthing\""}));
  EXPECT_EQ(text_of(classify_handshake_error("Socket error: disconnected", host, 22)),
            text_of(HandshakeInterrupted{host, 22, "server disconnected during handshake"}));
  EXPECT_EQ(text_of(classify_handshake_error("Timeout connecting to r1", host, 22)), text_of(Timeout{host, 22}));
  // Unrecognised text falls through to the generic error with its wording kept; "ssh handshake: "
  // comes from classification and "ssh error: " from rendering.
  EXPECT_EQ(text_of(classify_handshake_error("Protocol mismatch: foo", host, 22)),
            "ssh error: ssh handshake: Protocol mismatch: foo");
}

TEST(ClassifyHandshakeError, RecordedFailureWins) {
  // The same text without the fourth argument gives HandshakeInterrupted, as tested above. A
  // failure recorded earlier is more specific than the dropped socket, so it is returned instead.
  const auto e = classify_handshake_error("Socket error: disconnected", "r1", 22, UserDeclined{"r1", 22});
  EXPECT_TRUE(std::holds_alternative<UserDeclined>(e));
}

}  // namespace
}  // namespace velmora::ssh
