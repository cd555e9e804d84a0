/*
 * Builds capture files and network packets in memory for tests. The packet functions nest from the
 * inside out: a payload goes into udp() or tcp(), that into ipv4() or ipv6(), and that into
 * ethernet(). The finished frame is then appended to a PcapWriter or PcapngWriter, whose methods
 * return the writer so that calls can be chained. Packet fields are big-endian, while the file
 * headers follow the byte order chosen for the writer.
 */
#include "velmora/pcap/testing/capture_builder.hpp"

#include <arpa/inet.h>
#include <zlib.h>

#include <stdexcept>

namespace velmora::pcap::testing {

Bytes bytes_of(std::string_view s) { return Bytes(s.begin(), s.end()); }

Bytes cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

void put16(Bytes& b, std::uint16_t v) {
  b.push_back(static_cast<std::uint8_t>(v >> 8));
  b.push_back(static_cast<std::uint8_t>(v));
}

void put32(Bytes& b, std::uint32_t v) {
  put16(b, static_cast<std::uint16_t>(v >> 16));
  put16(b, static_cast<std::uint16_t>(v));
}

PcapWriter::PcapWriter(std::uint16_t link_type, bool big_endian, bool nanosecond, std::uint32_t snaplen)
    : be_(big_endian) {
  // The magic number goes through u32(), so its byte order tells a reader how to read the other
  // header fields. Its value also tells whether timestamp fractions are nanoseconds or
  // microseconds.
  u32(nanosecond ? 0xA1B23C4D : 0xA1B2C3D4);
  // These four bytes are version 2.4 as two 16-bit numbers in the file's byte order: 02 00 04 00
  // when little-endian, 00 02 00 04 when big-endian.
  out_.push_back(be_ ? 0 : 2);
  out_.push_back(be_ ? 2 : 0);
  out_.push_back(be_ ? 0 : 4);
  out_.push_back(be_ ? 4 : 0);
  u32(0);
  u32(0);
  u32(snaplen);
  u32(link_type);
}

void PcapWriter::u32(std::uint32_t v) {
  for (int i = 0; i < 4; ++i) {
    // Big-endian shifts run 24, 16, 8, 0 and little-endian ones 0, 8, 16, 24.
    int shift = be_ ? 24 - 8 * i : 8 * i;
    out_.push_back(static_cast<std::uint8_t>(v >> shift));
  }
}

PcapWriter& PcapWriter::add(const Bytes& frame, std::uint32_t seconds, std::uint32_t fraction, std::uint32_t original) {
  u32(seconds);
  u32(fraction);
  u32(static_cast<std::uint32_t>(frame.size()));
  // An original length of 0 stands for "not truncated" and is replaced by the frame size. Pass a
  // larger value to imitate a packet cut by the snap length.
  u32(original ? original : static_cast<std::uint32_t>(frame.size()));
  out_.insert(out_.end(), frame.begin(), frame.end());
  return *this;
}

void PcapngWriter::u16(Bytes& b, std::uint16_t v) const {
  if (be_) {
    put16(b, v);
  } else {
    b.push_back(static_cast<std::uint8_t>(v));
    b.push_back(static_cast<std::uint8_t>(v >> 8));
  }
}

void PcapngWriter::u32(Bytes& b, std::uint32_t v) const {
  if (be_) {
    put32(b, v);
  } else {
    u16(b, static_cast<std::uint16_t>(v));
    u16(b, static_cast<std::uint16_t>(v >> 16));
  }
}

// Wraps a body in the framing shared by pcapng blocks: type, total length, padded body, total
// length again. The length counts the padding and the 12 bytes of framing, so a 5-byte body is
// padded to 8 and gives 20. The repeated length lets a reader walk backwards.
PcapngWriter& PcapngWriter::block(std::uint32_t type, const Bytes& body) {
  Bytes padded = body;
  while (padded.size() % 4) padded.push_back(0);
  auto len = static_cast<std::uint32_t>(padded.size() + 12);
  u32(out_, type);
  u32(out_, len);
  out_.insert(out_.end(), padded.begin(), padded.end());
  u32(out_, len);
  return *this;
}

PcapngWriter& PcapngWriter::section(bool big_endian) {
  // Must be set before the body is written. The order then holds for later blocks until another
  // section() call, so one file can mix both orders.
  be_ = big_endian;
  Bytes body;
  u32(body, 0x1A2B3C4D);
  u16(body, 1);
  u16(body, 0);
  // The two words form a 64-bit section length of all ones, which means the length is not
  // specified.
  u32(body, 0xFFFFFFFF);
  u32(body, 0xFFFFFFFF);
  // This block type reads the same in both byte orders, so a reader can recognise it before it
  // knows the order.
  return block(0x0A0D0D0A, body);
}

PcapngWriter& PcapngWriter::interface(std::uint16_t link_type, std::uint32_t snaplen, int tsresol) {
  Bytes body;
  u16(body, link_type);
  u16(body, 0);
  u32(body, snaplen);
  // A negative tsresol leaves the option out, and readers then assume microseconds. Otherwise
  // option 9 has length 1, its value is padded to 4 bytes, and a zero code with zero length ends
  // the options.
  if (tsresol >= 0) {
    u16(body, 9);
    u16(body, 1);
    body.insert(body.end(), {static_cast<std::uint8_t>(tsresol), 0, 0, 0});
    u16(body, 0);
    u16(body, 0);
  }
  return block(1, body);
}

// The id is the position of the matching interface() call within the section, counted from 0; it
// is not checked here. The 64-bit tick count is split with the high half first, whatever the byte
// order.
PcapngWriter& PcapngWriter::enhanced(std::uint32_t id, std::uint64_t ticks, const Bytes& data, std::uint32_t original) {
  Bytes body;
  u32(body, id);
  u32(body, static_cast<std::uint32_t>(ticks >> 32));
  u32(body, static_cast<std::uint32_t>(ticks));
  // The captured length is taken before block() pads the data, so a reader can tell data from
  // padding.
  u32(body, static_cast<std::uint32_t>(data.size()));
  u32(body, original ? original : static_cast<std::uint32_t>(data.size()));
  body.insert(body.end(), data.begin(), data.end());
  return block(6, body);
}

// Uses the older packet block, where the interface id has 16 bits and is followed by a drop count,
// here 0.
PcapngWriter& PcapngWriter::legacy(std::uint16_t id, std::uint64_t ticks, const Bytes& data, std::uint32_t original) {
  Bytes body;
  u16(body, id);
  u16(body, 0);
  u32(body, static_cast<std::uint32_t>(ticks >> 32));
  u32(body, static_cast<std::uint32_t>(ticks));
  u32(body, static_cast<std::uint32_t>(data.size()));
  u32(body, original ? original : static_cast<std::uint32_t>(data.size()));
  body.insert(body.end(), data.begin(), data.end());
  return block(2, body);
}

// This block has no timestamp, interface id or captured length. A reader works out the captured
// length from the original length and the first interface's snap length.
PcapngWriter& PcapngWriter::simple(const Bytes& data, std::uint32_t original) {
  Bytes body;
  u32(body, original ? original : static_cast<std::uint32_t>(data.size()));
  body.insert(body.end(), data.begin(), data.end());
  return block(3, body);
}

Bytes gzip(const Bytes& data) {
  z_stream z{};
  // Adding 16 to the window bits makes zlib write a gzip header and trailer instead of its own.
  if (deflateInit2(&z, 6, Z_DEFLATED, 16 + MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK)
    throw std::runtime_error("deflateInit2");
  Bytes out(deflateBound(&z, data.size()) + 64);
  z.next_in = const_cast<Bytef*>(data.data());
  z.avail_in = static_cast<uInt>(data.size());
  z.next_out = out.data();
  z.avail_out = static_cast<uInt>(out.size());
  // The whole input is compressed in one call, so the buffer must hold the complete stream;
  // anything but Z_STREAM_END counts as failure. The stream is released before that check so that
  // the throw does not leak it.
  int rc = deflate(&z, Z_FINISH);
  deflateEnd(&z);
  if (rc != Z_STREAM_END) throw std::runtime_error("deflate");
  out.resize(z.total_out);
  return out;
}

Bytes mac(std::string_view text) {
  Bytes out;
  // Steps over two hex digits and one separator, whatever character that is, and stops after six
  // bytes. Shorter text yields fewer bytes, and std::stoul throws when no hex digit is found.
  for (std::size_t i = 0; i + 1 < text.size() + 1 && out.size() < 6; i += 3)
    out.push_back(static_cast<std::uint8_t>(std::stoul(std::string(text.substr(i, 2)), nullptr, 16)));
  return out;
}

Bytes ipv4_addr(std::string_view text) {
  Bytes out(4);
  // inet_pton() needs a terminated string, hence the copy, and writes the address in network
  // order.
  if (inet_pton(AF_INET, std::string(text).c_str(), out.data()) != 1) throw std::invalid_argument("ipv4");
  return out;
}

Bytes ipv6_addr(std::string_view text) {
  Bytes out(16);
  if (inet_pton(AF_INET6, std::string(text).c_str(), out.data()) != 1) throw std::invalid_argument("ipv6");
  return out;
}

Bytes ethernet(const Bytes& dst, const Bytes& src, std::uint16_t type, const Bytes& payload) {
  Bytes out = cat({dst, src});
  put16(out, type);
  out.insert(out.end(), payload.begin(), payload.end());
  return out;
}

// Holds the tag control value and the type that follows it. The type announcing the tag belongs to
// the header before it, so tags stack by naming the next tag's type as inner_type.
Bytes vlan_tag(std::uint16_t tci, std::uint16_t inner_type) {
  Bytes out;
  put16(out, tci);
  put16(out, inner_type);
  return out;
}

Bytes ipv4(std::string_view src, std::string_view dst, std::uint8_t proto, const Bytes& payload, std::uint8_t ttl,
           std::uint16_t id, std::uint16_t flags_frag) {
  // 0x45 means version 4 and a header of 5 words, the 20 bytes added to the total length below.
  // The header checksum stays 0.
  Bytes out{0x45, 0};
  put16(out, static_cast<std::uint16_t>(20 + payload.size()));
  put16(out, id);
  put16(out, flags_frag);
  out.push_back(ttl);
  out.push_back(proto);
  put16(out, 0);
  out = cat({out, ipv4_addr(src), ipv4_addr(dst), payload});
  return out;
}

Bytes ipv6(std::string_view src, std::string_view dst, std::uint8_t next, const Bytes& payload, std::uint8_t hop_limit) {
  Bytes out{0x60, 0, 0, 0};
  // Unlike the IPv4 total length, this counts the payload without the 40-byte header.
  put16(out, static_cast<std::uint16_t>(payload.size()));
  out.push_back(next);
  out.push_back(hop_limit);
  return cat({out, ipv6_addr(src), ipv6_addr(dst), payload});
}

Bytes udp(std::uint16_t sport, std::uint16_t dport, const Bytes& payload) {
  Bytes out;
  put16(out, sport);
  put16(out, dport);
  put16(out, static_cast<std::uint16_t>(8 + payload.size()));
  put16(out, 0);
  out.insert(out.end(), payload.begin(), payload.end());
  return out;
}

Bytes tcp(std::uint16_t sport, std::uint16_t dport, std::uint32_t seq, std::uint32_t ack, std::uint8_t flags,
          std::uint16_t window, const Bytes& payload) {
  Bytes out;
  put16(out, sport);
  put16(out, dport);
  put32(out, seq);
  put32(out, ack);
  // A data offset of 5 words: a 20-byte header with no options.
  out.push_back(0x50);
  out.push_back(flags);
  put16(out, window);
  put16(out, 0);
  put16(out, 0);
  out.insert(out.end(), payload.begin(), payload.end());
  return out;
}

Bytes eth_ipv4_udp(std::uint16_t sport, std::uint16_t dport, const Bytes& payload) {
  return ethernet(mac("00:11:22:33:44:55"), mac("66:77:88:99:aa:bb"), 0x0800,
                  ipv4("192.0.2.1", "192.0.2.2", 17, udp(sport, dport, payload)));
}

Bytes eth_ipv4_tcp(std::uint16_t sport, std::uint16_t dport, const Bytes& payload, std::uint8_t flags) {
  return ethernet(mac("00:11:22:33:44:55"), mac("66:77:88:99:aa:bb"), 0x0800,
                  ipv4("192.0.2.1", "192.0.2.2", 6, tcp(sport, dport, 1000, 2000, flags, 65535, payload)));
}

}  // namespace velmora::pcap::testing
