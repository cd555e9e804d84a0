/*
 * Sorts SSH failures into one SshConnectError and turns that value into text for the user. A
 * failed handshake enters through classify_handshake_error, which prefers an error its caller
 * recorded, then looks for an algorithm mismatch, then for a disconnect message, and last for
 * loose phrases in the library's text. Words that came from the server pass through the sanitizers
 * before they go into a result. display later picks the sentence for whichever alternative the
 * error holds. No function here keeps state between calls.
 */
#include "velmora/ssh/error.hpp"

#include <array>
#include <charconv>

#include <fmt/format.h>

#include "overloaded.hpp"
#include "velmora/core/utf8.hpp"

namespace velmora::ssh {
namespace {

using detail::Overloaded;

// Keeps printable ASCII and, with keep_lines, tab and newline. Other bytes are dropped one at a
// time, so a multi-byte UTF-8 character disappears whole, while an escape sequence loses its
// escape byte but keeps its printable tail. The limit counts bytes kept, not bytes read: 200
// control bytes followed by "ok" still give "ok".
std::string sanitize(std::string_view text, std::size_t limit, bool keep_lines) {
  std::string out;
  for (char c : text) {
    if (out.size() >= limit) break;
    const auto u = static_cast<unsigned char>(c);
    if ((u >= 0x20 && u <= 0x7e) || (keep_lines && (c == '\t' || c == '\n'))) out.push_back(c);
  }
  return out;
}

// Cuts a comma-separated algorithm list into cleaned names, in the order given. Empty pieces are
// skipped, so "a,,b" gives "a" and "b", and an empty list gives no names.
std::vector<std::string> split_names(std::string_view list) {
  std::vector<std::string> names;
  while (!list.empty()) {
    const auto comma = list.find(',');
    const auto name = list.substr(0, comma);
    if (!name.empty()) names.emplace_back(sanitize_server_line(name));
    // With no comma left, substr has already taken the whole remainder, so the last name is stored
    // before the loop ends.
    if (comma == std::string_view::npos) break;
    list.remove_prefix(comma + 1);
  }
  return names;
}

// Two names come out as ["a", "b"] and an empty list as [], so the user can still see that one
// side offered nothing.
std::string bracketed(const std::vector<std::string>& names) {
  std::string out = "[";
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i > 0) out += ", ";
    out += '"' + names[i] + '"';
  }
  return out + "]";
}

// The library names the negotiated slot ("encryption client->server"); the
// user reads the algorithm kind.
std::optional<std::string> kind_of_method(std::string_view method) {
  // Only the start is compared, because the slot may carry a direction: "mac client->server" and
  // "mac server->client" both give "Mac". An unknown slot gives nullopt, which makes
  // classify_no_match give up and leaves the text to the later checks.
  if (method.starts_with("kex")) return "Kex";
  if (method.starts_with("server host key")) return "Key";
  if (method.starts_with("encryption")) return "Cipher";
  if (method.starts_with("mac")) return "Mac";
  if (method.starts_with("compression")) return "Compression";
  return std::nullopt;
}

// Picks both algorithm lists out of the library's mismatch text. From "no match for method
// encryption client->server: server [3des-cbc], client [aes256-ctr]" it takes the kind "Cipher",
// theirs = 3des-cbc and ours = aes256-ctr. If a piece of that shape is missing before the client
// list, it returns nullopt rather than a half-filled error.
std::optional<SshConnectError> classify_no_match(std::string_view text, const std::string& host, std::uint16_t port) {
  constexpr std::string_view marker = "no match for method ";
  const auto at = text.find(marker);
  if (at == std::string_view::npos) return std::nullopt;
  auto rest = text.substr(at + marker.size());
  const auto colon = rest.find(": server [");
  if (colon == std::string_view::npos) return std::nullopt;
  const auto kind = kind_of_method(rest.substr(0, colon));
  if (!kind) return std::nullopt;
  rest.remove_prefix(colon + std::string_view(": server [").size());
  const auto server_end = rest.find("], client [");
  if (server_end == std::string_view::npos) return std::nullopt;
  // An offer that is not even UTF-8 text is a broken server, not a weak one.
  if (!core::is_valid_utf8(rest.substr(0, server_end))) return HandshakeUnparseable{host, port};
  // The names may be split only after the UTF-8 test above: split_names drops non-ASCII bytes,
  // which would hide the very thing that test looks for.
  const auto theirs = split_names(rest.substr(0, server_end));
  rest.remove_prefix(server_end + std::string_view("], client [").size());
  // The last bracket closes the client list. If there is none, rfind gives npos and substr takes
  // all the remaining text, so a cut-off message still yields its names.
  const auto client_end = rest.rfind(']');
  const auto ours = split_names(rest.substr(0, client_end));
  auto detail = fmt::format("no common {}: ours={}, theirs={}", *kind, bracketed(ours), bracketed(theirs));
  return WeakCryptoOnly{host, port, *kind, theirs, std::move(detail)};
}

