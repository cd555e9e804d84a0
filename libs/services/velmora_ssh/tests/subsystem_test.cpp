// A subsystem on a session channel of a real sshd: started, or refused with
// the reason the user reads.

#include <netinet/in.h>
#include <sys/socket.h>

#include <libssh/libssh.h>
#include <libssh/server.h>

#include <mutex>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "session_fixture.hpp"
#include "velmora/ssh/session_channel.hpp"

namespace velmora::ssh {
namespace {

using namespace velmora::ssh::testing;

// A server built on libssh that, asked for a subsystem, first prints a
// banner on the channel and only then accepts; it answers the client's first
// packet with an SFTP version packet.
class BannerFirstServer {
 public:
  // The socket is already listening when the thread starts, so a client may connect as soon as the
  // constructor returns; its connection waits in the queue until serve() accepts it.
  explicit BannerFirstServer(const fs::path& dir) {
    const auto host_key = dir / "libssh_host_ed25519";
    EXPECT_EQ(run("ssh-keygen -q -t ed25519 -N '' -f " + host_key.string()), 0);
    bind_ = ssh_bind_new();
    // Port 0 lets the system pick a free port; getsockname below reads back which one it was.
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
  // The join comes first because serve() still uses bind_. It returns only once serve() has ended,
  // and serve() first waits in ssh_bind_accept for a client, so a test has to connect before this
  // object goes away.
  ~BannerFirstServer() {
    if (thread_.joinable()) thread_.join();
    ssh_bind_free(bind_);
  }

  std::uint16_t port() const { return port_; }

 private:
  // Serves a single client from start to end: key exchange, then requests until the subsystem is
  // started, then one exchange of packets and the close.
  void serve() {
    ssh_session session = ssh_new();
    if (ssh_bind_accept(bind_, session) != SSH_OK || ssh_handle_key_exchange(session) != SSH_OK) {
      ssh_free(session);
      return;
    }
    ssh_channel channel = nullptr;
    bool started = false;
    // At most 50 requests are answered, and a null message ends the loop too, so a client that
    // leaves or never asks for a subsystem can't hold the thread here.
    for (int i = 0; i < 50 && !started; ++i) {
      ssh_message message = ssh_message_get(session);
      if (message == nullptr) break;
      const int type = ssh_message_type(message);
      const int subtype = ssh_message_subtype(message);
      if (type == SSH_REQUEST_AUTH && subtype == SSH_AUTH_METHOD_PUBLICKEY) {
        // The 0 means the login is not partial: this one key completes it. Requests for other
        // methods are told that only public keys are accepted, which leads the client to try one.
        ssh_message_auth_reply_success(message, 0);
      } else if (type == SSH_REQUEST_AUTH) {
        ssh_message_auth_set_methods(message, SSH_AUTH_METHOD_PUBLICKEY);
        ssh_message_reply_default(message);
      } else if (type == SSH_REQUEST_CHANNEL_OPEN && subtype == SSH_CHANNEL_SESSION) {
        channel = ssh_message_channel_request_open_reply_accept(message);
      } else if (type == SSH_REQUEST_CHANNEL && subtype == SSH_CHANNEL_REQUEST_SUBSYSTEM && channel != nullptr) {
        // The order matters: written before the success reply, the banner reaches the client while
        // it still waits for the answer to its request. After the reply it would be ordinary
        // subsystem output.
        const std::string banner = "Welcome to the lab switch\r\n";
        ssh_channel_write(channel, banner.data(), static_cast<std::uint32_t>(banner.size()));
        ssh_message_channel_request_reply_success(message);
        started = true;
      } else {
        ssh_message_reply_default(message);
      }
      ssh_message_free(message);
    }
    if (started) {
      // The client's packet has nine bytes: four for the length, one for the type and four for the
      // version. It may arrive in pieces, so reads add up; each waits up to 100 ms, a read of 0
      // bytes is tried again and a negative result gives up.
      char init[9];
      int got = 0;
      for (int i = 0; i < 100 && got < 9; ++i) {
        const int n = ssh_channel_read_timeout(channel, init + got, static_cast<std::uint32_t>(9 - got), 0, 100);
        if (n < 0) break;
        got += n;
      }
      // The length 9 has to be given, since the text starts with a zero byte and would otherwise
      // end there as an empty string. The bytes are length 5, type 2 and version 3.
      const std::string version("\0\0\0\x05\x02\0\0\0\x03", 9);
      ssh_channel_write(channel, version.data(), static_cast<std::uint32_t>(version.size()));
      ssh_channel_send_eof(channel);
      ssh_channel_close(channel);
      // Gives the client up to 100 polls of 50 ms, about 5 seconds, to close its side before the
      // session is disconnected under it.
      for (int i = 0; i < 100 && !ssh_channel_is_closed(channel); ++i) ssh_channel_poll_timeout(channel, 50, 0);
    }
    // The channel belongs to the session, so it is freed before it.
    if (channel != nullptr) ssh_channel_free(channel);
    ssh_disconnect(session);
    ssh_free(session);
  }

  ssh_bind bind_ = nullptr;
  std::uint16_t port_ = 0;
  std::thread thread_;
};

TEST(Subsystem, StartsOnAServerThatOffersIt) {
  KeyedSshd server({"Subsystem sftp /usr/lib/openssh/sftp-server"});
  auto connection = server.connect();
  ASSERT_NE(connection, nullptr);
  auto opened = run_on(test_runtime(), open_subsystem(connection, "sftp"));
  ASSERT_TRUE(opened);
  // The result has two layers: the outer one tells whether run_on produced anything, the inner one
  // holds the channel or the error. The error may be read only after the outer check has passed.
  ASSERT_TRUE(opened->has_value()) << display(opened->error());
  auto channel = std::move(**opened);
  // SSH_FXP_INIT version 3 is answered with SSH_FXP_VERSION.
  auto init = std::make_shared<const std::string>(std::string("\0\0\0\x05\x01\0\0\0\x03", 9));
  auto sent = run_on(test_runtime(), channel.write.data(init));
  ASSERT_TRUE(sent && sent->has_value());
  auto reply = run_on(test_runtime(), [](ChannelReadHalf& read) -> boost::asio::awaitable<std::string> {
    std::string bytes;
    // Five bytes are enough to see the packet type, which follows the four length bytes. Data may
    // come split over several messages, and messages of other kinds are passed over, up to 100 in
    // all.
    for (int i = 0; i < 100 && bytes.size() < 5; ++i) {
      auto message = co_await read.next();
      if (!message) break;
      if (auto* data = std::get_if<ChannelData>(&*message)) bytes += data->bytes;
    }
    co_return bytes;
  }(channel.read));
  ASSERT_TRUE(reply);
  ASSERT_GE(reply->size(), 5u);
  EXPECT_EQ((*reply)[4], '\x02');
}

TEST(Subsystem, ARefusalNamesTheDeviceAndHowToEnableIt) {
  KeyedSshd server;  // no Subsystem line
  auto connection = server.connect();
  ASSERT_NE(connection, nullptr);
  auto opened = run_on(test_runtime(), open_subsystem(connection, "sftp"));
  ASSERT_TRUE(opened);
  ASSERT_FALSE(opened->has_value());
  // The error is a variant, so the test first makes sure that it is a refusal and not another
  // failure, then checks the reason alone and the whole text shown to the user.
  const auto* refused = std::get_if<SubsystemRefused>(&opened->error());
  ASSERT_NE(refused, nullptr) << display(opened->error());
  EXPECT_EQ(refused->reason, "the device refused the subsystem request");
  EXPECT_EQ(display(opened->error()),
            "the SSH server at 127.0.0.1:" + std::to_string(server.sshd().port()) +
                " would not start the 'sftp' subsystem (the device refused the subsystem request) — file transfer "
                "needs an SFTP server enabled on the device. On Junos: `set system services ssh sftp-server`; on "
                "Linux/BSD check sshd_config's `Subsystem sftp` line.");
  // The connection stays usable for other channels.
  auto exec = connection->open_exec("true");
  EXPECT_TRUE(exec.has_value());
}

// What the device prints before it accepts the subsystem never reaches the
// subsystem's stream: the first bytes read are the server's first packet.
TEST(Subsystem, OutputBeforeTheAcceptanceIsDropped) {
  TempDir dir;
  const auto key = make_key(dir.path(), "id", "ed25519");
  // Declared before the connection and the channel, so it is destroyed after them; its destructor
  // waits for the serving thread, which waits for the client to close.
  BannerFirstServer server(dir.path());
  auto connection = SshConnection::connect(trusting_request(server.port(), "tester", key,
                                                            dir.path() / "known_hosts.toml"));
  ASSERT_TRUE(connection.has_value()) << display(connection.error());
  auto opened = run_on(test_runtime(), open_subsystem(*connection, "sftp"));
  ASSERT_TRUE(opened);
  ASSERT_TRUE(opened->has_value()) << display(opened->error());
  auto channel = std::move(**opened);
  auto init = std::make_shared<const std::string>(std::string("\0\0\0\x05\x01\0\0\0\x03", 9));
  auto sent = run_on(test_runtime(), channel.write.data(init));
  ASSERT_TRUE(sent && sent->has_value());
  auto reply = run_on(test_runtime(), [](ChannelReadHalf& read) -> boost::asio::awaitable<std::string> {
    std::string bytes;
    // Reads on to the end of the stream instead of stopping at five bytes, so stray text after the
    // packet would be seen as well as text before it.
    for (int i = 0; i < 100; ++i) {
      auto message = co_await read.next();
      if (!message) break;
      if (auto* data = std::get_if<ChannelData>(&*message)) bytes += data->bytes;
      if (std::holds_alternative<ChannelEof>(*message) || std::holds_alternative<ChannelClose>(*message)) break;
    }
    co_return bytes;
  }(channel.read));
  ASSERT_TRUE(reply);
  // Compares the whole stream: nine bytes. With the 27 bytes of the banner let through it would be
  // 36.
  EXPECT_EQ(*reply, std::string("\0\0\0\x05\x02\0\0\0\x03", 9));
}

// A sink for output alone never sees standard error: it comes from next(),
// as the channel's own message, and the output reaches one or the other.
TEST(Subsystem, AnOutputSinkLeavesStandardErrorToTheReader) {
  KeyedSshd server;
  auto connection = server.connect();
  ASSERT_NE(connection, nullptr);
  // Outlive the channel, whose sink may be called until it is gone.
  std::mutex mutex;
  std::string sunk;
  auto opened = run_on(test_runtime(), open_channel(*connection));
  ASSERT_TRUE(opened);
  ASSERT_TRUE(opened->has_value()) << opened->error();
  auto channel = std::move(**opened);
  // The sink is set before the command is requested, so no output can arrive ahead of it. It
  // captures the mutex and the string by reference.
  channel.read.deliver_output_to([&](std::string bytes) {
    std::lock_guard lock(mutex);
    sunk += bytes;
  });
  // Standard error first, while nothing waits in the reader's queue.
  auto started = run_on(test_runtime(),
                        channel.write.request_exec("printf E1 >&2; printf O1; printf E2 >&2; printf O2"));
  ASSERT_TRUE(started && started->has_value());
  struct Read {
    std::string output;
    std::string error;
  };
  auto read = run_on(test_runtime(), [](ChannelReadHalf& half) -> boost::asio::awaitable<Read> {
    Read got;
    // End of file doesn't stop the loop, only the close or the end of messages does, so standard
    // error that is still queued gets collected.
    for (int i = 0; i < 100; ++i) {
      auto message = co_await half.next();
      if (!message || std::holds_alternative<ChannelClose>(*message)) break;
      if (auto* data = std::get_if<ChannelData>(&*message)) got.output += data->bytes;
      if (auto* data = std::get_if<ChannelExtendedData>(&*message)) got.error += data->bytes;
    }
    co_return got;
  }(channel.read));
  ASSERT_TRUE(read);
  // Both pieces come through next() in the order they were printed, although output was printed
  // between them.
  EXPECT_EQ(read->error, "E1E2");
  // The channel still exists here, so the sink's string is read under its lock.
  std::lock_guard lock(mutex);
  EXPECT_EQ(sunk.find('E'), std::string::npos) << sunk;
  // How the output splits between sink and reader is left open; only the sum is fixed. "O1" and
  // "O2" make 4 bytes, so a lost or doubled piece changes the total.
  EXPECT_EQ(sunk.size() + read->output.size(), 4u) << "sink: " << sunk << ", reader: " << read->output;
}

}  // namespace
}  // namespace velmora::ssh
