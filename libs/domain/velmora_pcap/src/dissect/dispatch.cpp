// Application payload dispatch by IP protocol, ports and content; DHCP.

#include <algorithm>
#include <optional>
#include <vector>

#include "common.hpp"

namespace velmora::pcap {
namespace {

using namespace detail;
using namespace fields;

bool port_is(std::uint16_t sp, std::uint16_t dp, std::uint16_t port) { return sp == port || dp == port; }

// Zero and numbers past the table both read "Message", so a caller without a type can pass 0.
std::string_view dhcp_type_name(unsigned t) {
  constexpr std::string_view names[] = {"Message", "Discover", "Offer",   "Request", "Decline",
                                        "ACK",     "NAK",      "Release", "Inform"};
  return t < 9 ? names[t] : "Message";
}

}  // namespace

void dispatch_ip_protocol(DissectContext& ctx, std::uint8_t protocol, Span payload) {
  if (payload.empty()) return;
  if (protocol == 89) dissect_ospf(ctx, payload);
  if (protocol == 112) dissect_vrrp(ctx, payload);
}

// Content checks run before port checks, so TLS, HTTP and BGP are found on any port, and a payload
// that looks like one of them is not tried as DNS even on port 53.
void dispatch_tcp_payload(DissectContext& ctx, std::uint16_t sp, std::uint16_t dp, Span p) {
  if (p.empty()) return;
  if (p.size() >= 5 && p[0] >= 20 && p[0] <= 23 && p[1] == 3 && p[2] < 5) return dissect_tls(ctx, p);
  if (looks_like_http(p)) return dissect_http(ctx, p);
  if (p.size() >= 19 && std::all_of(p.begin(), p.begin() + 16, [](std::uint8_t b) { return b == 0xFF; }))
    return dissect_bgp(ctx, p);
  if (port_is(sp, dp, 53)) {
    // Over TCP a two-byte length precedes the DNS message; it is skipped, and at least one byte
    // must remain after it.
    if (p.size() >= 3) dissect_dns(ctx, p.subspan(2), ProtocolId::dns);
    return;
  }
  if (port_is(sp, dp, 49) && p.size() >= 12 && (p[0] >> 4) == 0xC) dissect_tacacs(ctx, p);
}

// Decides by port alone, on either side, and the first match wins: a datagram from port 53 to port
// 123 goes to DNS.
void dispatch_udp_payload(DissectContext& ctx, std::uint16_t sp, std::uint16_t dp, Span p) {
  if (p.empty()) return;
  auto is = [&](std::initializer_list<std::uint16_t> ports) {
    for (auto port : ports)
      if (port_is(sp, dp, port)) return true;
    return false;
  };
  if (is({53})) return dissect_dns(ctx, p, ProtocolId::dns);
  if (is({5353})) return dissect_dns(ctx, p, ProtocolId::mdns);
  if (is({67, 68})) return dissect_dhcp(ctx, p);
  if (is({123})) return dissect_ntp(ctx, p);
  if (is({161, 162})) return dissect_snmp(ctx, p);
  if (is({514})) return dissect_syslog(ctx, p);
  if (is({1812, 1813, 1645, 1646})) return dissect_radius(ctx, p);
  if (is({1985})) return dissect_hsrp(ctx, p);
}

// The fixed part takes 236 bytes, followed by the cookie and the options. Without a matching
// cookie the options are skipped, but a requested layer is still pushed with the fixed fields.
void dissect_dhcp(DissectContext& ctx, Span p) {
  ctx.mark(ProtocolId::dhcp);
  if (!ctx.reads_facts(ProtocolId::dhcp) || p.size() < 236) return;
  // Without the detail only the facts are taken: no layer is built.
  std::optional<LayerBuilder> l;
  if (ctx.builds(ProtocolId::dhcp)) {
    l.emplace(ProtocolId::dhcp, "DHCP");
    l->u(dhcp::op, p[0]).u(dhcp::id, be32(p.data() + 4));
    const FieldDef* addresses[] = {&dhcp::ip_client, &dhcp::ip_your, &dhcp::ip_server, &dhcp::ip_relay};
    // The four addresses lie side by side at offsets 12, 16, 20 and 24.
    for (int i = 0; i < 4; ++i) l->ip4(*addresses[i], p.data() + 12 + 4 * i);
    l->add(make_field(dhcp::hw_mac_addr, MacAddress::from(p.data() + 28)));
  }
  std::optional<unsigned> type;
  std::string host;
  static constexpr std::uint8_t cookie[] = {0x63, 0x82, 0x53, 0x63};
  if (p.size() >= 240 && std::equal(cookie, cookie + 4, p.data() + 236)) {
    std::size_t pos = 240;
    // The limit of 64 includes padding bytes, each of which uses up a round.
    for (int examined = 0; examined < 64 && pos < p.size(); ++examined) {
      std::uint8_t code = p[pos];
      if (code == 255) break;
      // Padding is a single byte without a length, so it must be handled before the length is
      // read.
      if (code == 0) {
        ++pos;
        continue;
      }
      if (pos + 1 >= p.size()) break;
      std::size_t len = p[pos + 1];
      if (pos + 2 + len > p.size()) break;
      Span v = p.subspan(pos + 2, len);
      // Advancing here, before the option is interpreted, lets the continue below skip the layer
      // part without stalling the loop.
      pos += 2 + len;
      if (code == 53 && len >= 1) {
        // The facts keep the first message type seen, while the local one is overwritten by later
        // options and names the layer.
        if (ctx.facts && !ctx.facts->dhcp_type) ctx.facts->dhcp_type = v[0];
        type = v[0];
      }
      if (!l) continue;
      switch (code) {
        case 12:
          host = text_of(v);
          l->t(dhcp::option_hostname, host);
          break;
        case 50:
          if (len == 4) l->ip4(dhcp::option_requested_ip, v.data());
          break;
        case 51:
          if (len == 4) l->u(dhcp::option_lease_time, be32(v.data()));
          break;
        case 53:
          if (len >= 1) l->u(dhcp::type, v[0]).t(dhcp::type_name, dhcp_type_name(v[0]));
          break;
        case 54:
          if (len == 4) l->ip4(dhcp::option_server_id, v.data());
          break;
        case 56: l->t(dhcp::option_message, text_of(v)); break;
        default: break;
      }
    }
  }
  if (!l) return;
  std::string name(dhcp_type_name(type.value_or(0)));
  // The type is known only after the options, so the label is replaced here; it has to happen
  // before push, which moves the layer away.
  l->layer.label = "DHCP " + name;
  l->push(ctx);
  std::string info = "DHCP " + name;
  if (!host.empty()) info += "  Host: " + host;
  // Offset 16 is the address already stored as ip_your. It is left out of the info text when it
  // equals a default-constructed address.
  auto your = IpAddress::v4_from(p.data() + 16);
  if (your != IpAddress{}) info += "  Offered: " + format_ip(your);
  set_info(ctx, info);
}

}  // namespace velmora::pcap
