// A server built on libssh opens every kind of channel towards the client;
// the client refuses each and its own session channel goes on.

#include <netinet/in.h>
#include <sys/socket.h>

#include <libssh/libssh.h>
#include <libssh/server.h>

#include <thread>

#include <gtest/gtest.h>

#include "session_fixture.hpp"
#include "velmora/ssh/session.hpp"

namespace velmora::ssh {
namespace {

using namespace velmora::ssh::testing;

// The reason code of the refusal just received ("?" when the open failed
// without one, e.g. by timing out).
std::string refusal_reason(ssh_session session) {
  const std::string text = ssh_get_error(session);
  const auto at = text.find("error (");
  if (at == std::string::npos) return "?";
  const auto end = text.find(')', at);
  return text.substr(at + 7, end - at - 7);
}

class ChannelOpeningServer {
 public:
  explicit ChannelOpeningServer(const fs::path& dir) {
    const auto host_key = dir / "libssh_host_ed25519";
    EXPECT_EQ(run("ssh-keygen -q -t ed25519 -N '' -f " + host_key.string()), 0);
    bind_ = ssh_bind_new();
    const unsigned int any_port = 0;
    ssh_bind_options_set(bind_, SSH_BIND_OPTIONS_BINDADDR, "127.0.0.1");
    ssh_bind_options_set(bind_, SSH_BIND_OPTIONS_BINDPORT, &any_port);
    ssh_bind_options_set(bind_, SSH_BIND_OPTIONS_HOSTKEY, host_key.c_str());
    EXPECT_EQ(ssh_bind_listen(bind_), SSH_OK) << ssh_get_error(bind_);
    sockaddr_in addr{};
    socklen_t len = sizeof addr;
    ::getsockname(ssh_bind_get_fd(bind_), reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    thread_ = std::thread([this] { serve(); });
  }
  ~ChannelOpeningServer() {
    if (thread_.joinable()) thread_.join();
    ssh_bind_free(bind_);
  }

  std::uint16_t port() const { return port_; }

 private:
  // One client: lets in any key, accepts its session
  // channel and command, then opens channels of its own and reports how
  // each was answered on the client's channel.
  void serve() {
    ssh_session session = ssh_new();
    if (ssh_bind_accept(bind_, session) != SSH_OK || ssh_handle_key_exchange(session) != SSH_OK) {
      ssh_free(session);
      return;
    }
    ssh_channel client_channel = nullptr;
    bool exec = false;
    for (int i = 0; i < 50 && !(client_channel != nullptr && exec); ++i) {
      ssh_message message = ssh_message_get(session);
      if (message == nullptr) break;
      const int type = ssh_message_type(message);
      const int subtype = ssh_message_subtype(message);
      if (type == SSH_REQUEST_AUTH && subtype == SSH_AUTH_METHOD_PUBLICKEY) {
        ssh_message_auth_reply_success(message, 0);
      } else if (type == SSH_REQUEST_AUTH) {
        ssh_message_auth_set_methods(message, SSH_AUTH_METHOD_PUBLICKEY);
        ssh_message_reply_default(message);
      } else if (type == SSH_REQUEST_CHANNEL_OPEN && subtype == SSH_CHANNEL_SESSION) {
        client_channel = ssh_message_channel_request_open_reply_accept(message);
      } else if (type == SSH_REQUEST_CHANNEL && subtype == SSH_CHANNEL_REQUEST_EXEC) {
        ssh_message_channel_request_reply_success(message);
        exec = true;
      } else {
        ssh_message_reply_default(message);
      }
      ssh_message_free(message);
    }
    if (client_channel != nullptr && exec) {
      struct Open {
        const char* kind;
        int (*open)(ssh_channel);
      };
      const Open opens[] = {
          {"session", [](ssh_channel c) { return ssh_channel_open_session(c); }},
          {"x11", [](ssh_channel c) { return ssh_channel_open_x11(c, "127.0.0.1", 6010); }},
          {"forwarded-tcpip",
           [](ssh_channel c) { return ssh_channel_open_reverse_forward(c, "127.0.0.1", 8080, "127.0.0.1", 5555); }},
          {"direct-tcpip",
           [](ssh_channel c) { return ssh_channel_open_forward(c, "127.0.0.1", 22, "127.0.0.1", 5556); }},
          {"auth-agent", [](ssh_channel c) { return ssh_channel_open_auth_agent(c); }},
      };
      std::string report;
      for (const auto& o : opens) {
        ssh_channel channel = ssh_channel_new(session);
        const bool opened = o.open(channel) == SSH_OK;
        report += std::string(o.kind) + (opened ? " opened" : " refused, reason " + refusal_reason(session)) + "\n";
        if (opened) ssh_channel_close(channel);
        ssh_channel_free(channel);
      }
      ssh_channel_write(client_channel, report.data(), static_cast<std::uint32_t>(report.size()));
      // An exit status in the middle of the output does not end it.
      ssh_channel_request_send_exit_status(client_channel, 5);
      ssh_channel_write(client_channel, "after\n", 6);
      ssh_channel_send_eof(client_channel);
      ssh_channel_close(client_channel);
      // Lets the client see the close before the connection goes.
      for (int i = 0; i < 100 && !ssh_channel_is_closed(client_channel); ++i) {
        ssh_channel_poll_timeout(client_channel, 50, 0);
      }
      ssh_channel_free(client_channel);
    }
    ssh_disconnect(session);
    ssh_free(session);
  }

  ssh_bind bind_ = nullptr;
  std::uint16_t port_ = 0;
  std::thread thread_;
};

TEST(ServerOpenedChannels, EveryKindIsRefusedAndTheSessionGoesOn) {
  TempDir dir;
  const auto key = make_key(dir.path(), "id", "ed25519");
  ChannelOpeningServer server(dir.path());

  auto connection = SshConnection::connect(trusting_request(server.port(), "tester", key,
                                                            dir.path() / "known_hosts.toml", false));
  ASSERT_TRUE(connection.has_value()) << display(connection.error());

  auto session = start_session(test_runtime(), **connection, "report", {}, false);
  ASSERT_NE(session, nullptr);
  ASSERT_TRUE(eventually([&] { return session->closed(); }));
  const auto kept = session->scrollback()->snapshot();
  EXPECT_EQ(std::string(kept.begin(), kept.end()),
            "session refused, reason 1\n"
            "x11 refused, reason 1\n"
            "forwarded-tcpip refused, reason 1\n"
            "direct-tcpip refused, reason 1\n"
            "auth-agent refused, reason 1\n"
            "after\n");
  EXPECT_EQ(session->status().exit_status, std::optional<std::uint32_t>(5));
}

}  // namespace
}  // namespace velmora::ssh
