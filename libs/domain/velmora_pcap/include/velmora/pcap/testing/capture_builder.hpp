#pragma once

// Writes capture files and frames byte by byte, for the tests and the
// benchmark. Checksums are left zero: nothing here reads them.

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

namespace velmora::pcap::testing {

using Bytes = std::vector<std::uint8_t>;

Bytes bytes_of(std::string_view s);
Bytes cat(std::initializer_list<Bytes> parts);
void put16(Bytes& b, std::uint16_t v);
void put32(Bytes& b, std::uint32_t v);

class PcapWriter {
 public:
  explicit PcapWriter(std::uint16_t link_type = 1, bool big_endian = false, bool nanosecond = false,
                      std::uint32_t snaplen = 65535);
  // `original` 0 means the frame's own length.
  PcapWriter& add(const Bytes& frame, std::uint32_t seconds = 0, std::uint32_t fraction = 0, std::uint32_t original = 0);
  const Bytes& bytes() const { return out_; }

 private:
  void u32(std::uint32_t v);
  Bytes out_;
  bool be_;
};

class PcapngWriter {
 public:
  explicit PcapngWriter(bool big_endian = false) : be_(big_endian) {}
  PcapngWriter& section(bool big_endian);
  PcapngWriter& section() { return section(be_); }
  // `tsresol` < 0 leaves the option out.
  PcapngWriter& interface(std::uint16_t link_type, std::uint32_t snaplen = 65535, int tsresol = -1);
  PcapngWriter& enhanced(std::uint32_t interface_id, std::uint64_t ticks, const Bytes& data, std::uint32_t original = 0);
  PcapngWriter& legacy(std::uint16_t interface_id, std::uint64_t ticks, const Bytes& data, std::uint32_t original = 0);
  PcapngWriter& simple(const Bytes& data, std::uint32_t original = 0);
  // Any block: type, body (padded to 4), lengths around it.
  PcapngWriter& block(std::uint32_t type, const Bytes& body);
  const Bytes& bytes() const { return out_; }

 private:
  void u16(Bytes& b, std::uint16_t v) const;
  void u32(Bytes& b, std::uint32_t v) const;
  Bytes out_;
  bool be_;
};

Bytes gzip(const Bytes& data);

// Frames and headers, all big-endian on the wire.
Bytes mac(std::string_view text);  // "00:11:22:33:44:55"
Bytes ipv4_addr(std::string_view text);
Bytes ipv6_addr(std::string_view text);
Bytes ethernet(const Bytes& dst, const Bytes& src, std::uint16_t type, const Bytes& payload);
Bytes vlan_tag(std::uint16_t tci, std::uint16_t inner_type);
Bytes ipv4(std::string_view src, std::string_view dst, std::uint8_t proto, const Bytes& payload, std::uint8_t ttl = 64,
           std::uint16_t id = 1, std::uint16_t flags_frag = 0x4000);
Bytes ipv6(std::string_view src, std::string_view dst, std::uint8_t next, const Bytes& payload,
           std::uint8_t hop_limit = 64);
Bytes udp(std::uint16_t sport, std::uint16_t dport, const Bytes& payload);
Bytes tcp(std::uint16_t sport, std::uint16_t dport, std::uint32_t seq, std::uint32_t ack, std::uint8_t flags,
          std::uint16_t window, const Bytes& payload);
// Ethernet + IPv4 + UDP/TCP in one call.
Bytes eth_ipv4_udp(std::uint16_t sport, std::uint16_t dport, const Bytes& payload);
Bytes eth_ipv4_tcp(std::uint16_t sport, std::uint16_t dport, const Bytes& payload, std::uint8_t flags = 0x18);

}  // namespace velmora::pcap::testing
