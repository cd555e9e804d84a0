// BGP, OSPF, VRRP and HSRP: the fixed headers only.

#include "common.hpp"

namespace velmora::pcap {
namespace {

using namespace detail;
using namespace fields;

// Reads four bytes from p, so the caller must already have checked that they are there.
std::string ip4_text(const std::uint8_t* p) { return format_ip(IpAddress::v4_from(p)); }

}  // namespace

// Only codes 2, 3 and 6 look at sub; the others ignore it. A sub that is not listed falls back to
// the general text of its code, so (6, 2) gives "Cease: administrative shutdown" while (6, 99)
// gives plain "Cease". The views point at string literals and stay valid for the whole run.
std::string_view bgp_notification_reason(std::uint8_t code, std::uint8_t sub) {
  switch (code) {
    case 1: return "Message header error";
    case 2:
      switch (sub) {
        case 1: return "OPEN: unsupported version";
        case 2: return "OPEN: bad peer AS";
        case 3: return "OPEN: bad BGP identifier";
        case 4: return "OPEN: unsupported optional parameter";
        case 6: return "OPEN: unacceptable hold time";
        default: return "OPEN message error";
      }
    case 3:
      switch (sub) {
        case 1: return "UPDATE: malformed attribute list";
        case 2: return "UPDATE: unrecognized well-known attribute";
        case 11: return "UPDATE: malformed AS_PATH";
        default: return "UPDATE message error";
      }
    case 4: return "Hold timer expired";
    case 5: return "Finite state machine error";
    case 6:
      switch (sub) {
        case 1: return "Cease: maximum prefixes reached";
        case 2: return "Cease: administrative shutdown";
        case 3: return "Cease: peer de-configured";
        case 4: return "Cease: administrative reset";
        case 5: return "Cease: connection rejected";
        case 6: return "Cease: other configuration change";
        case 7: return "Cease: connection collision resolution";
        case 8: return "Cease: out of resources";
        default: return "Cease";
      }
    default: return "Unknown error";
  }
}

// The packet is marked as BGP before the checks, so it still counts as BGP when no layer is wanted
// or the 19-byte header is cut short. After the header, the type picks which body fields are read,
// and each branch checks its own minimum size.
void dissect_bgp(DissectContext& ctx, Span p) {
  ctx.mark(ProtocolId::bgp);
  if (!ctx.builds(ProtocolId::bgp) || p.size() < 19) return;
  constexpr std::string_view names[] = {"message", "OPEN", "UPDATE", "NOTIFICATION", "KEEPALIVE", "ROUTE-REFRESH"};
  unsigned type = p[18];
  // Types above 5 share entry 0, which keeps the index inside the array: type 9 is shown as "BGP
  // message".
  std::string name(type <= 5 ? names[type] : names[0]);
  LayerBuilder l(ProtocolId::bgp, "BGP " + name);
  l.u(bgp::type, type).t(bgp::type_name, name).u(bgp::len, be16(p.data() + 16));
  std::string info = "BGP " + name;
  // The identifier ends at byte 24 + 4 = 28. A shorter OPEN still gets its layer, with the header
  // fields alone.
  if (type == 1 && p.size() >= 28) {
    l.u(bgp::open_version, p[19])
        .u(bgp::open_myas, be16(p.data() + 20))
        .u(bgp::open_holdtime, be16(p.data() + 22))
        .ip4(bgp::open_identifier, p.data() + 24);
    info = "BGP OPEN  AS" + std::to_string(be16(p.data() + 20)) + "  hold " + std::to_string(be16(p.data() + 22)) +
           "s  id " + ip4_text(p.data() + 24);
  } else if (type == 2 && p.size() >= 21) {
    // This is a length in bytes, not a number of routes, hence the wording of the info line. When
    // it is 0, the info stays "BGP UPDATE".
    std::uint16_t w = be16(p.data() + 19);
    l.u(bgp::update_withdrawn_len, w);
    if (w != 0) info = "BGP UPDATE  withdrawing " + std::to_string(w) + " bytes of routes";
  } else if (type == 3 && p.size() >= 21) {
    // Bytes 19 and 20 hold code and subcode, so 6 and 4 give "BGP NOTIFICATION  Cease:
    // administrative reset".
    std::string reason(bgp_notification_reason(p[19], p[20]));
    l.u(bgp::notify_major_error, p[19]).u(bgp::notify_minor_error, p[20]).t(bgp::notify_reason, reason);
    info = "BGP NOTIFICATION  " + reason;
  }
  l.push(ctx);
  set_info(ctx, info);
}

// Twelve bytes reach just to the end of the area id (8 + 4), which is all the common part reads. A
// Hello adds more in two steps, each with its own size check.
void dissect_ospf(DissectContext& ctx, Span p) {
  ctx.mark(ProtocolId::ospf);
  if (!ctx.builds(ProtocolId::ospf) || p.size() < 12) return;
  constexpr std::string_view names[] = {"packet",
                                        "Hello",
                                        "Database Description",
                                        "Link State Request",
                                        "Link State Update",
                                        "Link State Acknowledgment"};
  unsigned type = p[1];
  std::string name(type <= 5 ? names[type] : names[0]);
  LayerBuilder l(ProtocolId::ospf, "OSPF " + name);
  l.u(ospf::version, p[0]).u(ospf::msg, type).t(ospf::msg_name, name).u(ospf::packet_length, be16(p.data() + 2));
  l.ip4(ospf::srcrouter, p.data() + 4).ip4(ospf::area_id, p.data() + 8);
  std::string info = "OSPF " + name + "  router " + ip4_text(p.data() + 4) + "  area " + ip4_text(p.data() + 8);
  // The interval ends at 28 + 2 = 30, which sets this limit.
  if (type == 1 && p.size() >= 30) {
    l.ip4(ospf::hello_network_mask, p.data() + 24).u(ospf::hello_hello_interval, be16(p.data() + 28));
    // The dead interval ends at 32 + 4 = 36. A Hello of 30 to 35 bytes keeps its mask and interval
    // in the layer, but its info line stays the general one with router and area.
    if (p.size() >= 36) {
      l.u(ospf::hello_router_priority, p[31]).u(ospf::hello_router_dead_interval, be32(p.data() + 32));
      info = "OSPF Hello  area " + ip4_text(p.data() + 8) + "  hello " + std::to_string(be16(p.data() + 28)) +
             "s  dead " + std::to_string(be32(p.data() + 32)) + "s  prio " + std::to_string(p[31]);
    }
  }
  l.push(ctx);
  set_info(ctx, info);
}

// Reads only the first four bytes, and like the other dissectors marks the protocol before it
// tests the size.
void dissect_vrrp(DissectContext& ctx, Span p) {
  ctx.mark(ProtocolId::vrrp);
  if (!ctx.builds(ProtocolId::vrrp) || p.size() < 4) return;
  std::string id = std::to_string(p[1]), prio = std::to_string(p[2]);
  LayerBuilder l(ProtocolId::vrrp, "VRRP group " + id + " priority " + prio);
  // The version is the high half of the first byte: 0x31 gives 3. The low half is not stored.
  l.u(vrrp::version, p[0] >> 4).u(vrrp::virt_rtr_id, p[1]).u(vrrp::prio, p[2]).u(vrrp::ip_count, p[3]);
  l.push(ctx);
  // Priorities 255 and 0 have special meanings in VRRP, so they get a note; for the rest the note
  // is empty.
  std::string note = p[2] == 255 ? "  (address owner)" : p[2] == 0 ? "  (resigning)" : "";
  set_info(ctx, "VRRP  group " + id + "  priority " + prio + note);
}

void dissect_hsrp(DissectContext& ctx, Span p) {
  ctx.mark(ProtocolId::hsrp);
  if (!ctx.builds(ProtocolId::hsrp) || p.size() < 16) return;
  std::string state;
  // The known states are 0 and single bits, so values such as 3 have no name and show as the bare
  // word "state". The number itself is still stored in the layer.
  switch (p[2]) {
    case 0: state = "Initial"; break;
    case 1: state = "Learn"; break;
    case 2: state = "Listen"; break;
    case 4: state = "Speak"; break;
    case 8: state = "Standby"; break;
    case 16: state = "Active"; break;
    default: state = "state"; break;
  }
  std::string group = std::to_string(p[6]);
  LayerBuilder l(ProtocolId::hsrp, "HSRP group " + group + " " + state);
  l.u(hsrp::version, p[0]).u(hsrp::opcode, p[1]).u(hsrp::state, p[2]).t(hsrp::state_name, state).u(hsrp::hellotime, p[3]);
  l.u(hsrp::holdtime, p[4]).u(hsrp::priority, p[5]).u(hsrp::group, p[6]);
  // The virtual address fills bytes 16 to 19. With 16 to 19 bytes of input the layer is built
  // without it.
  if (p.size() >= 20) l.ip4(hsrp::virt_ip, p.data() + 16);
  l.push(ctx);
  set_info(ctx, "HSRP  group " + group + "  " + state + "  priority " + std::to_string(p[5]));
}

}  // namespace velmora::pcap
