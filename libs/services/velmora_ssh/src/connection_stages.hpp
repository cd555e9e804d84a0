#pragma once

// The stages of opening a connection, in order: dial (TCP, or a tunnel
// through the previous hop), handshake, server key, then authenticate
// (authenticate.hpp); the connection's actor serves it afterwards.

#include <expected>
#include <optional>
#include <string>

#include "velmora/ssh/connection.hpp"
#include "velmora/ssh/error.hpp"
#include "velmora/ssh/host_key.hpp"

struct ssh_key_struct;
struct ssh_session_struct;

namespace velmora::ssh::detail {

class HandshakeTap;

// The transport socket to the request's endpoint: a TCP connection, or a
// direct-tcpip tunnel through `request.parent`. A chain longer than the jump
// limit is refused before anything is opened.
std::expected<int, SshConnectError> dial(const SshConnectRequest& request);

// Sets the session up on the tap's socket and runs the key exchange within
// the request's time limit.
std::optional<SshConnectError> handshake(ssh_session_struct* session, HandshakeTap& tap,
                                         const SshConnectRequest& request);

struct ServerHostKey {
  std::string algorithm;
  Digest digest;
};

std::optional<ServerHostKey> server_host_key(ssh_session_struct* session);
std::optional<ServerHostKey> server_host_key(ssh_key_struct* key);

// The server's key checked against its pin; a new or changed key is put to
// the user. An accepted key to pin after authentication fills `pending`.
std::expected<ServerHostKey, SshConnectError> verify_server_key(ssh_session_struct* session,
                                                                const SshConnectRequest& request,
                                                                std::optional<PendingPin>& pending);

}  // namespace velmora::ssh::detail
