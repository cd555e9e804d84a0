/*
 * Sets up what a session test needs: a temporary directory, a key pair, a running sshd that
 * accepts the key, and connections to it. KeyedSshd builds these in order, and its connect()
 * passes a trusting_request to SshConnection. A test then opens a channel and can hand it to
 * drain, which collects the messages.
 */
#pragma once

// A real sshd with one authorised key, and connections to it that trust its
// host key.

#include <memory>
#include <string>
#include <vector>

#include "sshd_fixture.hpp"
#include "velmora/ssh/connection.hpp"
#include "velmora/ssh/session_channel.hpp"

namespace velmora::ssh::testing {

// A key-authenticated request that trusts whatever host key it is shown.
inline SshConnectRequest trusting_request(std::uint16_t port, const std::string& username, const fs::path& key,
                                          const fs::path& known_hosts, bool forward_agent = false) {
  SshConnectRequest r;
  r.host = "127.0.0.1";
  r.port = port;
  r.username = username;
  r.secret = key_ref(key.string());
  r.registry = test_registry();
  auto store = KnownHostsStore::load(known_hosts);
  // A failed load is reported but does not stop the test; the request then keeps its default
  // known_hosts.
  EXPECT_TRUE(store.has_value());
  if (store) r.known_hosts = *store;
  r.confirm_host_key = [](const HostKeyPrompt&) { return HostKeyAnswer{true, true}; };
  r.forward_agent = forward_agent;
  r.timeout = std::chrono::seconds(10);
  return r;
}

// Member order matters: dir_ must exist before key_ and sshd_ are built inside it, and it is
// destroyed after them.
class KeyedSshd {
 public:
  explicit KeyedSshd(std::vector<std::string> extra = {})
      : key_(make_key(dir_.path(), "id", "ed25519")), sshd_(dir_.path(), std::move(extra)) {
    sshd_.authorize(key_);
  }

  std::shared_ptr<SshConnection> connect(bool forward_agent = false) {
    // Each call names a new file, known_hosts_1.toml, then known_hosts_2.toml, so host keys stored
    // for one connection do not affect the next. A failure yields a null pointer.
    auto connection = SshConnection::connect(
        trusting_request(sshd_.port(), current_user(), key_,
                         dir_.path() / ("known_hosts_" + std::to_string(++connections_) + ".toml"), forward_agent));
    EXPECT_TRUE(connection.has_value()) << (connection ? "" : display(connection.error())) << sshd_.log();
    return connection ? *connection : nullptr;
  }

  const fs::path& dir() const { return dir_.path(); }
  const fs::path& key() const { return key_; }
  Sshd& sshd() { return sshd_; }

 private:
  TempDir dir_;
  fs::path key_;
  Sshd sshd_;
  int connections_ = 0;
};

// Every message until the channel ends, bounded in time and count.
inline std::vector<ChannelMessage> drain(SessionChannel& channel, std::chrono::seconds limit = std::chrono::seconds(20)) {
  std::vector<ChannelMessage> out;
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline && out.size() < 1'000'000) {
    // The short wait lets the loop recheck the deadline; errors other than `ended` just go round
    // again.
    auto m = channel.next(std::chrono::milliseconds(200));
    if (m) {
      const bool close = std::holds_alternative<ChannelClose>(*m);
      out.push_back(std::move(*m));
      if (close) break;
    } else if (m.error() == ChannelRecvError::ended) {
      break;
    }
  }
  return out;
}

}  // namespace velmora::ssh::testing
