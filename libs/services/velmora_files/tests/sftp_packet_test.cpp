/*
 * Checks the SFTP packet codec against literal bytes, without a server. Requests go through the
 * encode functions into a string and are compared with known hex. Replies are put together with
 * PacketBuilder, stripped of their length prefix and given to decode_reply, whose variant is then
 * taken apart. PacketReader joins the two sides: it cuts a byte stream back into bodies without
 * the prefix, the form decode_reply takes. An error is a result without a value, while "not enough
 * bytes yet" is a value holding an empty optional, so the tests look at both levels.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>

#include "velmora/files/sftp_packet.hpp"

namespace velmora::files::sftp {
namespace {

// Drops the four-byte length prefix; a string shorter than that makes substr throw.
std::string packet_body(const std::string& framed) { return framed.substr(4); }

std::string from_hex(std::string_view hex) {
  std::string out;
  // Stops before a lone last digit, so an odd-length string loses it silently.
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
    out += static_cast<char>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16));
  }
  return out;
}

TEST(SftpPacket, RequestsAreFramedBigEndian) {
  std::string out;
  encode_init(out, 3);
  // The explicit length 9 keeps the embedded NULs, at the first of which a plain literal would
  // end. The prefix counts only what follows it: one type byte and four of version make 5.
  EXPECT_EQ(out, std::string("\0\0\0\x05\x01\0\0\0\x03", 9));
  out.clear();
  encode_read(out, 7, "h1", 0x0102030405060708ULL, 32768);
  // 0x17 is 23: type 1, id 4, handle 4 + 2, offset 8, length 4. The offset's bytes all differ, so
  // a swapped order shows.
  EXPECT_EQ(out, from_hex("000000170500000007000000026831010203040506070800008000"));
  out.clear();
  encode_open(out, 1, "/f", fxf_write | fxf_creat | fxf_excl,
              Attrs{std::nullopt, std::nullopt, std::nullopt, 0600, std::nullopt, std::nullopt});
  // The flags 2, 8 and 0x20 add up to 0x2a. The attribute mask 4 says that only permissions
  // follow, and 0600 octal is 0x180.
  EXPECT_EQ(out, from_hex("000000170300000001000000022f660000002a0000000400000180"));
  // Two requests appended to one buffer stay two packets.
  out.clear();
  encode_path_request(out, fxp_stat, 1, "a");
  encode_posix_rename(out, 2, "a.part", "a");
  PacketReader reader;
  reader.feed(out);
  auto first = reader.next();
  auto second = reader.next();
  ASSERT_TRUE(first && *first && second && *second);
  EXPECT_EQ(first->value()[0], static_cast<char>(fxp_stat));
  EXPECT_EQ(second->value()[0], static_cast<char>(fxp_extended));
  EXPECT_NE(second->value().find("posix-rename@openssh.com"), std::string::npos);
}

TEST(SftpPacket, DecodesEveryReply) {
  std::string out;
  PacketBuilder(out, fxp_version).u32(3).str("limits@openssh.com").str("1").str("fsync@openssh.com").str("1").finish();
  auto version = decode_reply(packet_body(out));
  ASSERT_TRUE(version) << version.error().message;
  const auto& v = std::get<reply::Version>(*version);
  EXPECT_EQ(v.version, 3u);
  ASSERT_EQ(v.extensions.size(), 2u);
  EXPECT_EQ(v.extensions[0].first, "limits@openssh.com");
  // A version reply carries no request id, so there is none to return.
  EXPECT_FALSE(reply_id(*version));

  out.clear();
  PacketBuilder(out, fxp_status).u32(9).u32(fx_no_such_file).str("gone").str("en").finish();
  auto status = decode_reply(packet_body(out));
  ASSERT_TRUE(status);
  EXPECT_EQ(std::get<reply::Status>(*status).code, fx_no_such_file);
  EXPECT_EQ(std::get<reply::Status>(*status).message, "gone");
  EXPECT_EQ(reply_id(*status), 9u);

  out.clear();
  const Attrs attrs{.size = 5, .uid = 1, .gid = 2, .permissions = 0100644, .atime = 10, .mtime = 20};
  PacketBuilder(out, fxp_name)
      .u32(4)
      .u32(2)
      .str("a b")
      .str("-rw-r--r-- a b")
      .attrs(attrs)
      .str("\xc3\xa9")
      .str("")
      .attrs({})
      .finish();
  auto name = decode_reply(packet_body(out));
  ASSERT_TRUE(name) << name.error().message;
  const auto& n = std::get<reply::Name>(*name);
  ASSERT_EQ(n.entries.size(), 2u);
  EXPECT_EQ(n.entries[0].filename, "a b");
  EXPECT_EQ(n.entries[0].attrs, attrs);
  // Also proves that the first entry's attributes were read to their exact end, since this entry
  // starts right after them.
  EXPECT_EQ(n.entries[1].attrs, Attrs{});

  out.clear();
  PacketBuilder(out, fxp_data).u32(5).str(std::string("x\0y", 3)).finish();
  auto data = decode_reply(packet_body(out));
  ASSERT_TRUE(data);
  EXPECT_EQ(std::get<reply::Data>(*data).data, std::string("x\0y", 3));

  out.clear();
  PacketBuilder(out, fxp_extended_reply).u32(6).u64(32768).u64(0).u64(65536).u64(64).finish();
  auto ext = decode_reply(packet_body(out));
  ASSERT_TRUE(ext);
  auto limits = decode_limits(std::get<reply::Extended>(*ext).data);
  ASSERT_TRUE(limits);
  EXPECT_EQ(limits->max_packet_length, 32768u);
  EXPECT_EQ(limits->max_read_length, 0u);
  EXPECT_EQ(limits->max_open_handles, 64u);
  // Four 64-bit numbers need 32 bytes; this is one short.
  EXPECT_FALSE(decode_limits(std::string(31, '\0')));
}

TEST(SftpPacket, RefusesMalformedReplies) {
  struct Case {
    const char* what;
    std::string body;
  };
  // Bodies start at the type byte, and the explicit lengths keep their NULs. The last case is
  // whole apart from its size, 0x101 = 257, so only the handle limit can refuse it.
  const Case cases[] = {
      {"empty", ""},
      {"unknown type", std::string("\x63\0\0\0\x01", 5)},
      {"handle cut short", std::string("\x66\0\0\0\x01\0\0\0\x09h", 10)},
      {"data length past end", std::string("\x67\0\0\0\x01\xff\xff\xff\xff", 9)},
      {"name count too large", std::string("\x68\0\0\0\x01\x10\0\0\0", 9)},
      {"attrs cut short", std::string("\x69\0\0\0\x01\0\0\0\x01\0\0", 11)},
      {"attrs extended count past end", std::string("\x69\0\0\0\x01\x80\0\0\0\xff\xff\xff\xff", 13)},
      {"trailing bytes", std::string("\x66\0\0\0\x01\0\0\0\x01hX", 11)},
      {"status without code", std::string("\x65\0\0\0\x01", 5)},
      {"handle over 256 bytes", std::string("\x66\0\0\0\x01\0\0\x01\x01", 9) + std::string(257, 'h')},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_FALSE(decode_reply(c.body));
  }
}

TEST(SftpPacket, ReaderTakesAnySplitAndRefusesOversize) {
  // Each packet's data is its own letter, so that a body read from the
  // wrong place shows.
  std::string stream;
  // Packet 0 has empty data and packet 49 has 1813 bytes. Letters repeat after 26 ids, but the
  // sizes still differ.
  for (std::uint32_t id = 0; id < 50; ++id) {
    PacketBuilder(stream, fxp_data).u32(id).str(std::string(id * 37, static_cast<char>('a' + id % 26))).finish();
  }
  struct Way {
    const char* what;
    bool moved;    // pieces fed as strings handed over
    bool in_place;  // bodies seen with next_view
  };
  for (const Way way : {Way{"copied, next", false, false}, Way{"moved, next", true, false},
                        Way{"copied, next_view", false, true}, Way{"moved, next_view", true, true}}) {
    // The stream is 45,975 bytes: step 1 splits even the length prefixes, and 100000 hands it over
    // in one piece.
    for (std::size_t step : {1u, 3u, 64u, 4096u, 100000u}) {
      SCOPED_TRACE(std::string(way.what) + ", step " + std::to_string(step));
      PacketReader reader;
      std::uint32_t seen = 0;
      for (std::size_t at = 0; at < stream.size(); at += step) {
        const auto piece = std::string_view(stream).substr(at, step);
        if (way.moved) {
          reader.feed(std::string(piece));
        } else {
          reader.feed(piece);
        }
        // One piece may complete no packet or many, so the reader is drained after each feed. At
        // step 3 the first packet, 13 bytes long, comes out only after the fifth.
        for (;;) {
          std::optional<std::string> body;
          if (way.in_place) {
            auto next = reader.next_view();
            ASSERT_TRUE(next);
            if (*next) body = std::string(**next);
          } else {
            auto next = reader.next();
            ASSERT_TRUE(next);
            body = std::move(*next);
          }
          if (!body) break;
          auto reply = decode_reply(*body);
          ASSERT_TRUE(reply);
          EXPECT_EQ(reply_id(*reply), seen);
          EXPECT_EQ(std::get<reply::Data>(*reply).data, std::string(seen * 37, static_cast<char>('a' + seen % 26)));
          ++seen;
        }
      }
      // Without this count a reader that gave no bodies would pass, as the checks above would not
      // run.
      EXPECT_EQ(seen, 50u);
      EXPECT_EQ(reader.buffered(), 0u);
    }
  }
  PacketReader small(100);
  // 0x65 is 101, one over the limit. Only the prefix is fed, so the refusal cannot wait for the
  // body.
  small.feed(std::string("\0\0\0\x65", 4));
  EXPECT_FALSE(small.next());
  EXPECT_FALSE(small.next()) << "a reader out of step stays so";
  PacketReader zero;
  // A length of zero leaves no room for the type byte, so it is an error and not an empty body.
  zero.feed(std::string("\0\0\0\0", 4));
  EXPECT_FALSE(zero.next());
}

}  // namespace
}  // namespace velmora::files::sftp
