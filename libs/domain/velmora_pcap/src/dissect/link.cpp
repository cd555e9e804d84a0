// Link, network and transport layers, and the slicing of their headers.

#include <algorithm>
#include <atomic>
#include <cstdio>

#include "common.hpp"

namespace velmora::pcap {
namespace {

using namespace detail;
using namespace fields;

// Takes a captured frame from its link type down to a DissectedPacket. The slice_ functions first
// check lengths and record spans in a Sliced; continue_sliced then hands those spans to the
// dissect_ functions, which rely on the sizes already checked and write packet fields, facts,
// layers and info text. LLDP, CDP and STP frames leave from ethernet_path before any slicing.
// dissect_with picks the entry by link kind, and the dissect_frame functions differ only in the
// detail, facts and layer arguments they give it. A process-wide atomic counts the calls that ask
// for detail.
std::string fmt(const char* f, auto... args) {
  char buf[256];
  std::snprintf(buf, sizeof buf, f, args...);
  return buf;
}

std::string mac_text(const std::uint8_t* p) { return format_field_value(MacAddress::from(p)); }

// What the slicer found below the link layer.
struct Sliced {
  // Raw 16-bit tags in wire order, outermost first, with priority and VLAN number still packed
  // together.
  std::uint16_t tags[3]{};
  int tag_count = 0;
  enum class Net { none, v4, v6, arp } net = Net::none;
  Span net_header;
  // For IPv6 this starts after the extension headers that were passed over. It stays empty when
  // one of those headers is cut short.
  Span ip_payload;
  std::uint8_t ip_proto = 0;
  bool fragmented = false;
  enum class Tr { none, icmp, icmpv6, igmp, udp, tcp } tr = Tr::none;
  Span transport;  // the ICMP message, the UDP datagram or the TCP segment
  std::size_t tcp_header = 0;
  // Set when a header is too short or inconsistent. What was sliced before that point is still
  // dissected, and continue_sliced then marks the packet as a problem.
  bool stopped = false;
  // An IPv4 total length of 0, as a host writes for a segment it leaves to
  // the adapter to cut (TCP segmentation offload): the captured bytes give
  // the length.
  std::optional<std::size_t> length_from_capture;
};

void slice_transport(Sliced& s) {
  // A fragment may start in the middle of a segment, so no transport header is read from it, not
  // even from the first one. tr stays none and the payload goes to dispatch_ip_protocol instead.
  if (s.fragmented) return;
  Span p = s.ip_payload;
  switch (s.ip_proto) {
    case 1:
    case 58:
      // Type and code are read without a further check by both ICMP dissectors, so two bytes are
      // the least that may pass.
      if (p.size() < 2) {
        s.stopped = true;
        return;
      }
      s.tr = s.ip_proto == 1 ? Sliced::Tr::icmp : Sliced::Tr::icmpv6;
      s.transport = p;
      return;
    case 2:
      s.tr = Sliced::Tr::igmp;
      s.transport = p;
      return;
    case 17: {
      if (p.size() < 8) {
        s.stopped = true;
        return;
      }
      std::uint16_t len = be16(p.data() + 4);
      s.tr = Sliced::Tr::udp;
      // A usable length field cuts off bytes after the datagram. One below 8, or beyond the
      // captured bytes, is not applied and all of the payload is kept.
      s.transport = (len >= 8 && len <= p.size()) ? p.first(len) : p;
      return;
    }
    case 6: {
      if (p.size() < 20) {
        s.stopped = true;
        return;
      }
      // The high four bits count 32-bit words: 0x50 gives 20 bytes, and 0x80 gives 32, of which 12
      // are options.
      std::size_t hl = static_cast<std::size_t>(p[12] >> 4) * 4;
      if (hl < 20 || hl > p.size()) {
        s.stopped = true;
        return;
      }
      s.tr = Sliced::Tr::tcp;
      s.transport = p;
      s.tcp_header = hl;
      return;
    }
    default: return;
  }
}

// Passes over the extension headers that may precede the payload.
void slice_ipv6_payload(Sliced& s, std::uint8_t next, Span rest) {
  // The bound of eight headers limits the walk. If another extension header follows the eighth,
  // its number becomes ip_proto and no transport is sliced.
  for (int i = 0; i < 8; ++i) {
    if (next == 0 || next == 43 || next == 60) {
      if (rest.size() < 8) {
        s.stopped = true;
        return;
      }
      // The length byte counts units of 8 bytes beyond the first 8, so 0 means 8 bytes and 1 means
      // 16.
      std::size_t len = (std::size_t{rest[1]} + 1) * 8;
      if (len > rest.size()) {
        s.stopped = true;
        return;
      }
      next = rest[0];
      rest = rest.subspan(len);
    } else if (next == 44) {
      if (rest.size() < 8) {
        s.stopped = true;
        return;
      }
      // The mask drops the two reserved bits and keeps the offset and the more-fragments bit. A
      // fragment header with both at zero carries a whole packet, whose transport is still sliced.
      if ((be16(rest.data() + 2) & 0xFFF9) != 0) s.fragmented = true;
      next = rest[0];
      rest = rest.subspan(8);
    } else if (next == 51) {
      if (rest.size() < 8) {
        s.stopped = true;
        return;
      }
      // The authentication header counts in 4-byte words, less two, unlike the headers above: a
      // length byte of 4 gives 24 bytes.
      std::size_t len = (std::size_t{rest[1]} + 2) * 4;
      if (len > rest.size()) {
        s.stopped = true;
        return;
      }
      next = rest[0];
      rest = rest.subspan(len);
    } else {
      break;
    }
  }
  s.ip_proto = next;
  s.ip_payload = rest;
  slice_transport(s);
}

// False when the bytes hold no IP header.
bool slice_ip(Sliced& s, Span b) {
  if (b.empty()) return false;
  unsigned version = b[0] >> 4;
  if (version == 4) {
    if (b.size() < 20) return false;
    std::size_t ihl = std::size_t{b[0] & 0x0Fu} * 4;
    std::size_t total = be16(b.data() + 2);
    if (total == 0 && ihl >= 20 && ihl <= b.size()) {
      // 65535 is the largest value the 16-bit total length can hold, so the substitute keeps to
      // the same range.
      total = std::min<std::size_t>(b.size(), 65535);
      s.length_from_capture = total;
    }
    // With total at least ihl, and ihl within the buffer, the subtraction that sizes the payload
    // cannot wrap. Nothing has been written to net before this point.
    if (ihl < 20 || ihl > b.size() || total < ihl) return false;
    s.net = Sliced::Net::v4;
    s.net_header = b.first(ihl);
    s.ip_proto = b[9];
    std::uint16_t ff = be16(b.data() + 6);
    // Either the more-fragments bit or a nonzero offset makes a fragment; the last fragment has
    // only the offset.
    s.fragmented = (ff & 0x2000) || (ff & 0x1FFF);
    // Cutting at the total length drops link padding: with 46 bytes after the Ethernet header, a
    // total of 40 and a 20-byte header, the payload is 20 bytes and 6 are left out. A capture
    // shorter than the total gives what is there.
    s.ip_payload = b.subspan(ihl, std::min(total, b.size()) - ihl);
    slice_transport(s);
    return true;
  }
  if (version == 6) {
    if (b.size() < 40) return false;
    s.net = Sliced::Net::v6;
    s.net_header = b.first(40);
    std::size_t plen = be16(b.data() + 4);
    Span rest = b.subspan(40);
    // A payload length of 0, or one beyond the captured bytes, leaves rest uncut.
    if (plen != 0 && plen < rest.size()) rest = rest.first(plen);
    slice_ipv6_payload(s, b[6], rest);
    return true;
  }
  return false;
}

// The bytes after an EtherType: tags, then the network layer.
void slice_after_type(Sliced& s, std::uint16_t type, Span rest) {
  while (type == 0x8100 || type == 0x88A8 || type == 0x9100) {
    // With three tags stored, a fourth ends the slicing with no network layer and without setting
    // stopped. This also keeps the index within the array.
    if (s.tag_count == 3) return;
    if (rest.size() < 4) {
      s.stopped = true;
      return;
    }
    s.tags[s.tag_count++] = be16(rest.data());
    // Each tag is followed by the type of what comes next, so the loop variable is replaced from
    // the packet itself.
    type = be16(rest.data() + 2);
    rest = rest.subspan(4);
  }
  if (type == 0x0800 || type == 0x86DD) {
    // The version nibble must agree with the EtherType, since slice_ip chooses by the nibble alone
    // and would otherwise accept IPv6 under 0x0800.
    if (rest.empty() || (rest[0] >> 4) != (type == 0x0800 ? 4u : 6u) || !slice_ip(s, rest)) {
      s.net = Sliced::Net::none;
      s.stopped = true;
    }
  } else if (type == 0x0806) {
    // The fixed part is 8 bytes, followed by two pairs of hardware and protocol addresses whose
    // sizes are in bytes 4 and 5: 6 and 4 give 8 + 2 * 10 = 28.
    if (rest.size() < 8 || rest.size() < 8 + 2 * (std::size_t{rest[4]} + rest[5])) {
      s.stopped = true;
      return;
    }
    s.net = Sliced::Net::arp;
    s.net_header = rest.first(8 + 2 * (std::size_t{rest[4]} + rest[5]));
  }
}

// Expects the header span from slice_ip, which holds at least 20 bytes. The packet fields are set
// before the builds test, so they are filled even when no layer is wanted.
void dissect_ipv4_header(DissectContext& ctx, Span h, std::optional<std::size_t> length_from_capture) {
  auto& p = ctx.packet;
  ctx.mark(ProtocolId::ipv4);
  p.src_ip = IpAddress::v4_from(h.data() + 12);
  p.dst_ip = IpAddress::v4_from(h.data() + 16);
  p.ttl = h[8];
  p.ip_protocol = ip_protocol_class(h[9]);
  p.ip_protocol_number = h[9];
  if (!ctx.builds(ProtocolId::ipv4)) return;
  std::uint16_t ff = be16(h.data() + 6);
  LayerBuilder l(ProtocolId::ipv4, "IPv4  " + format_ip(*p.src_ip) + " \u2192 " + format_ip(*p.dst_ip));
  l.ip4(ip::src, h.data() + 12).ip4(ip::dst, h.data() + 16).u(ip::ttl, h[8]).u(ip::proto, h[9]);
  if (length_from_capture) {
    l.add(make_field(with_label(ip::len,
                                "Total length (reported as 0, taken from the captured bytes: TCP "
                                "segmentation offload)"),
                     FieldValue(static_cast<std::uint64_t>(*length_from_capture))));
  } else {
    l.u(ip::len, be16(h.data() + 2));
  }
  l.u(ip::id, be16(h.data() + 4));
  l.b(ip::flags_df, ff & 0x4000).b(ip::flags_mf, ff & 0x2000).b(ip::fragmented, (ff & 0x2000) || (ff & 0x1FFF));
  l.push(ctx);
}

// proto is the number left after the extension headers, which can differ from the next-header byte
// in h. The addresses are added under both the ip and the ipv6 fields, so either name finds them.
void dissect_ipv6_header(DissectContext& ctx, Span h, std::uint8_t proto) {
  auto& p = ctx.packet;
  ctx.mark(ProtocolId::ipv6);
  p.src_ip = IpAddress::v6_from(h.data() + 8);
  p.dst_ip = IpAddress::v6_from(h.data() + 24);
  p.ttl = h[7];
  p.ip_protocol = ip_protocol_class(proto);
  p.ip_protocol_number = proto;
  if (!ctx.builds(ProtocolId::ipv6)) return;
  LayerBuilder l(ProtocolId::ipv6, "IPv6  " + format_ip(*p.src_ip) + " \u2192 " + format_ip(*p.dst_ip));
  l.add(make_field(ip::src, *p.src_ip)).add(make_field(ip::dst, *p.dst_ip));
  l.add(make_field(ipv6::src, *p.src_ip)).add(make_field(ipv6::dst, *p.dst_ip));
  l.u(with_label(ip::ttl, "Hop limit"), h[7]).u(ipv6::plen, be16(h.data() + 4));
  l.push(ctx);
}

void dissect_arp_header(DissectContext& ctx, Span h) {
  ctx.mark(ProtocolId::arp);
  if (!ctx.reads_facts(ProtocolId::arp)) return;
  // Only Ethernet hardware with IPv4 addresses has the fixed offsets used below. Other kinds get a
  // bare layer and no facts. The first six bytes can be read before the size test because the
  // slicer requires at least eight.
  if (be16(h.data()) != 1 || be16(h.data() + 2) != 0x0800 || h[4] != 6 || h[5] != 4 || h.size() < 28) {
    if (!ctx.builds(ProtocolId::arp)) return;
    push_layer(ctx, PacketLayer{"ARP", {}, ProtocolId::arp});
    set_info(ctx, "ARP (non-Ethernet/IPv4)");
    return;
  }
  std::uint16_t op = be16(h.data() + 6);
  const std::uint8_t* sha = h.data() + 8;
  const std::uint8_t* spa = h.data() + 14;
  const std::uint8_t* tha = h.data() + 18;
  const std::uint8_t* tpa = h.data() + 24;
  // Equal sender and target protocol addresses are what marks the ARP as gratuitous, here and in
  // the layer.
  if (ctx.facts) ctx.facts->arp = {op, std::equal(spa, spa + 4, tpa), IpAddress::v4_from(spa), MacAddress::from(sha)};
  if (!ctx.builds(ProtocolId::arp)) return;
  LayerBuilder l(ProtocolId::arp, op == 1 ? "ARP request" : op == 2 ? "ARP reply" : "ARP operation");
  l.u(arp::opcode, op).ip4(arp::src_proto_ipv4, spa).ip4(arp::dst_proto_ipv4, tpa);
  l.add(make_field(arp::src_hw_mac, MacAddress::from(sha))).add(make_field(arp::dst_hw_mac, MacAddress::from(tha)));
  l.b(arp::isgratuitous, std::equal(spa, spa + 4, tpa));
  l.push(ctx);
  auto sip = format_ip(IpAddress::v4_from(spa)), tip = format_ip(IpAddress::v4_from(tpa));
  if (op == 1) {
    set_info(ctx, "Who has " + tip + "? Tell " + sip);
  } else if (op == 2) {
    set_info(ctx, sip + " is at " + mac_text(sha));
  } else {
    set_info(ctx, "ARP opcode " + std::to_string(op));
  }
}

std::string icmp_info(unsigned type, unsigned code) {
  switch (type) {
    case 0: return "Echo (ping) reply";
    case 3:
      switch (code) {
        case 0: return "Destination unreachable (net unreachable)";
        case 1: return "Destination unreachable (host unreachable)";
        case 3: return "Destination unreachable (port unreachable)";
        case 4: return "Destination unreachable (fragmentation needed, DF set)";
        default: return "Destination unreachable (code " + std::to_string(code) + ")";
      }
    case 5: return "Redirect";
    case 8: return "Echo (ping) request";
    case 11: return code == 0 ? "Time-to-live exceeded in transit" : "Time exceeded";
    default: return fmt("ICMP type %u code %u", type, code);
  }
}

void dissect_icmp(DissectContext& ctx, Span m) {
  ctx.mark(ProtocolId::icmp);
  if (!ctx.reads_facts(ProtocolId::icmp)) return;
  std::optional<std::uint16_t> mtu;
  // Only type 3 code 4, fragmentation needed, carries the next-hop MTU in bytes 6 and 7. A shorter
  // message leaves it unset rather than 0.
  if (m[0] == 3 && m[1] == 4 && m.size() >= 8) mtu = be16(m.data() + 6);
  if (ctx.facts) ctx.facts->icmp = {m[0], m[1], mtu};
  if (!ctx.builds(ProtocolId::icmp)) return;
  LayerBuilder l(ProtocolId::icmp, fmt("ICMP type %u code %u", m[0], m[1]));
  l.u(icmp::type, m[0]).u(icmp::code, m[1]);
  if (mtu) l.u(icmp::mtu, *mtu);
  l.push(ctx);
  set_info(ctx, icmp_info(m[0], m[1]));
}

// Sets no info text, so the fallback at the end of dissect_with supplies one when nothing else
// has.
void dissect_icmpv6(DissectContext& ctx, Span m) {
  ctx.mark(ProtocolId::icmpv6);
  if (!ctx.builds(ProtocolId::icmpv6)) return;
  LayerBuilder l(ProtocolId::icmpv6, fmt("ICMPv6 type %u code %u", m[0], m[1]));
  l.u(icmpv6::type, m[0]).u(icmpv6::code, m[1]);
  l.push(ctx);
}

void dissect_udp(DissectContext& ctx, Span d) {
  auto& p = ctx.packet;
  ctx.mark(ProtocolId::udp);
  std::uint16_t sp = be16(d.data()), dp = be16(d.data() + 2);
  p.src_port = sp;
  p.dst_port = dp;
  // slice_transport lets through no datagram under 8 bytes, so this does not wrap. The size is
  // that of the sliced span, while udp::length shows the header's own value; the two can differ in
  // a cut capture.
  p.payload_len = static_cast<std::uint32_t>(d.size() - 8);
  if (ctx.builds(ProtocolId::udp)) {
    LayerBuilder l(ProtocolId::udp, fmt("UDP  %u \u2192 %u", sp, dp));
    l.u(udp::srcport, sp).u(udp::dstport, dp).u(udp::length, be16(d.data() + 4)).u(udp::payload_len, d.size() - 8);
    l.push(ctx);
    set_info(ctx, fmt("%u \u2192 %u  Len=%zu", sp, dp, d.size() - 8));
  }
  dispatch_udp_payload(ctx, sp, dp, d.subspan(8));
}

// hl is the header length checked in slice_transport: at least 20 and no more than s holds. The
// payload length therefore leaves out the options as well.
void dissect_tcp(DissectContext& ctx, Span s, std::size_t hl) {
  auto& p = ctx.packet;
  ctx.mark(ProtocolId::tcp);
  std::uint16_t sp = be16(s.data()), dp = be16(s.data() + 2);
  p.src_port = sp;
  p.dst_port = dp;
  p.tcp_seq = be32(s.data() + 4);
  p.tcp_ack = be32(s.data() + 8);
  p.tcp_window = be16(s.data() + 14);
  p.payload_len = static_cast<std::uint32_t>(s.size() - hl);
  p.tcp_flags = s[13];
  if (ctx.builds(ProtocolId::tcp)) {
    std::uint8_t f = s[13];
    LayerBuilder l(ProtocolId::tcp, fmt("TCP  %u \u2192 %u", sp, dp));
    l.u(tcp::srcport, sp).u(tcp::dstport, dp).u(tcp::seq, p.tcp_seq).u(tcp::ack, p.tcp_ack).u(tcp::window, p.tcp_window);
    l.u(tcp::len, p.payload_len);
    // The order follows the bits from the lowest up, FIN at bit 0 to URG at bit 5, because the
    // loop shifts by the index.
    const FieldDef* flags[] = {&tcp::flags_fin,  &tcp::flags_syn, &tcp::flags_reset,
                               &tcp::flags_push, &tcp::flags_ack, &tcp::flags_urg};
    for (int i = 0; i < 6; ++i) l.b(*flags[i], (f >> i) & 1);
    l.push(ctx);
    set_info(ctx,
             fmt("%s%u \u2192 %u [%s] Seq=%u Ack=%u Win=%u Len=%u", ctx.retransmitted ? "[TCP Retransmission] " : "",
                 sp, dp, tcp_flags_text(f).c_str(), p.tcp_seq, p.tcp_ack, p.tcp_window, p.payload_len));
  }
  // The bytes of a retransmitted segment are not handed to the application dissectors again; the
  // TCP layer and the packet fields are still made.
  if (!ctx.retransmitted) dispatch_tcp_payload(ctx, sp, dp, s.subspan(hl));
}

// Layers are made from the outside in: VLAN tags, network, then transport, which goes on to the
// payload by itself.
void continue_sliced(DissectContext& ctx, const Sliced& s) {
  for (int i = 0; i < s.tag_count; ++i) {
    std::uint16_t id = s.tags[i] & 0x0FFF;
    // Each tag overwrites the last, so the packet keeps the innermost VLAN. A tag of 0x6064 gives
    // VLAN 100 and priority 3.
    ctx.packet.vlan_id = id;
    ctx.mark(ProtocolId::vlan);
    if (ctx.builds(ProtocolId::vlan)) {
      LayerBuilder l(ProtocolId::vlan, "802.1Q VLAN " + std::to_string(id));
      l.u(vlan::id, id).u(vlan::pcp, s.tags[i] >> 13);
      l.push(ctx);
    }
  }
  switch (s.net) {
    case Sliced::Net::v4: dissect_ipv4_header(ctx, s.net_header, s.length_from_capture); break;
    case Sliced::Net::v6: dissect_ipv6_header(ctx, s.net_header, s.ip_proto); break;
    case Sliced::Net::arp: dissect_arp_header(ctx, s.net_header); break;
    case Sliced::Net::none: break;
  }
  switch (s.tr) {
    case Sliced::Tr::icmp: dissect_icmp(ctx, s.transport); break;
    case Sliced::Tr::icmpv6: dissect_icmpv6(ctx, s.transport); break;
    case Sliced::Tr::udp: dissect_udp(ctx, s.transport); break;
    case Sliced::Tr::tcp: dissect_tcp(ctx, s.transport, s.tcp_header); break;
    case Sliced::Tr::igmp: ctx.mark(ProtocolId::igmp); break;
    case Sliced::Tr::none:
      // Reached by fragments, by protocols with no case in slice_transport and by IP packets whose
      // slicing stopped, so the payload may be partial or empty.
      if (s.net == Sliced::Net::v4 || s.net == Sliced::Net::v6) dispatch_ip_protocol(ctx, s.ip_proto, s.ip_payload);
      break;
  }
  if (s.stopped) ctx.packet.problem = true;
}

void dissect_from_ip(DissectContext& ctx, Span b) {
  Sliced s;
  if (!slice_ip(s, b)) {
    record_frame_problem(ctx, "truncated ip header");
    return;
  }
  continue_sliced(ctx, s);
}

// The layer for LLDP, CDP and STP frames: addresses only, without the type and the broadcast and
// multicast fields. The caller has checked that 14 bytes are present.
void dissect_ethernet_short(DissectContext& ctx, Span f) {
  ctx.packet.dst_mac = MacAddress::from(f.data());
  ctx.packet.src_mac = MacAddress::from(f.data() + 6);
  if (!ctx.builds(ProtocolId::eth)) return;
  LayerBuilder l(ProtocolId::eth, "Ethernet II  " + mac_text(f.data() + 6) + " \u2192 " + mac_text(f.data()));
  l.add(make_field(eth::src, *ctx.packet.src_mac)).add(make_field(eth::dst, *ctx.packet.dst_mac));
  l.push(ctx);
}

void ethernet_path(DissectContext& ctx, Span f) {
  if (f.size() < 14) {
    record_frame_problem(ctx, "truncated ethernet header");
    return;
  }
  std::uint16_t type = be16(f.data() + 12);
  if (type == 0x88CC) {
    dissect_ethernet_short(ctx, f);
    dissect_lldp(ctx, f.subspan(14));
    return;
  }
  static constexpr std::uint8_t cdp_dst[] = {0x01, 0x00, 0x0C, 0xCC, 0xCC, 0xCC};
  static constexpr std::uint8_t stp_dst[] = {0x01, 0x80, 0xC2, 0x00, 0x00, 0x00};
  // A value up to 1500 here is an 802.3 length, not an EtherType, and an LLC header follows at
  // byte 14. Frames matching neither test below fall through; as no type in slice_after_type is
  // that small, they get the Ethernet layer alone.
  if (f.size() >= 18 && type <= 1500) {
    if (f[14] == 0xAA) {
      // CDP needs SNAP (0xAA twice), the organization code 00 00 0C, protocol 0x2000 and its
      // multicast destination. Its data starts at 22, after 14 bytes of Ethernet, 3 of LLC and 5
      // of SNAP.
      if (f[15] == 0xAA && f.size() >= 23 && f[17] == 0 && f[18] == 0 && f[19] == 0x0C &&
          be16(f.data() + 20) == 0x2000 && std::equal(cdp_dst, cdp_dst + 6, f.data())) {
        dissect_ethernet_short(ctx, f);
        dissect_cdp(ctx, f.subspan(22));
        return;
      }
    } else if (f[14] == 0x42 && f[15] == 0x42 && std::equal(stp_dst, stp_dst + 6, f.data())) {
      dissect_ethernet_short(ctx, f);
      dissect_stp(ctx, f.subspan(17));
      return;
    }
  }
  ctx.packet.dst_mac = MacAddress::from(f.data());
  ctx.packet.src_mac = MacAddress::from(f.data() + 6);
  if (ctx.builds(ProtocolId::eth)) {
    bool bcast = std::all_of(f.begin(), f.begin() + 6, [](std::uint8_t b) { return b == 0xFF; });
    LayerBuilder l(ProtocolId::eth, "Ethernet II  " + mac_text(f.data() + 6) + " \u2192 " + mac_text(f.data()));
    l.add(make_field(eth::src, *ctx.packet.src_mac)).add(make_field(eth::dst, *ctx.packet.dst_mac));
    l.u(eth::type, type).b(eth::dst_broadcast, bcast).b(eth::dst_multicast, f[0] & 1);
    l.push(ctx);
  }
  Sliced s;
  slice_after_type(s, type, f.subspan(14));
  continue_sliced(ctx, s);
}

void cooked_path(DissectContext& ctx, Span f, bool v2) {
  // The two header versions differ in size and in where the protocol type stands: the last two of
  // 16 bytes in the first, the first two of 20 in the second.
  std::size_t hl = v2 ? 20 : 16;
  if (f.size() < hl) {
    record_frame_problem(ctx, "truncated linux cooked header");
    return;
  }
  Sliced s;
  slice_after_type(s, be16(f.data() + (v2 ? 0 : 14)), f.subspan(hl));
  continue_sliced(ctx, s);
}

}  // namespace

std::string tcp_flags_text(std::uint8_t f) {
  // The listing order differs from the bit order so that 0x12 reads "SYN, ACK". No flags give an
  // empty string.
  static constexpr std::pair<std::uint8_t, const char*> order[] = {{0x02, "SYN"}, {0x10, "ACK"}, {0x01, "FIN"},
                                                                   {0x04, "RST"}, {0x08, "PSH"}, {0x20, "URG"},
                                                                   {0x40, "ECE"}, {0x80, "CWR"}};
  std::string out;
  for (auto [bit, name] : order) {
    if (!(f & bit)) continue;
    if (!out.empty()) out += ", ";
    out += name;
  }
  return out;
}

namespace {

// Shared by all threads. Relaxed ordering is enough because the number guards no other data.
std::atomic<std::uint64_t> detailed_count{0};

DissectedPacket dissect_with(const PacketRef& packet, bool detail, ApplicationFacts* facts, bool retransmitted,
                             std::uint64_t layers = k_all_layers) {
  if (detail) detailed_count.fetch_add(1, std::memory_order_relaxed);
  DissectedPacket p;
  DissectContext ctx{p, detail, facts, retransmitted, layers};
  Span f = packet.bytes;
  switch (packet.link_kind) {
    case LinkKind::Null:
    case LinkKind::Loop:
      // The 4-byte loopback header is skipped unread; the version nibble of the next byte tells
      // IPv4 from IPv6. At least one byte must remain after it.
      if (f.size() <= 4) {
        record_frame_problem(ctx, "truncated loopback header");
      } else {
        dissect_from_ip(ctx, f.subspan(4));
      }
      break;
    case LinkKind::Ethernet: ethernet_path(ctx, f); break;
    case LinkKind::Raw:
    case LinkKind::Ipv4:
    case LinkKind::Ipv6: dissect_from_ip(ctx, f); break;
    case LinkKind::LinuxSll: cooked_path(ctx, f, false); break;
    case LinkKind::LinuxSll2: cooked_path(ctx, f, true); break;
    case LinkKind::Ieee80211:
    case LinkKind::Unknown: record_frame_problem(ctx, "unsupported link layer"); break;
  }
  // The Ethernet path does not mark eth itself, so a packet still at data is given eth here. This
  // must come before the fallback text, which prints the top protocol.
  if (p.top_protocol == ProtocolId::data) p.top_protocol = ProtocolId::eth;
  // Only a packet without info text gets this summary. It shows the original length, which can
  // exceed the captured bytes.
  if (ctx.builds(ProtocolId::data) && p.info.empty()) {
    std::string top(protocol_name(p.top_protocol));
    if (p.src_ip && p.dst_ip) {
      set_info(ctx, format_ip(*p.src_ip) + " \u2192 " + format_ip(*p.dst_ip) + "  " + top + "  " +
                        std::to_string(packet.original_length) + " bytes");
    } else {
      set_info(ctx, top + "  " + std::to_string(packet.original_length) + " bytes");
    }
  }
  return p;
}

}  // namespace

std::uint64_t detailed_dissections() { return detailed_count.load(std::memory_order_relaxed); }

DissectedPacket dissect_frame(const PacketRef& packet, bool detail, bool retransmitted) {
  return dissect_with(packet, detail, nullptr, retransmitted);
}
DissectedPacket dissect_frame_layers(const PacketRef& packet, std::uint64_t layers, bool retransmitted) {
  // Detail is on whatever the layer mask holds, so each call adds to detailed_dissections.
  return dissect_with(packet, true, nullptr, retransmitted, layers);
}
DissectedPacket dissect_frame_with_facts(const PacketRef& packet, ApplicationFacts& facts, bool retransmitted) {
  // Detail is off and the dissectors fill the caller's facts through the pointer, so this call
  // leaves the detailed count unchanged.
  return dissect_with(packet, false, &facts, retransmitted);
}

}  // namespace velmora::pcap
