// CDP, LLDP and spanning-tree BPDUs.

#include <cstdio>

#include "common.hpp"

namespace velmora::pcap {
namespace {

using namespace detail;
using namespace fields;

std::string mac_lower(const std::uint8_t* p) {
  char buf[24];
  std::snprintf(buf, sizeof buf, "%02x:%02x:%02x:%02x:%02x:%02x", p[0], p[1], p[2], p[3], p[4], p[5]);
  return buf;
}

}  // namespace

// Needs eight bytes: a 16-bit number shown in decimal, then the MAC. A leading 0x80 0x00 is shown
// as "32768/" before the address.
std::string format_bridge_id(Span e) { return std::to_string(be16(e.data())) + "/" + mac_lower(e.data() + 2); }

// Chassis and port identifiers number their subtypes differently, a MAC being 4 for a chassis and
// 3 for a port, hence the flag. A subtype whose length does not fit falls through to plain text.
std::string format_lldp_id(std::uint8_t subtype, Span v, bool port) {
  std::uint8_t mac_sub = port ? 3 : 4, net_sub = port ? 4 : 5;
  if (subtype == mac_sub && v.size() == 6) return mac_lower(v.data());
  if (subtype == net_sub && v.size() == 5 && v[0] == 1) return format_ip(IpAddress::v4_from(v.data() + 1));
  return text_of(v);
}

void dissect_cdp(DissectContext& ctx, Span p) {
  ctx.mark(ProtocolId::cdp);
  if (!ctx.builds(ProtocolId::cdp) || p.size() < 4) return;
  LayerBuilder l(ProtocolId::cdp, "CDP");
  l.u(cdp::version, p[0]).u(cdp::ttl, p[1]);
  std::string device, port;
  std::size_t pos = 4;
  // pos never passes the end, because each length is checked against what is left before it is
  // added; the unsigned subtraction therefore cannot wrap.
  for (int n = 0; n < 64 && p.size() - pos >= 4; ++n) {
    std::uint16_t type = be16(p.data() + pos), len = be16(p.data() + pos + 2);
    // The length counts its own four header bytes, so 9 means five bytes of value. Anything below
    // 4 would make the subtraction below wrap, and 0 would leave pos where it is. Breaking out
    // keeps the fields read so far.
    if (len < 4 || len > p.size() - pos) break;
    Span v = p.subspan(pos + 4, len - 4u);
    switch (type) {
      case 0x0001:
        device = text_of(v);
        l.t(cdp::deviceid, device);
        break;
      case 0x0003:
        port = text_of(v);
        l.t(cdp::portid, port);
        break;
      case 0x0004:
        if (v.size() >= 4) l.u(cdp::capabilities, be32(v.data()));
        break;
      case 0x0005: l.lt(cdp::software_version, text_of(v)); break;
      case 0x0006: l.t(cdp::platform, text_of(v)); break;
      case 0x000A:
        if (v.size() >= 2) l.u(cdp::native_vlan, be16(v.data()));
        break;
      default: break;
    }
    pos += len;
  }
  l.push(ctx);
  std::string info = "CDP";
  if (!device.empty()) info += "  " + device;
  if (!port.empty()) info += "  " + port;
  set_info(ctx, info);
}

void dissect_stp(DissectContext& ctx, Span p) {
  ctx.mark(ProtocolId::stp);
  if (!ctx.builds(ProtocolId::stp) || p.size() < 4 || be16(p.data()) != 0) return;
  LayerBuilder l(ProtocolId::stp, "STP");
  l.u(stp::protocol, 0).u(stp::version, p[2]).u(stp::type, p[3]);
  // This type is complete after four bytes, so it must be handled before the length check that
  // follows.
  if (p[3] == 0x80) {
    l.b(stp::flags_tcn, true);
    l.push(ctx);
    set_info(ctx, "STP  Topology Change Notification");
    return;
  }
  // The fixed fields below reach up to byte 26: root at 5, cost at 13, bridge at 17 and port at
  // 25. A shorter frame keeps its three header fields and sets no info text.
  if (p.size() < 27) {
    l.push(ctx);
    return;
  }
  std::string root = format_bridge_id(p.subspan(5, 8));
  std::uint32_t cost = be32(p.data() + 13);
  l.b(stp::flags_tc, p[4] & 0x01).b(stp::flags_tca, p[4] & 0x80).t(stp::root_hw, root).u(stp::root_cost, cost);
  l.t(stp::bridge_hw, format_bridge_id(p.subspan(17, 8))).u(stp::port, be16(p.data() + 25));
  // Four 16-bit timers start at 27, 29, 31 and 33, so the last ends at byte 35. They are stored as
  // read, without scaling.
  if (p.size() >= 35) {
    const FieldDef* timers[] = {&stp::msg_age, &stp::max_age, &stp::hello, &stp::forward};
    for (int i = 0; i < 4; ++i) l.u(*timers[i], be16(p.data() + 27 + 2 * i));
  }
  l.push(ctx);
  set_info(ctx, "STP  root " + root + "  cost " + std::to_string(cost) + ((p[4] & 1) ? "  TOPOLOGY CHANGE" : ""));
}

void dissect_lldp(DissectContext& ctx, Span p) {
  ctx.mark(ProtocolId::lldp);
  if (!ctx.builds(ProtocolId::lldp)) return;
  LayerBuilder l(ProtocolId::lldp, "LLDP");
  std::string system, port;
  std::size_t pos = 0;
  for (int n = 0; n < 64 && p.size() - pos >= 2; ++n) {
    std::uint16_t h = be16(p.data() + pos);
    // Seven bits of type and nine of length share one word: 0x0207 is type 1 with 7 bytes. Unlike
    // in CDP, the length leaves out the header, which is why 2 is added when advancing.
    unsigned type = h >> 9;
    std::size_t len = h & 0x1FF;
    if (type == 0 || len > p.size() - pos - 2) break;
    Span v = p.subspan(pos + 2, len);
    switch (type) {
      case 1:
      case 2:
        // The first value byte is the subtype, so an empty value has nothing to interpret and is
        // passed over.
        if (!v.empty()) {
          std::string id = format_lldp_id(v[0], v.subspan(1), type == 2);
          l.t(type == 1 ? lldp::chassis_id : lldp::port_id, id);
          if (type == 2) port = id;
        }
        break;
      case 3:
        if (v.size() >= 2) l.u(lldp::time_to_live, be16(v.data()));
        break;
      case 4: l.t(lldp::port_desc, text_of(v)); break;
      case 5:
        system = text_of(v);
        l.t(lldp::tlv_system_name, system);
        break;
      case 6: l.lt(lldp::tlv_system_desc, text_of(v)); break;
      default: break;
    }
    pos += 2 + len;
  }
  l.push(ctx);
  std::string info = "LLDP";
  if (!system.empty()) info += "  " + system;
  if (!port.empty()) info += "  port " + port;
  set_info(ctx, info);
}

}  // namespace velmora::pcap
