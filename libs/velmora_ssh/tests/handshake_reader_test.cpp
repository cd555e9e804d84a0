/*
 * Feeds hand-built SSH byte streams to HandshakeReader and checks which disconnect message it
 * reports. The small builders nest: u32 writes big-endian numbers, packet frames a payload, and
 * disconnect fills that payload. One test cuts a good stream into pieces of several sizes, the
 * other passes streams after which no disconnect may be reported.
 */
#include <gtest/gtest.h>

#include "../src/handshake_tap.hpp"

namespace velmora::ssh::detail {
namespace {

std::string u32(std::uint32_t v) {
  return {static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8), static_cast<char>(v)};
}

// One plain packet with 4 bytes of padding.
std::string packet(const std::string& payload) {
  // The length counts the padding-length byte and the 4 padding bytes but not itself:
  // disconnect(11, "bye") has a 16-byte payload, so the field holds 21.
  return u32(static_cast<std::uint32_t>(payload.size() + 5)) + "\x04" + payload + std::string(4, '\0');
}

std::string disconnect(std::uint32_t code, const std::string& text) {
  return packet("\x01" + u32(code) + u32(static_cast<std::uint32_t>(text.size())) + text + u32(0));
}

const std::string k_kexinit = packet("\x14" + std::string(16, 'c') + u32(0));

TEST(HandshakeReader, FindsTheFirstDisconnectInAnyPieces) {
  const std::string stream = "banner line\r\nSSH-2.0-Device\r\n" + k_kexinit + disconnect(11, "bye") +
                             disconnect(2, "second");
  // Piece size 1 splits every length field and header across calls; the last size delivers the
  // whole stream at once.
  for (std::size_t piece : {std::size_t(1), std::size_t(3), std::size_t(7), stream.size()}) {
    SCOPED_TRACE(piece);
    HandshakeReader reader;
    // substr shortens the last piece, so sizes that do not divide the stream length still deliver
    // every byte.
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
      {"padding longer than the packet", "SSH-2.0-x\r\n" + u32(5) + "\x09\x01\x00\x00\x00" + disconnect(11, "bye")},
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

}  // namespace
}  // namespace velmora::ssh::detail
