/*
 * Pins down the exact algorithm lists and limits of the modern and legacy client configurations.
 * The legacy lists are checked as the modern ones plus named additions, so the two sets cannot
 * drift apart unnoticed. The last test hands both sets to a real libssh session, because a list
 * can match its expected text and still be refused by the library.
 */
#include "velmora/ssh/ciphers.hpp"

#include <libssh/libssh.h>

#include <gtest/gtest.h>

namespace velmora::ssh {
namespace {

using Names = std::vector<std::string>;

TEST(Ciphers, ModernListsInPreferenceOrder) {
  const auto c = modern_client_config();
  // Order matters, since in SSH the client's first name that the server also knows is preferred.
  // The last two names are markers rather than key exchange methods: one for strict key exchange,
  // one for extension info.
  EXPECT_EQ(c.kex,
            (Names{"mlkem768x25519-sha256", "curve25519-sha256", "curve25519-sha256@libssh.org", "ecdh-sha2-nistp521",
                   "ecdh-sha2-nistp384", "ecdh-sha2-nistp256", "diffie-hellman-group18-sha512",
                   "diffie-hellman-group16-sha512", "diffie-hellman-group15-sha512", "diffie-hellman-group14-sha256",
                   "diffie-hellman-group-exchange-sha256", "kex-strict-c-v00@openssh.com", "ext-info-c"}));
  EXPECT_EQ(c.host_key, (Names{"ssh-ed25519", "ecdsa-sha2-nistp521", "ecdsa-sha2-nistp384", "ecdsa-sha2-nistp256",
                               "rsa-sha2-512", "rsa-sha2-256"}));
  EXPECT_EQ(c.ciphers, (Names{"chacha20-poly1305@openssh.com", "aes256-gcm@openssh.com", "aes128-gcm@openssh.com",
                              "aes256-ctr", "aes128-ctr"}));
  EXPECT_EQ(c.macs,
            (Names{"hmac-sha2-512-etm@openssh.com", "hmac-sha2-256-etm@openssh.com", "hmac-sha2-512", "hmac-sha2-256"}));
  EXPECT_EQ(c.compression, (Names{"none", "zlib", "zlib@openssh.com"}));
  EXPECT_EQ(c.group_exchange.min_bits, 3072u);
  EXPECT_EQ(c.group_exchange.preferred_bits, 8192u);
  EXPECT_EQ(c.group_exchange.max_bits, 8192u);
}

TEST(Ciphers, LegacyAddsOnlyTheWeakNames) {
  const auto m = modern_client_config();
  const auto l = legacy_client_config();
  // Eleven shared methods, three SHA-1 ones and the two markers make 16. The fixed size also keeps
  // the iterator arithmetic below in range.
  ASSERT_EQ(l.kex.size(), 16u);
  EXPECT_EQ(Names(l.kex.begin(), l.kex.begin() + 11), Names(m.kex.begin(), m.kex.begin() + 11));
  EXPECT_EQ(Names(l.kex.begin() + 11, l.kex.end()),
            (Names{"diffie-hellman-group14-sha1", "diffie-hellman-group1-sha1", "diffie-hellman-group-exchange-sha1",
                   "kex-strict-c-v00@openssh.com", "ext-info-c"}));
  auto host_key = m.host_key;
  host_key.emplace_back("ssh-rsa");
  EXPECT_EQ(l.host_key, host_key);
  auto ciphers = m.ciphers;
  ciphers.insert(ciphers.end(), {"aes256-cbc", "aes128-cbc"});
  EXPECT_EQ(l.ciphers, ciphers);
  auto macs = m.macs;
  macs.insert(macs.end(), {"hmac-sha1-etm@openssh.com", "hmac-sha1"});
  EXPECT_EQ(l.macs, macs);
  EXPECT_EQ(l.compression, m.compression);
  EXPECT_EQ(l.group_exchange.min_bits, 2048u);
  EXPECT_EQ(l.group_exchange.preferred_bits, 2048u);
  EXPECT_EQ(l.group_exchange.max_bits, 8192u);
}

TEST(Ciphers, SharedSettingsAreTheSameInBothSets) {
  for (const auto& c : {modern_client_config(), legacy_client_config()}) {
    EXPECT_TRUE(c.client_id.starts_with("SSH-2.0-libssh_"));
    // In an SSH identification string a space would start the comment part.
    EXPECT_EQ(c.client_id.find(' '), std::string::npos);
    // 1 GiB, that is 2 to the power of 30, for each direction.
    EXPECT_EQ(c.rekey_write_bytes, 1073741824u);
    EXPECT_EQ(c.rekey_read_bytes, 1073741824u);
    EXPECT_EQ(c.rekey_time.count(), 3600);
    EXPECT_FALSE(c.inactivity_timeout.has_value());
    EXPECT_EQ(c.keepalive_interval.count(), 15);
    EXPECT_EQ(c.keepalive_max, 3u);
    // 2 MiB, room for 64 packets of the maximum size checked next.
    EXPECT_EQ(c.window_size, 2097152u);
    EXPECT_EQ(c.maximum_packet_size, 32768u);
    EXPECT_EQ(c.channel_buffer_size, 100u);
    EXPECT_FALSE(c.anonymous);
    EXPECT_FALSE(c.tcp_nodelay);
    for (const auto& names : {c.kex, c.ciphers}) {
      // Names that must stay out of the key exchange and cipher lists of both sets; the last is
      // the server's own marker for strict key exchange, not the client's.
      for (const auto& never : {"diffie-hellman-group17-sha512", "aes192-ctr", "kex-strict-s-v00@openssh.com"}) {
        EXPECT_EQ(std::find(names.begin(), names.end(), never), names.end()) << never;
      }
    }
  }
}

TEST(Ciphers, BothSetsAreAcceptedByTheLibrary) {
  for (const auto& c : {modern_client_config(), legacy_client_config()}) {
    ssh_session session = ssh_new();
    ASSERT_NE(session, nullptr);
    // The error text belongs to the session, so it is read before ssh_free.
    EXPECT_TRUE(apply_client_config(session, c)) << ssh_get_error(session);
    ssh_free(session);
  }
}

}  // namespace
}  // namespace velmora::ssh
