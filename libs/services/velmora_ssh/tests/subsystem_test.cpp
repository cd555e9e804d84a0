// A subsystem on a session channel of a real sshd: started, or refused with
// the reason the user reads.

#include <string>

#include <gtest/gtest.h>

#include "session_fixture.hpp"
#include "velmora/ssh/session_channel.hpp"

namespace velmora::ssh {
namespace {

using namespace velmora::ssh::testing;

TEST(Subsystem, StartsOnAServerThatOffersIt) {
  KeyedSshd server({"Subsystem sftp /usr/lib/openssh/sftp-server"});
  auto connection = server.connect();
  ASSERT_NE(connection, nullptr);
  auto opened = run_on(test_runtime(), open_subsystem(connection, "sftp"));
  ASSERT_TRUE(opened);
  ASSERT_TRUE(opened->has_value()) << display(opened->error());
  auto channel = std::move(**opened);
  // SSH_FXP_INIT version 3 is answered with SSH_FXP_VERSION.
  auto init = std::make_shared<const std::string>(std::string("\0\0\0\x05\x01\0\0\0\x03", 9));
  auto sent = run_on(test_runtime(), channel.write.data(init));
  ASSERT_TRUE(sent && sent->has_value());
  auto reply = run_on(test_runtime(), [](ChannelReadHalf& read) -> boost::asio::awaitable<std::string> {
    std::string bytes;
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

}  // namespace
}  // namespace velmora::ssh
