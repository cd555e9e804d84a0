/*
 * Reads the key the server presented through libssh, reduces it to an algorithm name and a SHA-256
 * digest, and passes both to check_server_key. The caller gets the key back when that check raises
 * nothing, and its refusal otherwise; a key that cannot be read is an error of its own.
 */
#include <libssh/libssh.h>

#include <algorithm>

#include "connection_stages.hpp"

namespace velmora::ssh::detail {

std::optional<ServerHostKey> server_host_key(ssh_session session) {
  ssh_key key = nullptr;
  if (ssh_get_server_publickey(session, &key) != SSH_OK) return std::nullopt;
  auto out = server_host_key(key);
  // The caller owns the key it was handed, and the digest has been copied out by now.
  ssh_key_free(key);
  return out;
}

std::optional<ServerHostKey> server_host_key(ssh_key key) {
  unsigned char* hash = nullptr;
  std::size_t len = 0;
  std::optional<ServerHostKey> out;
  if (ssh_get_publickey_hash(key, SSH_PUBLICKEY_HASH_SHA256, &hash, &len) == SSH_OK) {
    const char* type = ssh_key_type_to_char(ssh_key_type(key));
    // A type without a name gives no result. SHA-256 is 32 bytes long, and the copy below relies
    // on that length.
    if (type != nullptr && len == 32) {
      out = ServerHostKey{type, {}};
      std::copy(hash, hash + len, out->digest.begin());
    }
    ssh_clean_pubkey_hash(&hash);
  }
  return out;
}

std::expected<ServerHostKey, SshConnectError> verify_server_key(ssh_session session, const SshConnectRequest& request,
                                                                std::optional<PendingPin>& pending) {
  auto key = server_host_key(session);
  if (!key) return std::unexpected(Other{"ssh handshake: the server's host key could not be read"});
  // The question to the user counts as a wait, like a credential prompt.
  HostKeyConfirm confirm;
  if (request.confirm_host_key) {
    // Holds request by reference, so it must not outlive it.
    confirm = [&request](const HostKeyPrompt& prompt) {
      if (request.prompt_wait) request.prompt_wait(true);
      auto answer = request.confirm_host_key(prompt);
      if (request.prompt_wait) request.prompt_wait(false);
      return answer;
    };
  }
  if (auto refused = check_server_key(*request.known_hosts, confirm, request.host, request.port, key->digest,
                                      key->algorithm, pending)) {
    return std::unexpected(std::move(*refused));
  }
  return std::move(*key);
}

}  // namespace velmora::ssh::detail