// Reads a disconnect that the library reported as "<code>:<text>" after either spelling of the
// marker. "Received SSH_MSG_DISCONNECT: 11:Bye" gives code 11 and the text "Bye", which
// disconnect_reason_text turns into a reason naming ByApplication.
std::optional<SshConnectError> classify_disconnect(std::string_view text, const std::string& host, std::uint16_t port) {
  for (std::string_view marker : {"Received SSH_MSG_DISCONNECT: ", "Received SSH_MSG_DISCONNECT "}) {
    const auto at = text.find(marker);
    if (at == std::string_view::npos) continue;
    auto rest = text.substr(at + marker.size());
    std::uint32_t code = 0;
    const auto [end, ec] = std::from_chars(rest.data(), rest.data() + rest.size(), code);
    // A missing number or one too big for 32 bits sets ec. The end test must come before *end is
    // read, since the view may stop right after the digits. A marker that fails here is passed
    // over and the other spelling is tried.
    if (ec != std::errc{} || end == rest.data() + rest.size() || *end != ':') continue;
    // The extra 1 drops the colon, so only the server's description is left.
    rest.remove_prefix(static_cast<std::size_t>(end - rest.data()) + 1);
    return HandshakeInterrupted{host, port, disconnect_reason_text(code, rest)};
  }
  return std::nullopt;
}

}  // namespace

// Longer server messages keep their line breaks and up to 512 characters; text that goes inside a
// single sentence uses the 160-character form below, which drops tabs and newlines.
std::string sanitize_server_text(std::string_view text) { return sanitize(text, 512, true); }
std::string sanitize_server_line(std::string_view text) { return sanitize(text, 160, false); }

std::string disconnect_reason_name(std::uint32_t code) {
  static constexpr std::array<std::string_view, 15> names = {"HostNotAllowedToConnect",
                                                             "ProtocolError",
                                                             "KeyExchangeFailed",
                                                             "Reserved",
                                                             "MACError",
                                                             "CompressionError",
                                                             "ServiceNotAvailable",
                                                             "ProtocolVersionNotSupported",
                                                             "HostKeyNotVerifiable",
                                                             "ConnectionLost",
                                                             "ByApplication",
                                                             "TooManyConnections",
                                                             "AuthCancelledByUser",
                                                             "NoMoreAuthMethodsAvailable",
                                                             "IllegalUserName"};
  // Codes count from 1 and the array from 0, so code 11 reads names[10], "ByApplication". The
  // lower bound keeps code 0 from wrapping around to a huge index; 0 and 16 come out as
  // "Unknown(0)" and "Unknown(16)".
  if (code >= 1 && code <= names.size()) return std::string(names[code - 1]);
  return fmt::format("Unknown({})", code);
}

std::string disconnect_reason_text(std::uint32_t code, std::string_view description) {
  const auto clean = sanitize_server_line(description);
  // Emptiness is tested after cleaning, so a description made only of control or non-ASCII bytes
  // counts as no message instead of showing empty quotes.
  if (clean.empty()) {
    return fmt::format("server sent SSH disconnect ({}) with no message", disconnect_reason_name(code));
  }
  return fmt::format("server sent SSH disconnect ({}): \"{}\"", disconnect_reason_name(code), clean);
}

// Chooses the most exact explanation first, so the order of the checks is part of the result. The
// phrase searches are case-sensitive and look anywhere in the text.
SshConnectError classify_handshake_error(std::string_view library_error, const std::string& host, std::uint16_t port,
                                         std::optional<SshConnectError> recorded) {
  // What the caller saw for itself, such as its own deadline or a disconnect read off the wire,
  // outranks the library's text, which may only mention the socket closing afterwards.
  if (recorded) return std::move(*recorded);
  // This has to stay ahead of the "kex error" test: a text holding both that phrase and the two
  // algorithm lists would otherwise lose the lists and become a plain interruption.
  if (auto weak = classify_no_match(library_error, host, port)) return std::move(*weak);
  if (auto disconnect = classify_disconnect(library_error, host, port)) return std::move(*disconnect);
  if (library_error.find("kex error") != std::string_view::npos ||
      library_error.find("key exchange init") != std::string_view::npos) {
    return HandshakeInterrupted{host, port, "key exchange init failed"};
  }
  if (library_error.find("Socket error: disconnected") != std::string_view::npos ||
      library_error.find("Connection closed") != std::string_view::npos) {
    return HandshakeInterrupted{host, port, "server disconnected during handshake"};
  }
  if (library_error.find("Timeout") != std::string_view::npos ||
      library_error.find("timed out") != std::string_view::npos) {
    return Timeout{host, port};
  }
  // The last resort keeps the library's own words, cleaned and cut to 160 characters, so an
  // unknown failure can still be told apart.
  return Other{fmt::format("ssh handshake: {}", sanitize_server_line(library_error))};
}

