#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <variant>
#include <vector>

namespace velmora::ssh {

// Every way an SSH connection attempt can fail; display() gives the text the
// user reads.
struct HostKeyChanged {
  std::string host;
  std::uint16_t port;
  std::string expected;
  std::string got;
  std::string path;
};
struct UserDeclined {
  std::string host;
  std::uint16_t port;
};
struct AuthFailed {
  std::string user;
  std::string detail;
};
struct LegacyRsaRequired {
  std::string host;
  std::uint16_t port;
  std::string user;
};
struct WeakCryptoOnly {
  std::string host;
  std::uint16_t port;
  std::string kind;
  std::vector<std::string> offered;
  std::string detail;
};
struct HandshakeInterrupted {
  std::string host;
  std::uint16_t port;
  std::string reason;
};
struct HandshakeUnparseable {
  std::string host;
  std::uint16_t port;
};
struct Network {
  std::string host;
  std::uint16_t port;
  std::error_code cause;
};
struct Timeout {
  std::string host;
  std::uint16_t port;
};
struct KnownHostsIo {
  std::string path;
  std::string message;
};
struct AlreadyPinned {
  std::string host;
  std::uint16_t port;
};
struct SubsystemRefused {
  std::string host;
  std::uint16_t port;
  std::string subsystem;
  std::string reason;
};
struct JumpTunnelRefused {
  std::string jump_host;
  std::uint16_t jump_port;
  std::string target_host;
  std::uint16_t target_port;
  std::string reason;
};
struct Other {
  std::string message;
};

using SshConnectError = std::variant<HostKeyChanged, UserDeclined, AuthFailed, LegacyRsaRequired, WeakCryptoOnly,
                                     HandshakeInterrupted, HandshakeUnparseable, Network, Timeout, KnownHostsIo,
                                     AlreadyPinned, SubsystemRefused, JumpTunnelRefused, Other>;

std::string display(const SshConnectError& error);

// Server-sent text made safe to show: printable ASCII only (plus tab and line
// feed for the multi-line form), cut at 512 / 160 kept characters.
std::string sanitize_server_text(std::string_view text);
std::string sanitize_server_line(std::string_view text);

// Name of an SSH_MSG_DISCONNECT reason code ("ProtocolError", ...); codes
// outside the standard table give "Unknown(<code>)".
std::string disconnect_reason_name(std::uint32_t code);

// The HandshakeInterrupted reason for a server's disconnect message.
std::string disconnect_reason_text(std::uint32_t code, std::string_view description);

// Turns the SSH library's error text for a failed handshake into a variant.
// A failure recorded during the handshake (`recorded`) wins over the text.
SshConnectError classify_handshake_error(std::string_view library_error, const std::string& host, std::uint16_t port,
                                         std::optional<SshConnectError> recorded = std::nullopt);

}  // namespace velmora::ssh
