/*
 * Holds the helpers of the packet model: naming protocols, turning raw bytes into addresses,
 * formatting values and building up a dissected packet. Dissectors make fields with text_field or
 * long_text_field, which sanitize the text, then append them with push_field and push_layer, which
 * store what they are given. find_field reads the result back, starting at the last layer.
 */
#include "velmora/pcap/model.hpp"

#include <cstdio>
#include <cstring>

#include "velmora/pcap/sanitize.hpp"

namespace velmora::pcap {
namespace {

// Indexed by the numeric ProtocolId, so the order must follow the enum. The 32 entries match the
// mask in protocol_name.
constexpr std::string_view k_protocol_names[] = {
    "data", "eth",  "vlan",   "arp",  "ipv4", "ipv6", "icmp", "icmpv6", "igmp",   "tcp", "udp",
    "sctp", "gre",  "esp",    "ospf", "vrrp", "dns",  "mdns", "dhcp",   "dhcpv6", "tls", "http",
    "ntp",  "snmp", "syslog", "bgp",  "lldp", "cdp",  "stp",  "radius", "tacacs", "hsrp"};

}  // namespace

// The mask keeps the index inside the table; a value of 33 would wrap to entry 1, "eth".
std::string_view protocol_name(ProtocolId id) { return k_protocol_names[static_cast<unsigned>(id) & 31u]; }

// The cases are the IANA protocol numbers from the IP header; any number not listed becomes other.
IpProtocolClass ip_protocol_class(std::uint8_t n) {
  switch (n) {
    case 1: return IpProtocolClass::icmp;
    case 2: return IpProtocolClass::igmp;
    case 6: return IpProtocolClass::tcp;
    case 17: return IpProtocolClass::udp;
    case 58: return IpProtocolClass::icmpv6;
    case 47: return IpProtocolClass::gre;
    case 50: return IpProtocolClass::esp;
    case 51: return IpProtocolClass::ah;
    case 89: return IpProtocolClass::ospf;
    case 112: return IpProtocolClass::vrrp;
    case 132: return IpProtocolClass::sctp;
    default: return IpProtocolClass::other;
  }
}

std::string_view ip_protocol_class_name(IpProtocolClass c) {
  // The order must follow IpProtocolClass, as the value is used as an index without a range check.
  constexpr std::string_view names[] = {"icmp", "igmp", "tcp",  "udp",  "icmpv6", "gre",
                                        "esp",  "ah",   "ospf", "vrrp", "sctp",   "ip"};
  return names[static_cast<unsigned>(c)];
}

// Needs four readable bytes at p. The v6 flag and the other bytes keep their defaults.
IpAddress IpAddress::v4_from(const std::uint8_t* p) {
  IpAddress a;
  std::memcpy(a.bytes.data(), p, 4);
  return a;
}

IpAddress IpAddress::v6_from(const std::uint8_t* p) {
  IpAddress a;
  a.v6 = true;
  std::memcpy(a.bytes.data(), p, 16);
  return a;
}

MacAddress MacAddress::from(const std::uint8_t* p) {
  MacAddress m;
  std::memcpy(m.bytes.data(), p, 6);
  return m;
}

// Writes IPv6 in lower-case hex without leading zeros and shortens the longest run of zero groups
// to "::".
std::string format_ip(const IpAddress& a) {
  char buf[64];
  const auto& b = a.bytes;
  if (!a.v6) {
    std::snprintf(buf, sizeof buf, "%u.%u.%u.%u", b[0], b[1], b[2], b[3]);
    return buf;
  }
  // An IPv4-mapped address has ten zero bytes and then FF FF; its last four bytes are shown in
  // dotted form, as in ::ffff:10.0.0.1.
  bool mapped = true;
  for (int i = 0; i < 10; ++i) mapped = mapped && b[i] == 0;
  mapped = mapped && b[10] == 0xFF && b[11] == 0xFF;
  if (mapped) {
    std::snprintf(buf, sizeof buf, "::ffff:%u.%u.%u.%u", b[12], b[13], b[14], b[15]);
    return buf;
  }
  std::uint16_t g[8];
  // Address bytes are in network order, so the first of each pair is the high one: 0x20, 0x01
  // gives 2001.
  for (int i = 0; i < 8; ++i) g[i] = static_cast<std::uint16_t>(b[2 * i] << 8 | b[2 * i + 1]);
  int best = -1, best_len = 0;
  for (int i = 0; i < 8;) {
    if (g[i] != 0) {
      ++i;
      continue;
    }
    int j = i;
    while (j < 8 && g[j] == 0) ++j;
    // Strictly longer, so the first of two equal runs wins: 1:0:0:2:0:0:3:4 becomes 1::2:0:0:3:4.
    if (j - i > best_len) {
      best = i;
      best_len = j - i;
    }
    i = j;
  }
  // A single zero group is written as 0, not shortened.
  if (best_len < 2) best = -1;
  std::string out;
  for (int i = 0; i < 8; ++i) {
    if (i == best) {
      out += "::";
      // Skips the rest of the run; the loop's own increment accounts for the last group.
      i += best_len - 1;
      continue;
    }
    // No colon is added after "::", which already ends in one, so fe80 and 1 join as fe80::1.
    if (!out.empty() && out.back() != ':') out += ':';
    std::snprintf(buf, sizeof buf, "%x", g[i]);
    out += buf;
  }
  return out;
}

// The case numbers follow the order of the alternatives in FieldValue. A new alternative needs its
// own case, because the default reads the MAC address and std::get throws for any other.
std::string format_field_value(const FieldValue& v) {
  char buf[64];
  switch (v.index()) {
    case 0: return std::to_string(std::get<0>(v));
    case 1: return std::to_string(std::get<1>(v));
    case 2: std::snprintf(buf, sizeof buf, "%.6f", std::get<2>(v)); return buf;
    case 3: return std::get<3>(v) ? "1" : "0";
    case 4: return std::get<4>(v);
    case 5: return format_ip(std::get<5>(v));
    default: {
      const auto& m = std::get<6>(v).bytes;
      std::snprintf(buf, sizeof buf, "%02X:%02X:%02X:%02X:%02X:%02X", m[0], m[1], m[2], m[3], m[4], m[5]);
      return buf;
    }
  }
}

PacketField text_field(const FieldDef& def, std::string_view raw) {
  return {sanitize_display_short(raw), def.name, def.label, def.id};
}

PacketField long_text_field(const FieldDef& def, std::string_view raw) {
  return {sanitize_display(raw), def.name, def.label, def.id};
}

void push_field(PacketLayer& layer, PacketField f) { layer.fields.push_back(std::move(f)); }

void push_layer(DissectContext& ctx, PacketLayer layer) { ctx.packet.layers.push_back(std::move(layer)); }

void set_info(DissectContext& ctx, std::string_view text) { ctx.packet.info = sanitize_display(text); }

void record_frame_problem(DissectContext& ctx, std::string_view problem) {
  ctx.packet.problem = true;
  // The problem flag is set before this test, so a dissection that leaves out the data layer still
  // marks the packet.
  if (!ctx.builds(ProtocolId::data)) return;
  PacketLayer layer{std::string(problem), {}, ProtocolId::data};
  layer.fields.push_back(text_field(fields::frame::problem, problem));
  push_layer(ctx, std::move(layer));
}

// Searches the last layer first, so for a tunnelled packet with two IP layers the inner one
// answers. Within a layer the first match wins. The pointer refers into the packet and is valid
// only while its layers stay unchanged.
const PacketField* find_field(const DissectedPacket& p, std::string_view name) {
  for (auto layer = p.layers.rbegin(); layer != p.layers.rend(); ++layer) {
    for (const auto& f : layer->fields) {
      if (f.name == name) return &f;
    }
  }
  return nullptr;
}

// Same search order as the lookup by name, so both overloads pick the same layer when a field is
// repeated.
const PacketField* find_field(const DissectedPacket& p, FieldId id) {
  for (auto layer = p.layers.rbegin(); layer != p.layers.rend(); ++layer)
    for (const auto& f : layer->fields)
      if (f.id == id) return &f;
  return nullptr;
}

}  // namespace velmora::pcap
