/*
 * Builds the algorithm lists an SSH session offers and writes them into libssh. Two presets start
 * from one shared base: the modern one keeps the name lists as they are, the legacy one adds older
 * names to them. apply_client_config then joins the lists with commas and sets them as session
 * options, so it has to run before the session connects. In SSH the client's order decides which
 * shared algorithm is picked, so the order inside a list matters as much as its content.
 */
#include "velmora/ssh/ciphers.hpp"

#include <libssh/libssh.h>

#include <fmt/format.h>
#include <fmt/ranges.h>

namespace velmora::ssh {
namespace {

SshClientConfig base_config() {
  SshClientConfig config;
  // ssh_version gives null when the library is older than the version asked for, and fmt throws on
  // a null string, hence the fallback to empty text.
  config.client_id = fmt::format("SSH-2.0-libssh_{}", ssh_version(0) ? ssh_version(0) : "");
  // The last two names are protocol markers rather than key exchange methods. They must stay last,
  // because legacy_client_config finds them by position.
  config.kex = {"mlkem768x25519-sha256",
                "curve25519-sha256",
                "curve25519-sha256@libssh.org",
                "ecdh-sha2-nistp521",
                "ecdh-sha2-nistp384",
                "ecdh-sha2-nistp256",
                "diffie-hellman-group18-sha512",
                "diffie-hellman-group16-sha512",
                "diffie-hellman-group15-sha512",
                "diffie-hellman-group14-sha256",
                "diffie-hellman-group-exchange-sha256",
                "kex-strict-c-v00@openssh.com",
                "ext-info-c"};
  config.host_key = {"ssh-ed25519",         "ecdsa-sha2-nistp521", "ecdsa-sha2-nistp384",
                     "ecdsa-sha2-nistp256", "rsa-sha2-512",        "rsa-sha2-256"};
  config.ciphers = {"chacha20-poly1305@openssh.com", "aes256-gcm@openssh.com", "aes128-gcm@openssh.com", "aes256-ctr",
                    "aes128-ctr"};
  config.macs = {"hmac-sha2-512-etm@openssh.com", "hmac-sha2-256-etm@openssh.com", "hmac-sha2-512", "hmac-sha2-256"};
  config.compression = {"none", "zlib", "zlib@openssh.com"};
  return config;
}

}  // namespace

SshClientConfig modern_client_config() {
  auto config = base_config();
  config.group_exchange = {3072, 8192, 8192};
  return config;
}

SshClientConfig legacy_client_config() {
  auto config = base_config();
  // Points at the first of the two markers. With 13 base names that is index 11, so the three
  // SHA-1 methods land at 11 to 13 and the markers end up at 14 and 15.
  const auto markers = config.kex.end() - 2;
  config.kex.insert(markers, {"diffie-hellman-group14-sha1", "diffie-hellman-group1-sha1",
                              "diffie-hellman-group-exchange-sha1"});
  // Appended, not prepended: a server that supports a stronger name earlier in the list still gets
  // that one.
  config.host_key.emplace_back("ssh-rsa");
  config.ciphers.emplace_back("aes256-cbc");
  config.ciphers.emplace_back("aes128-cbc");
  config.macs.emplace_back("hmac-sha1-etm@openssh.com");
  config.macs.emplace_back("hmac-sha1");
  config.group_exchange = {2048, 2048, 8192};
  return config;
}

std::string join_names(const std::vector<std::string>& names) { return fmt::format("{}", fmt::join(names, ",")); }

bool apply_client_config(ssh_session_struct* session, const SshClientConfig& config) {
  // Passed as "off" for PROCESS_CONFIG, which keeps libssh from reading the user's and the
  // system's ssh config files over the lists set here.
  int no = 0;
  const auto kex = join_names(config.kex);
  const auto host_key = join_names(config.host_key);
  const auto ciphers = join_names(config.ciphers);
  const auto macs = join_names(config.macs);
  // The library takes compression as a yes/no switch; "none" first keeps it
  // off unless the server insists.
  const char* compression = "none,zlib@openssh.com,zlib";
  std::uint64_t rekey_bytes = config.rekey_write_bytes;
  std::uint32_t rekey_seconds = static_cast<std::uint32_t>(config.rekey_time.count());
  // The chain stops at the first option libssh rejects and leaves the earlier ones set, so after
  // false the session is only partly configured.
  return ssh_options_set(session, SSH_OPTIONS_PROCESS_CONFIG, &no) == SSH_OK &&
         ssh_options_set(session, SSH_OPTIONS_KEY_EXCHANGE, kex.c_str()) == SSH_OK &&
         ssh_options_set(session, SSH_OPTIONS_HOSTKEYS, host_key.c_str()) == SSH_OK &&
         ssh_options_set(session, SSH_OPTIONS_CIPHERS_C_S, ciphers.c_str()) == SSH_OK &&
         ssh_options_set(session, SSH_OPTIONS_CIPHERS_S_C, ciphers.c_str()) == SSH_OK &&
         ssh_options_set(session, SSH_OPTIONS_HMAC_C_S, macs.c_str()) == SSH_OK &&
         ssh_options_set(session, SSH_OPTIONS_HMAC_S_C, macs.c_str()) == SSH_OK &&
         ssh_options_set(session, SSH_OPTIONS_COMPRESSION_C_S, compression) == SSH_OK &&
         ssh_options_set(session, SSH_OPTIONS_COMPRESSION_S_C, compression) == SSH_OK &&
         ssh_options_set(session, SSH_OPTIONS_REKEY_DATA, &rekey_bytes) == SSH_OK &&
         ssh_options_set(session, SSH_OPTIONS_REKEY_TIME, &rekey_seconds) == SSH_OK &&
         ssh_options_set(session, SSH_OPTIONS_NODELAY, &no) == SSH_OK;
}

}  // namespace velmora::ssh