// Gives the user-facing sentence for an error. std::visit needs a lambda for each alternative of
// the variant, so adding an error type without a text here stops the build. Other is a type of its
// own and not a catch-all.
std::string display(const SshConnectError& error) {
  return std::visit(
      Overloaded{
          [](const HostKeyChanged& e) {
            return fmt::format(
                "host key for {}:{} changed since last connect \u2014 expected {}, got {}. If the change "
                "is legitimate (device re-imaged or re-keyed), reconnect and approve the replacement in "
                "the warning dialog. Pins are stored in {}.",
                e.host, e.port, e.expected, e.got, e.path);
          },
          [](const UserDeclined& e) {
            return fmt::format("user declined to trust the host key for {}:{}", e.host, e.port);
          },
          [](const AuthFailed& e) { return fmt::format("authentication failed for user '{}': {}", e.user, e.detail); },
          [](const LegacyRsaRequired& e) {
            return fmt::format(
                "device {}:{} requires the legacy SHA-1 ssh-rsa key signature for user '{}' (it "
                "advertised no rsa-sha2 support)",
                e.host, e.port, e.user);
          },
          [](const WeakCryptoOnly& e) {
            // The detail already reads like "no common Cipher: ours=[...], theirs=[...]" when it
            // comes from classify_no_match, so it is placed after the colon unchanged.
            return fmt::format(
                "server at {}:{} only offered weak crypto: {}. Velmora requires modern SSH ciphers; opt "
                "in via the warning dialog (this device only), upgrade firmware, or use a jumphost.",
                e.host, e.port, e.detail);
          },
          [](const HandshakeInterrupted& e) {
            // The reason may be a full phrase from disconnect_reason_text or one of the fixed
            // phrases in classify_handshake_error; both are worded to fit inside the parentheses.
            return fmt::format(
                "ssh handshake with {}:{} was interrupted before algorithm negotiation completed ({}) "
                "\u2014 the device would not complete the handshake even with Velmora's legacy "
                "algorithms allowed. It may require algorithms Velmora does not support, or a "
                "firewall/ACL may be dropping the connection. Check the device's SSH settings and "
                "firmware.",
                e.host, e.port, e.reason);
          },
          [](const HandshakeUnparseable& e) {
            return fmt::format(
                "the device at {}:{} sent an SSH handshake Velmora could not parse \u2014 a protocol "
                "field contained characters that are not valid ASCII/UTF-8, which the SSH standard "
                "does not permit. This is a firmware-level defect in the device's SSH server; updating "
                "the device firmware typically resolves it.",
                e.host, e.port);
          },
          [](const Network& e) {
            return fmt::format("network error connecting to {}:{}: {}", e.host, e.port, e.cause.message());
          },
          [](const Timeout& e) { return fmt::format("timeout connecting to {}:{}", e.host, e.port); },
          [](const KnownHostsIo& e) { return fmt::format("known_hosts I/O at {}: {}", e.path, e.message); },
          [](const AlreadyPinned& e) {
            return fmt::format("known_hosts already contains an entry for {}:{}", e.host, e.port);
          },
          [](const SubsystemRefused& e) {
            return fmt::format(
                "the SSH server at {}:{} would not start the '{}' subsystem ({}) \u2014 file transfer "
                "needs an SFTP server enabled on the device. On Junos: `set system services ssh "
                "sftp-server`; on Linux/BSD check sshd_config's `Subsystem sftp` line.",
                e.host, e.port, e.subsystem, e.reason);
          },
          [](const JumpTunnelRefused& e) {
            // Two endpoints appear here, the jump host first and the target second; swapping them
            // would send the user to check the wrong machine's sshd.
            return fmt::format(
                "jump host {}:{} would not open a tunnel to {}:{} ({}) \u2014 check the jump's sshd "
                "allows TCP forwarding (`AllowTcpForwarding yes`) and that the target is reachable "
                "FROM the jump host.",
                e.jump_host, e.jump_port, e.target_host, e.target_port, e.reason);
          },
          [](const Other& e) { return fmt::format("ssh error: {}", e.message); },
      },
      error);
}

}  // namespace velmora::ssh
