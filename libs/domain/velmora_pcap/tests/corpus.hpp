#pragma once

// Small frames for every dissector, written with the capture builder.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "velmora/pcap/testing/capture_builder.hpp"

namespace velmora::pcap::corpus {

struct Frame {
  std::string name;
  std::uint16_t link_type;
  testing::Bytes bytes;
};

const std::vector<Frame>& frames();

// Application payloads, for tests that wrap them differently.
testing::Bytes dns_query(std::uint16_t id, const std::string& name, std::uint16_t type);
testing::Bytes tls_client_hello(const std::string& sni);
testing::Bytes snmp_v2c_get();
testing::Bytes snmp_v3_get();

// Whole Ethernet/IPv4 frames between the two test hosts' MAC addresses.
testing::Bytes ipv4_frame(std::string_view src, std::string_view dst, std::uint8_t proto, const testing::Bytes& payload);
testing::Bytes tcp4_frame(std::string_view src, std::uint16_t sp, std::string_view dst, std::uint16_t dp,
                          std::uint32_t seq, std::uint32_t ack, std::uint8_t flags, const testing::Bytes& payload = {},
                          std::uint16_t window = 8192);
testing::Bytes udp4_frame(std::string_view src, std::uint16_t sp, std::string_view dst, std::uint16_t dp,
                          const testing::Bytes& payload);
// A DNS reply to dns_query(id, name, 1) with this response code.
testing::Bytes dns_reply(std::uint16_t id, const std::string& name, std::uint8_t rcode);

}  // namespace velmora::pcap::corpus
