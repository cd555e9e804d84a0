#include <fcntl.h>
#include <libssh/libssh.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <vector>

#include "../src/connection_stages.hpp"
#include "../src/handshake_tap.hpp"

namespace velmora::ssh::detail {
namespace {

std::string u32(std::uint32_t v) {
  return {static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8), static_cast<char>(v)};
}

// One plain packet with 4 bytes of padding.
std::string packet(const std::string& payload) {
  return u32(static_cast<std::uint32_t>(payload.size() + 5)) + "\x04" + payload + std::string(4, '\0');
}

std::string disconnect(std::uint32_t code, const std::string& text) {
  return packet("\x01" + u32(code) + u32(static_cast<std::uint32_t>(text.size())) + text + u32(0));
}

const std::string k_kexinit = packet("\x14" + std::string(16, 'c') + u32(0));

TEST(HandshakeReader, FindsTheFirstDisconnectInAnyPieces) {
  const std::string stream = "banner line\r\nSSH-2.0-Device\r\n" + k_kexinit + disconnect(11, "bye") +
                             disconnect(2, "second");
  for (std::size_t piece : {std::size_t(1), std::size_t(3), std::size_t(7), stream.size()}) {
    SCOPED_TRACE(piece);
    HandshakeReader reader;
    for (std::size_t at = 0; at < stream.size(); at += piece) reader.feed(std::string_view(stream).substr(at, piece));
    ASSERT_TRUE(reader.disconnect().has_value());
    EXPECT_EQ(reader.disconnect()->code, 11u);
    EXPECT_EQ(reader.disconnect()->description, "bye");
  }
}

TEST(HandshakeReader, StopsWhereItCannotRead) {
  const struct {
    const char* name;
    std::string stream;
  } cases[] = {
      {"after NEWKEYS everything is encrypted", "SSH-2.0-x\r\n" + packet("\x15") + disconnect(11, "bye")},
      {"a length beyond any packet", "SSH-2.0-x\r\n" + u32(1u << 30) + "\x04" + disconnect(11, "bye")},
      {"padding longer than the packet",
       "SSH-2.0-x\r\n" + u32(5) + std::string("\x09\x01\x00\x00\x00", 5) + disconnect(11, "bye")},
      {"a text longer than its packet", "SSH-2.0-x\r\n" + packet("\x01" + u32(11) + u32(500) + "bye")},
      {"no identification line", std::string(70000, 'x')},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    HandshakeReader reader;
    reader.feed(c.stream);
    EXPECT_FALSE(reader.disconnect().has_value());
  }
  HandshakeReader past;
  past.feed("SSH-2.0-x\r\n" + packet("\x15"));
  EXPECT_FALSE(past.reading());
}

// Whole writes and bounded reads on the test's own socket pair.
void put(int fd, std::string_view bytes) {
  ASSERT_EQ(::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL), static_cast<ssize_t>(bytes.size()));
}

std::string take(int fd, std::size_t size) {
  std::string got;
  for (int i = 0; i < 100 && got.size() < size; ++i) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 100) <= 0) continue;
    char buf[256];
    const auto n = ::recv(fd, buf, std::min(sizeof buf, size - got.size()), MSG_DONTWAIT);
    if (n <= 0) break;
    got.append(buf, static_cast<std::size_t>(n));
  }
  return got;
}

// Bytes the relay passed on and the library side has not read yet.
int waiting(int fd, std::size_t at_least) {
  int n = 0;
  for (int i = 0; i < 100; ++i) {
    if (::ioctl(fd, FIONREAD, &n) != 0 || static_cast<std::size_t>(n) >= at_least) break;
    pollfd p{fd, POLLIN, 0};
    ::poll(&p, 1, 20);
  }
  return n;
}

TEST(HandshakeTap, StepsAsideOnlyAfterTheHandshakeWithNothingUnread) {
  int pair[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
  const int server = pair[0];
  HandshakeTap tap(pair[1]);
  ASSERT_TRUE(tap.ok());
  const int library = tap.library_fd();

  put(server, "SSH-2.0-x\r\n");
  EXPECT_EQ(take(library, 11), "SSH-2.0-x\r\n");
  EXPECT_FALSE(tap.step_aside()) << "the handshake is still being read";
  put(library, "client");
  EXPECT_EQ(take(server, 6), "client") << "the relay goes on";

  const auto newkeys = packet("\x15");
  put(server, newkeys + "unread");
  ASSERT_EQ(waiting(library, newkeys.size() + 6), static_cast<int>(newkeys.size() + 6));
  EXPECT_FALSE(tap.step_aside()) << "bytes wait on the library's side";
  EXPECT_FALSE(tap.stepped_aside());
  EXPECT_EQ(take(library, newkeys.size() + 6), newkeys + "unread");
  put(server, "again");
  EXPECT_EQ(take(library, 5), "again") << "the relay was started again";

  put(library, "written before");
  EXPECT_TRUE(tap.step_aside());
  EXPECT_TRUE(tap.stepped_aside());
  EXPECT_EQ(take(server, 14), "written before") << "nothing the library wrote is lost";
  put(server, "direct");
  EXPECT_EQ(take(library, 6), "direct");
  put(library, "back");
  EXPECT_EQ(take(server, 4), "back");
  EXPECT_TRUE(tap.step_aside());
  ::close(server);
}

// The library closes the socket it was given once its connect fails; the
// number may then go to another file, which the tap must leave open.
TEST(HandshakeTap, LeavesTheSocketTheLibraryClosedToWhoeverTakesItsNumber) {
  int pair[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
  ::close(pair[0]);  // a server gone before the handshake
  std::vector<int> opened;
  int library = -1;
  {
    HandshakeTap tap(pair[1]);
    ASSERT_TRUE(tap.ok());
    library = tap.library_fd();
    ssh_session session = ssh_new();
    ASSERT_NE(session, nullptr);
    SshConnectRequest request;
    request.host = "127.0.0.1";
    request.username = "nobody";
    request.timeout = std::chrono::seconds(10);
    EXPECT_TRUE(handshake(session, tap, request).has_value()) << "the handshake fails on a closed transport";
    ssh_free(session);
    for (int i = 0; i < 64; ++i) {
      const int fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
      ASSERT_GE(fd, 0);
      opened.push_back(fd);
      if (fd == library) break;
    }
    ASSERT_EQ(opened.back(), library) << "the library closed its socket, so its number is free";
  }
  EXPECT_EQ(::fcntl(library, F_GETFD), FD_CLOEXEC) << "the file that took the number is still open";
  for (int fd : opened) ::close(fd);
}

}  // namespace
}  // namespace velmora::ssh::detail
