#pragma once

// The dissected-packet model that every dissector fills: layers of named,
// typed fields, an info line, and summary values read without the layers.

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "velmora/pcap/fields.hpp"

namespace velmora::pcap {

enum class ProtocolId : std::uint8_t {
  data = 0,
  eth,
  vlan,
  arp,
  ipv4,
  ipv6,
  icmp,
  icmpv6,
  igmp,
  tcp,
  udp,
  sctp,
  gre,
  esp,
  ospf,
  vrrp,
  dns,
  mdns,
  dhcp,
  dhcpv6,
  tls,
  http,
  ntp,
  snmp,
  syslog,
  bgp,
  lldp,
  cdp,
  stp,
  radius,
  tacacs,
  hsrp,
};
std::string_view protocol_name(ProtocolId id);

enum class IpProtocolClass : std::uint8_t { icmp, igmp, tcp, udp, icmpv6, gre, esp, ah, ospf, vrrp, sctp, other };
IpProtocolClass ip_protocol_class(std::uint8_t number);
std::string_view ip_protocol_class_name(IpProtocolClass c);

struct IpAddress {
  bool v6 = false;
  std::array<std::uint8_t, 16> bytes{};  // IPv4 in the first four
  static IpAddress v4_from(const std::uint8_t* p);
  static IpAddress v6_from(const std::uint8_t* p);
  friend bool operator==(const IpAddress&, const IpAddress&) = default;
};
std::string format_ip(const IpAddress& a);

struct MacAddress {
  std::array<std::uint8_t, 6> bytes{};
  static MacAddress from(const std::uint8_t* p);
  friend bool operator==(const MacAddress&, const MacAddress&) = default;
};

// Kinds in order: unsigned, signed, float, boolean, text, IP address, MAC.
using FieldValue = std::variant<std::uint64_t, std::int64_t, double, bool, std::string, IpAddress, MacAddress>;
std::string format_field_value(const FieldValue& v);

struct PacketField {
  FieldValue value;
  std::string_view name;
  std::string_view label;
  FieldId id = k_no_field;
};

struct PacketLayer {
  std::string label;
  std::vector<PacketField> fields;
  ProtocolId protocol = ProtocolId::data;
};

struct DissectedPacket {
  std::vector<PacketLayer> layers;
  std::string info;
  std::uint64_t protocols = 1u << static_cast<unsigned>(ProtocolId::eth);
  ProtocolId top_protocol = ProtocolId::data;
  std::optional<std::uint16_t> src_port, dst_port;
  std::optional<std::uint16_t> vlan_id;
  std::uint32_t tcp_seq = 0, tcp_ack = 0;
  std::uint32_t payload_len = 0;
  std::optional<std::uint8_t> ttl;
  std::optional<IpProtocolClass> ip_protocol;
  std::uint8_t ip_protocol_number = 0;
  std::uint16_t tcp_window = 0;
  std::optional<MacAddress> src_mac, dst_mac;
  bool problem = false;
  std::optional<IpAddress> src_ip, dst_ip;
  std::uint8_t tcp_flags = 0;

  bool has(ProtocolId id) const { return (protocols >> static_cast<unsigned>(id)) & 1u; }
};

// What the capture summaries count of the ARP, ICMP, DNS, DHCP, TLS and HTTP
// layers: the values of the detail's fields of these names, taken without
// building the layers. Texts are display-safe as in the fields.
struct ApplicationFacts {
  struct Dns {
    std::uint16_t id = 0;             // dns.id
    bool response = false;            // dns.flags.response
    std::uint8_t rcode = 0;           // dns.rcode
    std::string query_name;           // dns.qry.name, empty when absent
  };
  std::optional<Dns> dns;             // DNS only, not multicast DNS
  std::optional<std::uint8_t> tls_handshake_type;   // tls.handshake.type
  std::optional<std::string> tls_server_name;       // tls.handshake.extensions_server_name
  std::optional<std::string> tls_version_name;      // tls.record.version.name
  std::optional<std::uint8_t> tls_alert_level;      // tls.alert.level
  std::optional<std::string> tls_alert_description; // tls.alert.description.name
  std::optional<std::string> http_method;           // http.request.method
  std::optional<std::string> http_host;             // http.host
  bool http_credentials = false;                    // http.authorization or http.cookie
  std::optional<std::uint64_t> http_response_code;  // http.response.code
  struct Icmp {
    std::uint8_t type = 0, code = 0;
    std::optional<std::uint16_t> mtu;  // icmp.mtu
  };
  std::optional<Icmp> icmp;
  struct Arp {
    std::uint16_t opcode = 0;
    bool gratuitous = false;
    IpAddress sender_ip;
    MacAddress sender_mac;
  };
  std::optional<Arp> arp;
  std::optional<std::uint8_t> dhcp_type;  // the first dhcp.type
};

// Every protocol's layer; bit n for `ProtocolId` n, bit 0 (data) for the
// frame's own problem layer and the fallback info line.
inline constexpr std::uint64_t k_all_layers = ~std::uint64_t{0};

struct DissectContext {
  DissectedPacket& packet;
  bool detail = false;
  // When set, the ARP, ICMP and application dissectors fill it even without
  // the detail.
  ApplicationFacts* facts = nullptr;
  // A retransmitted TCP segment: its bytes were dissected when first sent,
  // so they are not dissected again as application data.
  bool retransmitted = false;
  // With the detail, the protocols whose layers are built: a display filter
  // reads only the layers its fields are in. The summary values and the
  // protocol set do not depend on it.
  std::uint64_t layers = k_all_layers;

  bool builds(ProtocolId id) const { return detail && ((layers >> static_cast<unsigned>(id)) & 1u); }
  // Whether a dissector of a layer that has facts goes past its summary values.
  bool reads_facts(ProtocolId id) const { return builds(id) || facts != nullptr; }

  // Adds the protocol to the set and makes it the top protocol.
  void mark(ProtocolId id) {
    packet.protocols |= std::uint64_t{1} << static_cast<unsigned>(id);
    packet.top_protocol = id;
  }
};

PacketField text_field(const FieldDef& def, std::string_view raw);
PacketField long_text_field(const FieldDef& def, std::string_view raw);
inline PacketField make_field(const FieldDef& def, FieldValue v) { return {std::move(v), def.name, def.label, def.id}; }
void push_field(PacketLayer& layer, PacketField f);
void push_layer(DissectContext& ctx, PacketLayer layer);
void set_info(DissectContext& ctx, std::string_view text);
void record_frame_problem(DissectContext& ctx, std::string_view problem);

// The innermost layer's field of that name or registry entry.
const PacketField* find_field(const DissectedPacket& p, std::string_view name);
const PacketField* find_field(const DissectedPacket& p, FieldId id);

}  // namespace velmora::pcap
