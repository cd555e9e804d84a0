#pragma once

// Small frames for every dissector, written with the capture builder.

#include <cstdint>
#include <string>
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

}  // namespace velmora::pcap::corpus
