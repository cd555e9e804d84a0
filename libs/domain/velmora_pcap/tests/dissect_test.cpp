#include <gtest/gtest.h>

#include <optional>
#include <set>

#include "corpus.hpp"
#include "velmora/pcap/dissect.hpp"

namespace velmora::pcap {
namespace {

using namespace velmora::pcap::testing;

Bytes u8s(std::initializer_list<int> v) {
  Bytes out;
  for (int x : v) out.push_back(static_cast<std::uint8_t>(x));
  return out;
}

DissectedPacket dissect(const Bytes& frame, std::uint16_t link = 1, bool detail = true) {
  PacketRef ref;
  ref.bytes = frame;
  ref.captured_length = ref.original_length = static_cast<std::uint32_t>(frame.size());
  ref.link_type = link;
  ref.link_kind = link_kind_from_type(link);
  return dissect_frame(ref, detail);
}

std::optional<std::string> field(const DissectedPacket& p, std::string_view name) {
  const auto* f = find_field(p, name);
  return f ? std::optional(format_field_value(f->value)) : std::nullopt;
}

std::string labels(const DissectedPacket& p) {
  std::string out;
  for (const auto& l : p.layers) out += (out.empty() ? "" : " | ") + l.label;
  return out;
}

struct Case {
  std::string name;
  Bytes frame;
  std::vector<std::pair<std::string, std::string>> fields;  // expected text forms
  std::vector<std::string> absent;
  std::string info = {};    // empty: not checked
  std::string layers = {};  // empty: not checked
  std::uint16_t link = 1;
};

void run(const std::vector<Case>& cases) {
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto p = dissect(c.frame, c.link);
    for (const auto& [name, value] : c.fields) EXPECT_EQ(field(p, name).value_or("<absent>"), value) << name;
    for (const auto& name : c.absent) EXPECT_FALSE(field(p, name)) << name;
    if (!c.info.empty()) {
      EXPECT_EQ(p.info, c.info);
    }
    if (!c.layers.empty()) {
      EXPECT_EQ(labels(p), c.layers);
    }
  }
}

const Bytes k_dst = mac("00:11:22:33:44:55"), k_src = mac("66:77:88:99:aa:bb");
Bytes eth(std::uint16_t type, const Bytes& payload) { return ethernet(k_dst, k_src, type, payload); }
Bytes v4(std::uint8_t proto, const Bytes& payload) { return ipv4("192.0.2.1", "192.0.2.2", proto, payload); }

TEST(Dissect, LinkNetworkAndTransport) {
  Bytes stp_llc = cat({u8s({0x42, 0x42, 0x03, 0, 0, 0, 0x80}), Bytes(39)});
  Bytes cut_ip = eth(0x0800, Bytes(6, 0x45));
  run({
      {"13-byte ethernet", Bytes(13), {{"frame.problem", "truncated ethernet header"}}, {"eth.src"}, "eth  13 bytes"},
      {"ethernet with 6 bytes of ip",
       cut_ip,
       {{"eth.type", "2048"}},
       {"ip.src"},
       "",
       "Ethernet II  66:77:88:99:AA:BB \u2192 00:11:22:33:44:55"},
      {"lldp has the short ethernet layer",
       ethernet(mac("01:80:c2:00:00:0e"), k_src, 0x88CC, {}),
       {{"eth.src", "66:77:88:99:AA:BB"}},
       {"eth.type"},
       "LLDP"},
      {"802.3 to the bridge group is stp",
       ethernet(mac("01:80:c2:00:00:00"), k_src, static_cast<std::uint16_t>(stp_llc.size()), stp_llc),
       {{"stp.flags.tcn", "1"}},
       {},
       "STP  Topology Change Notification"},
      {"802.3 elsewhere is plain ethernet",
       ethernet(k_dst, k_src, static_cast<std::uint16_t>(stp_llc.size()), stp_llc),
       {{"eth.type", std::to_string(stp_llc.size())}},
       {"stp.type"},
       "eth  60 bytes"},
      {"length 1500 is examined", ethernet(mac("01:80:c2:00:00:00"), k_src, 1500, stp_llc), {{"stp.type", "128"}}, {}},
      {"length 1501 is not",
       ethernet(mac("01:80:c2:00:00:00"), k_src, 1501, stp_llc),
       {{"eth.type", "1501"}},
       {"stp.type"}},
      {"raw ip", v4(17, udp(1, 2, {})), {{"ip.src", "192.0.2.1"}}, {"eth.src"}, "1 \u2192 2  Len=0", "", 101},
      {"4-byte loopback", Bytes(4), {{"frame.problem", "truncated loopback header"}}, {}, "", "", 0},
      {"loopback ipv6",
       cat({u8s({24, 0, 0, 0}), ipv6("::1", "::2", 59, {})}),
       {{"ipv6.dst", "::2"}},
       {},
       "",
       "IPv6  ::1 \u2192 ::2",
       0},
      {"linux cooked ipv4",
       cat({Bytes(14), u8s({8, 0}), v4(17, udp(1, 2, {}))}),
       {{"udp.dstport", "2"}},
       {"eth.src"},
       "",
       "",
       113},
      {"short linux cooked", Bytes(10), {{"frame.problem", "truncated linux cooked header"}}, {}, "", "", 113},
      {"802.11", Bytes(40), {{"frame.problem", "unsupported link layer"}}, {}, "", "", 105},
      {"bad ip in raw", u8s({0x50, 1, 2}), {{"frame.problem", "truncated ip header"}}, {}, "", "", 101},
      {"igmp", eth(0x0800, v4(2, Bytes(8))), {}, {}, "192.0.2.1 \u2192 192.0.2.2  igmp  42 bytes"},
      {"syn ack",
       eth(0x0800, v4(6, tcp(1, 2, 3, 4, 0x12, 5, {}))),
       {{"tcp.flags.syn", "1"}, {"tcp.flags.ack", "1"}},
       {},
       "1 \u2192 2 [SYN, ACK] Seq=3 Ack=4 Win=5 Len=0"},
      {"no flags", eth(0x0800, v4(6, tcp(1, 2, 3, 4, 0, 5, {}))), {}, {}, "1 \u2192 2 [] Seq=3 Ack=4 Win=5 Len=0"},
      {"fragment",
       eth(0x0800, ipv4("192.0.2.1", "192.0.2.2", 17, Bytes(16), 64, 1, 0x0010)),
       {{"ip.fragmented", "1"}},
       {"udp.srcport"}},
      {"ttl 0 is present", eth(0x0800, ipv4("192.0.2.1", "192.0.2.2", 17, udp(1, 2, {}), 0)), {{"ip.ttl", "0"}}, {}},
      {"icmp mtu",
       eth(0x0800, v4(1, u8s({3, 4, 0, 0, 0, 0, 5, 0xDC}))),
       {{"icmp.mtu", "1500"}},
       {},
       "Destination unreachable (fragmentation needed, DF set)"},
      {"icmp mtu cut", eth(0x0800, v4(1, u8s({3, 4, 0, 0, 0, 0, 5}))), {{"icmp.type", "3"}}, {"icmp.mtu"}},
      {"icmp other", eth(0x0800, v4(1, u8s({13, 1}))), {}, {}, "ICMP type 13 code 1"},
      {"gratuitous arp", corpus::frames()[1].bytes, {{"arp.isgratuitous", "1"}}, {}, "192.0.2.1 is at 66:77:88:99:AA:BB"},
      {"non-ethernet arp", eth(0x0806, cat({u8s({0, 6, 8, 0, 6, 4, 0, 1}), Bytes(20)})), {}, {}, "ARP (non-Ethernet/IPv4)"},
      {"icmpv6",
       eth(0x86DD, ipv6("2001:db8::1", "2001:db8::2", 58, u8s({128, 0, 0, 0}))),
       {{"icmpv6.type", "128"}},
       {},
       "2001:db8::1 \u2192 2001:db8::2  icmpv6  58 bytes"},
      {"ipv6 through extension headers",
       eth(0x86DD, ipv6("::1", "::2", 0, cat({u8s({17, 0, 1, 4, 0, 0, 0, 0}), udp(9, 10, {})}))),
       {{"udp.srcport", "9"}},
       {}},
  });
  auto tagged = dissect(corpus::frames()[2].bytes);
  EXPECT_EQ(tagged.vlan_id, 200);
  EXPECT_EQ(labels(tagged),
            "Ethernet II  66:77:88:99:AA:BB \u2192 00:11:22:33:44:55 | 802.1Q VLAN 100 | 802.1Q VLAN 200 | "
            "IPv4  192.0.2.1 \u2192 192.0.2.2 | ICMP type 8 code 0");
  EXPECT_EQ(tagged.ttl, 0);
  // An IPv4 total length of 0 (segmentation offload) takes the length from
  // the captured bytes, and the field says so.
  Bytes offloaded = eth(0x0800, v4(6, tcp(1, 2, 3, 4, 0x18, 5, Bytes(3000, 0x42))));
  offloaded[16] = 0;
  offloaded[17] = 0;
  auto tso = dissect(offloaded);
  EXPECT_FALSE(tso.problem);
  EXPECT_TRUE(tso.has(ProtocolId::tcp));
  EXPECT_EQ(tso.payload_len, 3000u);
  const auto* total = find_field(tso, "ip.len");
  ASSERT_NE(total, nullptr);
  EXPECT_EQ(format_field_value(total->value), "3040");
  EXPECT_NE(std::string(total->label).find("TCP segmentation offload"), std::string::npos) << total->label;
  auto cut = dissect(cut_ip);
  EXPECT_TRUE(cut.problem);
  auto raw = dissect(v4(17, udp(1, 2, {})), 101);
  EXPECT_TRUE(raw.has(ProtocolId::eth));
  EXPECT_EQ(tcp_flags_text(0xFF), "SYN, ACK, FIN, RST, PSH, URG, ECE, CWR");
}

Bytes udp_frame(std::uint16_t sp, std::uint16_t dp, const Bytes& payload) { return eth_ipv4_udp(sp, dp, payload); }
Bytes tcp_frame(std::uint16_t sp, std::uint16_t dp, const Bytes& payload) { return eth_ipv4_tcp(sp, dp, payload); }

Bytes dns_message(std::uint16_t flags, const Bytes& question, const std::vector<Bytes>& answers, std::uint16_t an = 0) {
  Bytes m;
  put16(m, 0xabcd);
  put16(m, flags);
  put16(m, 1);
  put16(m, an ? an : static_cast<std::uint16_t>(answers.size()));
  put16(m, 0);
  put16(m, 0);
  m = cat({m, question});
  for (const auto& a : answers) m = cat({m, a});
  return m;
}

Bytes a_record(std::string_view ip, std::uint16_t rdlen = 4) {
  Bytes r = u8s({0xC0, 12, 0, 1, 0, 1, 0, 0, 0, 60});
  put16(r, rdlen);
  Bytes addr = ipv4_addr(ip);
  addr.resize(rdlen);
  return cat({r, addr});
}

TEST(Dissect, DnsAndNtp) {
  Bytes www = u8s({3, 'w', 'w', 'w', 7, 'e', 'x', 'a', 'm', 'p', 'l', 'e', 3, 'c', 'o', 'm', 0, 0, 1, 0, 1});
  Bytes long_name;
  for (int i = 0; i < 5; ++i) long_name = cat({long_name, u8s({60}), Bytes(60, 'a')});
  long_name = cat({long_name, u8s({0, 0, 1, 0, 1})});
  std::vector<Bytes> forty;
  for (int i = 0; i < 40; ++i) forty.push_back(a_record("192.0.2.1"));
  auto query = corpus::dns_query(0x1234, "www.example.com", 1);
  Bytes tcp_dns = cat({u8s({0, static_cast<int>(query.size())}), query});
  run({
      {"11 bytes", udp_frame(1, 53, Bytes(11)), {}, {"dns.id"}, "1 \u2192 53  Len=11"},
      {"root query",
       udp_frame(1, 53, dns_message(0x0100, u8s({0, 0, 1, 0, 1}), {})),
       {{"dns.count.queries", "1"}},
       {"dns.qry.name", "dns.qry.type", "dns.qry.type.name"},
       "Standard query 0xabcd A ",
       "Ethernet II  66:77:88:99:AA:BB \u2192 00:11:22:33:44:55 | IPv4  192.0.2.1 \u2192 192.0.2.2 | UDP  1 \u2192 53 | DNS query  A "},
      {"type 64",
       udp_frame(1, 53, corpus::dns_query(1, "x.example", 64)),
       {{"dns.qry.type.name", "TYPE"}},
       {},
       "Standard query 0x0001 TYPE x.example"},
      {"nxdomain",
       udp_frame(53, 1, dns_message(0x8183, www, {a_record("192.0.2.1")})),
       {{"dns.resp.first", "A 192.0.2.1"}},
       {},
       "Standard response 0xabcd A www.example.com  No such name"},
      {"two answers",
       udp_frame(53, 1, dns_message(0x8180, www, {a_record("192.0.2.1"), a_record("192.0.2.2")})),
       {},
       {},
       "Standard response 0xabcd A www.example.com  A 192.0.2.1 A 192.0.2.2"},
      {"bad rdlength",
       udp_frame(53, 1, dns_message(0x8180, www, {a_record("192.0.2.1", 5), a_record("192.0.2.2")})),
       {},
       {},
       "Standard response 0xabcd A www.example.com  A 192.0.2.2"},
      {"pointer loop",
       udp_frame(53, 1, dns_message(0x0100, u8s({1, 'a', 0xC0, 14, 0, 1, 0, 1}), {})),
       {{"dns.qry.name", "a"}},
       {}},
      {"pointer past end",
       udp_frame(53, 1, dns_message(0x0100, u8s({1, 'b', 0xC0, 0xFF, 0, 1, 0, 1}), {})),
       {{"dns.qry.name", "b"}},
       {}},
      {"long name",
       udp_frame(53, 1, dns_message(0x0100, long_name, {})),
       {{"dns.qry.name", std::string(60, 'a') + "." + std::string(60, 'a') + "." + std::string(60, 'a') + "." +
                             std::string(60, 'a') + "\u2026"}},
       {}},
      {"invalid utf-8",
       udp_frame(53, 1, dns_message(0x0100, u8s({2, 'a', 0xFF, 0, 0, 1, 0, 1}), {})),
       {{"dns.qry.name", "a\uFFFD"}},
       {}},
      {"bidi override is escaped everywhere",
       udp_frame(53, 1,
                 dns_message(0x0100, cat({u8s({6, 'a'}), bytes_of("\u202E"), u8s({'b', 'c', 0, 0, 1, 0, 1})}), {})),
       {{"dns.qry.name", "a.bc"}},
       {},
       "Standard query 0xabcd A a.bc"},
      {"over tcp", tcp_frame(1, 53, tcp_dns), {{"dns.qry.name", "www.example.com"}, {"dns.id", "4660"}}, {}},
      {"forty answers, 32 read", udp_frame(53, 1, dns_message(0x8180, www, forty)), {{"dns.count.answers", "40"}}, {}},
      {"mdns", udp_frame(5353, 5353, query), {{"dns.qry.name", "www.example.com"}}, {}},
      {"ntp 3 bytes", udp_frame(123, 123, Bytes(3)), {}, {"ntp.stratum"}},
      {"ntp client",
       udp_frame(123, 123, u8s({0xE3, 0, 6, 0xEC})),
       {{"ntp.flags.li", "3"},
        {"ntp.flags.vn", "4"},
        {"ntp.flags.mode.name", "client"},
        {"ntp.precision", "236"},
        {"ntp.ppoll", "6"}},
       {},
       "NTP client  stratum 0  (unspecified / kiss-o'-death)"},
      {"ntp unsynchronised",
       udp_frame(123, 123, u8s({0x24, 16, 6, 0})),
       {},
       {},
       "NTP server  stratum 16  (UNSYNCHRONIZED)"},
      {"ntp leap 3", udp_frame(123, 123, u8s({0xE4, 2, 6, 0})), {}, {}, "NTP server  stratum 2  (clock not synchronized)"},
  });
  auto p = dissect(udp_frame(5353, 5353, query));
  EXPECT_TRUE(p.has(ProtocolId::mdns));
  EXPECT_EQ(p.layers.back().protocol, ProtocolId::mdns);
  EXPECT_EQ(dissect(udp_frame(123, 53, query)).top_protocol, ProtocolId::dns);
  std::string labels_text = labels(
      dissect(udp_frame(53, 1, dns_message(0x0100, cat({u8s({2, 'a'}), u8s({0x1B}), u8s({0, 0, 1, 0, 1})}), {}))));
  EXPECT_TRUE(labels_text.ends_with("DNS query  A a.")) << labels_text;
}

Bytes dhcp_payload(std::size_t size, const Bytes& options, bool cookie = true) {
  Bytes d(236);
  d[0] = 2;
  d[16] = 192, d[17] = 0, d[18] = 2, d[19] = 9;
  if (cookie) d = cat({d, u8s({0x63, 0x82, 0x53, 0x63}), options});
  d.resize(std::max(size, d.size()));
  return d;
}

TEST(Dissect, DispatchAndDhcp) {
  Bytes short_dhcp(235);
  Bytes pads = cat({Bytes(70, 0), u8s({53, 1, 5})});
  run({
      {"dhcp 235 bytes", udp_frame(68, 67, short_dhcp), {}, {"dhcp.op"}, "68 \u2192 67  Len=235"},
      {"dhcp fixed part only",
       udp_frame(67, 68, dhcp_payload(236, {}, false)),
       {{"dhcp.ip.your", "192.0.2.9"}, {"dhcp.op", "2"}},
       {"dhcp.type"},
       "DHCP Message  Offered: 192.0.2.9"},
      {"unknown type",
       udp_frame(67, 68, dhcp_payload(0, u8s({53, 1, 9, 255}))),
       {{"dhcp.type", "9"}, {"dhcp.type.name", "Message"}},
       {}},
      {"option 50 of length 5",
       udp_frame(67, 68, dhcp_payload(0, u8s({50, 5, 1, 2, 3, 4, 5, 53, 1, 1, 255}))),
       {{"dhcp.type", "1"}},
       {"dhcp.option.requested_ip"}},
      {"70 pads end the walk", udp_frame(67, 68, dhcp_payload(0, pads)), {}, {"dhcp.type"}},
      {"option past the end",
       udp_frame(67, 68, dhcp_payload(0, u8s({53, 1, 3, 12, 40, 'x'}))),
       {{"dhcp.type.name", "Request"}},
       {"dhcp.option.hostname"},
       "DHCP Request  Offered: 192.0.2.9"},
      {"two host names",
       udp_frame(67, 68, dhcp_payload(0, u8s({12, 1, 'a', 12, 1, 'b', 255}))),
       {},
       {},
       "DHCP Message  Host: b  Offered: 192.0.2.9"},
      {"empty host name",
       udp_frame(67, 68, dhcp_payload(0, u8s({12, 0, 255}))),
       {{"dhcp.option.hostname", ""}},
       {},
       "DHCP Message  Offered: 192.0.2.9"},
      {"tls on port 53", tcp_frame(1, 53, u8s({0x16, 3, 1, 0, 0})), {{"tls.record.version", "769"}}, {}},
      {"http on port 53", tcp_frame(1, 53, bytes_of("GET / HTTP/1.1")), {{"http.request.method", "GET"}}, {}},
      {"18 bytes of ff", tcp_frame(1, 2, Bytes(18, 0xFF)), {}, {"bgp.type"}},
      {"19 bytes of ff", tcp_frame(1, 2, Bytes(19, 0xFF)), {{"bgp.type", "255"}}, {}, "BGP message"},
      {"tacacs", tcp_frame(1, 49, cat({u8s({0xC1, 2, 1, 0}), Bytes(8)})), {{"tacplus.minvers", "1"}}, {}},
      {"not tacacs", tcp_frame(1, 49, cat({u8s({0x01, 2, 1, 0}), Bytes(8)})), {}, {"tacplus.type"}},
  });
  auto p = dissect(udp_frame(68, 67, short_dhcp));
  EXPECT_TRUE(p.has(ProtocolId::dhcp));
  auto empty = dissect(eth(0x0800, v4(89, {})));
  EXPECT_FALSE(empty.has(ProtocolId::ospf));
  EXPECT_EQ(empty.top_protocol, ProtocolId::ipv4);
  EXPECT_FALSE(dissect(tcp_frame(1, 53, {})).has(ProtocolId::dns));
  auto summary = dissect(udp_frame(67, 68, dhcp_payload(0, u8s({53, 1, 1}))), 1, false);
  EXPECT_TRUE(summary.has(ProtocolId::dhcp));
  EXPECT_TRUE(summary.layers.empty());
  EXPECT_TRUE(summary.info.empty());
}

Bytes record(int type, const Bytes& body) {
  Bytes r = u8s({type, 3, 3});
  put16(r, static_cast<std::uint16_t>(body.size()));
  return cat({r, body});
}

TEST(Dissect, TlsAndHttp) {
  Bytes sh = cat({u8s({2, 0, 0, 38, 3, 3}), Bytes(32), u8s({0, 0xC0, 0x2F, 0})});
  Bytes ch = corpus::tls_client_hello("www.example.com");
  Bytes ch_type1 = ch;
  // name type 1 (not host_name): passed over
  for (std::size_t i = 0; i + 3 < ch_type1.size(); ++i)
    if (ch_type1[i] == 0 && ch_type1[i + 1] == 0 && ch_type1[i + 2] == 0 && ch_type1[i + 3] == 20) ch_type1[i + 6] = 1;
  std::string seventy = "GET / HTTP/1.1\r\n";
  for (int i = 0; i < 70; ++i) seventy += (i == 65 ? "Host: late" : "X-N: v") + std::string("\r\n");
  run({
      {"two records",
       tcp_frame(1, 443, cat({record(22, sh), record(22, u8s({11, 0, 0, 0}))})),
       {{"tls.handshake.ciphersuite", "49199"}},
       {},
       "Server Hello"},
      {"client hello",
       tcp_frame(1, 443, ch),
       {{"tls.handshake.extensions_server_name", "www.example.com"}},
       {},
       "Client Hello (SNI=www.example.com)"},
      {"sni of another type", tcp_frame(1, 443, ch_type1), {}, {"tls.handshake.extensions_server_name"}, "Client Hello"},
      {"plaintext alert",
       tcp_frame(1, 443, record(21, u8s({2, 40}))),
       {{"tls.alert.description.name", "handshake_failure"}},
       {},
       "Alert (Fatal: handshake_failure)"},
      {"warning alert", tcp_frame(1, 443, record(21, u8s({3, 0}))), {}, {}, "Alert (Warning: close_notify)"},
      {"encrypted alert",
       tcp_frame(1, 443, record(21, Bytes(26, 0x02))),
       {{"tls.record.length", "26"}},
       {"tls.alert.level"},
       "TLS Alert"},
      {"one-byte alert", tcp_frame(1, 443, record(21, u8s({2}))), {}, {"tls.alert.level"}, "TLS Alert"},
      {"handshake 99", tcp_frame(1, 443, record(22, u8s({99, 0, 0, 0}))), {{"tls.handshake.type", "99"}}, {}, "Handshake"},
      {"application data", tcp_frame(1, 443, record(23, Bytes(10))), {}, {}, "TLS Application Data"},
      {"request",
       tcp_frame(1, 80, bytes_of("GET /index.html HTTP/1.1\r\nHost: a.example\r\n\r\n")),
       {{"http.request.uri", "/index.html"}, {"http.request.version", "HTTP/1.1"}, {"http.host", "a.example"}},
       {},
       "GET /index.html HTTP/1.1  Host: a.example"},
      {"404",
       tcp_frame(80, 1, bytes_of("HTTP/1.1 404 Not Found\r\n\r\n")),
       {{"http.response.code", "404"}, {"http.response.phrase", "Not Found"}},
       {}},
      {"status abc",
       tcp_frame(80, 1, bytes_of("HTTP/1.1 abc Oops now\r\n")),
       {{"http.response.phrase", "Oops now"}},
       {"http.response.code"}},
      {"authorization",
       tcp_frame(1, 80, bytes_of("GET / HTTP/1.1\r\nAUTHORIZATION: Basic c2VjcmV0\r\n\r\n")),
       {{"http.authorization", "[REDACTED:http-authorization]"}},
       {}},
      {"auth token and api key",
       tcp_frame(1, 80, bytes_of("GET / HTTP/1.1\r\nX-Auth-Token: t\r\nX-API-Key: k\r\n\r\n")),
       {{"http.api_key", "[REDACTED:http-auth-token]"}},
       {}},
      {"content length",
       tcp_frame(80, 1, bytes_of("HTTP/1.1 200 OK\r\nContent-Length: 12x\r\nContent-Length: +12\r\n\r\n")),
       {{"http.content_length", "12"}},
       {}},
      {"70 header lines", tcp_frame(1, 80, bytes_of(seventy + "\r\n")), {}, {"http.host"}, "GET / HTTP/1.1"},
      {"line without colon",
       tcp_frame(1, 80, bytes_of("GET / HTTP/1.1\r\nnonsense\r\nHost: h\r\n\r\n")),
       {{"http.host", "h"}},
       {}},
      {"lower-case method", tcp_frame(1, 80, bytes_of("get / HTTP/1.1\r\n")), {}, {"http.request.method"}},
      {"3-byte GET", tcp_frame(1, 80, bytes_of("GET")), {}, {"http.request.method"}},
      {"9000-byte line", tcp_frame(1, 80, bytes_of("GET /" + std::string(9000, 'a'))), {}, {"http.request.method"}},
      {"uri password masked",
       tcp_frame(1, 80, bytes_of("GET http://bob:s3cret@proxy.example/x HTTP/1.1\r\nReferer: ftp://u:pw@h/\r\n\r\n")),
       {{"http.request.uri", "http://bob:[REDACTED:url-password]@proxy.example/x"},
        {"http.referer", "ftp://u:[REDACTED:url-password]@h/"}},
       {},
       "GET http://bob:[REDACTED:url-password]@proxy.example/x HTTP/1.1"},
      {"control characters escaped",
       tcp_frame(1, 80, bytes_of("GET / HTTP/1.1\r\nHost: a\x1b[2Jb\r\nUser-Agent: x\u202Ey\r\n\r\n")),
       {{"http.host", "a.[2Jb"}, {"http.user_agent", "x.y"}},
       {},
       "GET / HTTP/1.1  Host: a.[2Jb"},
  });
  auto auth = dissect(tcp_frame(1, 80,
                                bytes_of("GET / HTTP/1.1\r\nAuthorization: Basic c2VjcmV0\r\nCookie: s=1\r\n\r\n")));
  for (const auto& layer : auth.layers) {
    EXPECT_EQ(layer.label.find("c2VjcmV0"), std::string::npos);
    for (const auto& f : layer.fields) EXPECT_EQ(format_field_value(f.value).find("c2VjcmV0"), std::string::npos);
  }
  EXPECT_EQ(auth.info.find("c2VjcmV0"), std::string::npos);
  EXPECT_EQ(mask_uri_credentials("/plain?a=b@c:d"), "/plain?a=b@c:d");
  EXPECT_EQ(redacted_header_field("api-key"), "http.api_key");
}

Bytes bgp(int type, const Bytes& body) {
  Bytes m = Bytes(16, 0xFF);
  put16(m, static_cast<std::uint16_t>(19 + body.size()));
  m.push_back(static_cast<std::uint8_t>(type));
  return cat({m, body});
}

TEST(Dissect, RoutingAndRedundancy) {
  Bytes open27 = cat({u8s({4}), u8s({0xFD, 0xE9, 0, 180}), u8s({10, 0, 0})});
  Bytes ospf12 = cat({u8s({2, 1, 0, 44}), ipv4_addr("10.0.0.1"), ipv4_addr("0.0.0.0")});
  Bytes hello33 = cat({ospf12, Bytes(12), ipv4_addr("255.255.255.0"), u8s({0, 10, 0, 0, 0})});
  run({
      {"bgp 18", tcp_frame(1, 179, Bytes(18, 0xFF)), {}, {"bgp.type"}},
      {"keepalive",
       tcp_frame(1, 179, bgp(4, {})),
       {{"bgp.type.name", "KEEPALIVE"}, {"bgp.len", "19"}},
       {},
       "BGP KEEPALIVE"},
      {"open 27", tcp_frame(1, 179, bgp(1, Bytes(open27.begin(), open27.begin() + 8))), {}, {"bgp.open.myas"}, "BGP OPEN"},
      {"open 28",
       tcp_frame(1, 179, bgp(1, cat({open27, u8s({1})}))),
       {{"bgp.open.identifier", "10.0.0.1"}},
       {},
       "BGP OPEN  AS65001  hold 180s  id 10.0.0.1"},
      {"update 0", tcp_frame(1, 179, bgp(2, u8s({0, 0, 0, 0}))), {{"bgp.update.withdrawn_len", "0"}}, {}, "BGP UPDATE"},
      {"update 5", tcp_frame(1, 179, bgp(2, u8s({0, 5}))), {}, {}, "BGP UPDATE  withdrawing 5 bytes of routes"},
      {"notification 2/5",
       tcp_frame(1, 179, bgp(3, u8s({2, 5}))),
       {{"bgp.notify.reason", "OPEN message error"}},
       {},
       "BGP NOTIFICATION  OPEN message error"},
      {"type 9", tcp_frame(1, 179, bgp(9, {})), {}, {}, "BGP message"},
      {"ospf 11", eth(0x0800, v4(89, Bytes(11))), {}, {"ospf.version"}},
      {"ospf 12",
       eth(0x0800, v4(89, ospf12)),
       {{"ospf.srcrouter", "10.0.0.1"}, {"ospf.area_id", "0.0.0.0"}},
       {"ospf.hello.hello_interval"}},
      {"hello 33",
       eth(0x0800, v4(89, hello33)),
       {{"ospf.hello.hello_interval", "10"}},
       {"ospf.hello.router_priority"},
       "OSPF Hello  router 10.0.0.1  area 0.0.0.0"},
      {"vrrp owner",
       eth(0x0800, v4(112, u8s({0x21, 5, 255, 1}))),
       {{"vrrp.version", "2"}},
       {},
       "VRRP  group 5  priority 255  (address owner)"},
      {"vrrp resigning", eth(0x0800, v4(112, u8s({0x31, 5, 0, 1}))), {}, {}, "VRRP  group 5  priority 0  (resigning)"},
      {"vrrp plain", eth(0x0800, v4(112, u8s({0x31, 5, 100, 1}))), {}, {}, "VRRP  group 5  priority 100"},
      {"hsrp 16",
       udp_frame(1985, 1985, cat({u8s({0, 0, 3, 3, 10, 100, 1, 0}), Bytes(8)})),
       {{"hsrp.state.name", "state"}},
       {"hsrp.virt_ip"},
       "HSRP  group 1  state  priority 100"},
  });
  EXPECT_EQ(bgp_notification_reason(6, 9), "Cease");
  EXPECT_EQ(bgp_notification_reason(7, 1), "Unknown error");
}

TEST(Dissect, ManagementAndAaa) {
  Bytes v9 = u8s({0x30, 0x0C, 0x02, 0x09, 0, 0, 0, 0, 0, 0, 0, 0, 1});
  Bytes v2 = u8s({0x30, 0x05, 0x02, 0x01, 0x02, 0xA0, 0x00});
  Bytes radius = cat({u8s({1, 7, 0, 44}), Bytes(16), u8s({1, 7, 'a', 'l', 'i', 'c', 'e', 2, 6, 's', 'e', 'c', 'r'}),
                      u8s({4, 6, 192, 0, 2, 50}), u8s({4, 8, 1, 2, 3, 4, 5, 6})});
  run({
      {"snmp 1 byte", udp_frame(1, 161, u8s({0x30})), {}, {"snmp.version"}},
      {"snmp not a sequence", udp_frame(1, 161, u8s({0x31, 0})), {}, {"snmp.version"}},
      {"version of 9 bytes", udp_frame(1, 161, v9), {}, {"snmp.version"}},
      {"v2c community",
       udp_frame(1, 161, corpus::snmp_v2c_get()),
       {{"snmp.community", "[REDACTED:snmp-community]"}, {"snmp.pdu_type", "0"}},
       {},
       "SNMPv2c GetRequest (authenticated)"},
      {"version 2", udp_frame(1, 161, v2), {{"snmp.version.name", "unknown"}}, {}, "SNMP GetRequest"},
      {"v3 reads the scoped pdu",
       udp_frame(1, 161, corpus::snmp_v3_get()),
       {{"snmp.pdu.name", "GetRequest"}},
       {"snmp.community"},
       "SNMPv3 GetRequest"},
      {"radius 19", udp_frame(1, 1812, Bytes(19)), {}, {"radius.code"}},
      {"radius request",
       udp_frame(1, 1812, radius),
       {{"radius.username", "alice"},
        {"radius.password", "[REDACTED:radius-password]"},
        {"radius.nas_ip_address", "192.0.2.50"}},
       {},
       "RADIUS Access-Request  user alice"},
      {"radius length 1",
       udp_frame(1, 1812, cat({Bytes(20), u8s({18, 1, 1, 7, 'a', 'l', 'i', 'c', 'e'})})),
       {},
       {"radius.username"}},
      {"syslog 34",
       udp_frame(1, 514, bytes_of("<34>su: failed")),
       {{"syslog.facility", "4"}, {"syslog.severity", "2"}, {"syslog.msg", "su: failed"}},
       {},
       "Syslog critical su: failed"},
      {"syslog letters", udp_frame(1, 514, bytes_of("<ab>x")), {{"syslog.msg", "x"}}, {"syslog.facility"}, "Syslog x"},
      {"syslog too big", udp_frame(1, 514, bytes_of("<65536>x")), {{"syslog.msg", "x"}}, {"syslog.severity"}},
      {"syslog plain", udp_frame(1, 514, bytes_of("hello")), {{"syslog.msg", "hello"}}, {}, "Syslog hello"},
      {"tacacs clear",
       tcp_frame(1, 49, cat({u8s({0xC0, 1, 1, 1}), u8s({0, 0, 0, 9}), u8s({0, 0, 0, 0x20})})),
       {{"tacplus.flags.unencrypted", "1"}, {"tacplus.length", "32"}},
       {},
       "TACACS+ Authentication  session 9  (body UNENCRYPTED on the wire)"},
  });
  auto radius_packet = dissect(udp_frame(1, 1812, radius));
  for (const auto& layer : radius_packet.layers)
    for (const auto& f : layer.fields) EXPECT_EQ(format_field_value(f.value).find("secr"), std::string::npos);
}

Bytes llc(const Bytes& dst, const Bytes& body) {
  return ethernet(dst, k_src, static_cast<std::uint16_t>(body.size()), body);
}
Bytes cdp(const Bytes& body) {
  return llc(mac("01:00:0c:cc:cc:cc"), cat({u8s({0xAA, 0xAA, 3, 0, 0, 0x0C, 0x20, 0}), body}));
}
Bytes stp(const Bytes& body) { return llc(mac("01:80:c2:00:00:00"), cat({u8s({0x42, 0x42, 3}), body})); }
Bytes lldp(const Bytes& body) { return ethernet(mac("01:80:c2:00:00:0e"), k_src, 0x88CC, body); }

TEST(Dissect, DiscoveryAndSpanningTree) {
  Bytes bpdu = cat({u8s({0, 0, 0, 0, 0x01, 0x80, 0, 0, 0x1a, 0x2b, 0x3c, 0x4d, 0x5e, 0, 0, 0, 4}), Bytes(8),
                    u8s({0x80, 1})});
  run({
      {"cdp 3", cdp(u8s({2, 180, 0})), {}, {"cdp.version"}},
      {"cdp 4", cdp(u8s({2, 180, 0, 0})), {{"cdp.ttl", "180"}}, {}, "CDP"},
      {"short capabilities",
       cdp(u8s({2, 180, 0, 0, 0, 4, 0, 7, 1, 2, 3, 0, 1, 0, 6, 's', '1'})),
       {{"cdp.deviceid", "s1"}},
       {"cdp.capabilities"}},
      {"length 3 ends",
       cdp(u8s({2, 180, 0, 0, 0, 1, 0, 6, 's', '1', 0, 3, 0, 3, 0, 1, 0, 6, 's', '2'})),
       {{"cdp.deviceid", "s1"}},
       {},
       "CDP  s1"},
      {"stp 00 01", stp(u8s({0, 1, 0, 0})), {}, {"stp.type"}},
      {"tcn", stp(u8s({0, 0, 0, 0x80})), {{"stp.flags.tcn", "1"}}, {}, "STP  Topology Change Notification"},
      {"bpdu 26", stp(Bytes(bpdu.begin(), bpdu.begin() + 26)), {{"stp.type", "0"}}, {"stp.root.hw"}, "stp  43 bytes"},
      {"bpdu 27",
       stp(bpdu),
       {{"stp.root.hw", "32768/00:1a:2b:3c:4d:5e"}, {"stp.port", "32769"}},
       {"stp.hello"},
       "STP  root 32768/00:1a:2b:3c:4d:5e  cost 4  TOPOLOGY CHANGE"},
      {"empty lldp",
       lldp({}),
       {},
       {"lldp.port.id"},
       "LLDP",
       "Ethernet II  66:77:88:99:AA:BB \u2192 01:80:C2:00:00:0E | LLDP"},
      {"lldp ids",
       lldp(u8s({2, 7,    4,    0,    0x1a, 0x2b, 0x3c, 0x4d, 0x5e, 4, 7,  3,
                 0, 0x1a, 0x2b, 0x3c, 0x4d, 0x5f, 0,    0,    10,   2, 'x'})),
       {{"lldp.chassis.id", "00:1a:2b:3c:4d:5e"}, {"lldp.port.id", "00:1a:2b:3c:4d:5f"}},
       {"lldp.tlv.system.name"},
       "LLDP  port 00:1a:2b:3c:4d:5f"},
      {"lldp port name", lldp(u8s({4, 3, 5, 'g', 'e'})), {{"lldp.port.id", "ge"}}, {}},
  });
  EXPECT_EQ(format_lldp_id(5, u8s({1, 10, 0, 0, 1}), false), "10.0.0.1");
  EXPECT_EQ(format_lldp_id(4, u8s({1, 10, 0, 0, 1}), true), "10.0.0.1");
}

// Every prefix of every corpus frame, and every byte set to 0x00 and 0xFF
// (lengths that lie), in both modes: nothing reads past the frame.
TEST(Dissect, DamagedFramesNeverCrash) {
  std::size_t problems = 0;
  for (const auto& f : corpus::frames()) {
    SCOPED_TRACE(f.name);
    for (std::size_t n = 0; n <= f.bytes.size(); ++n) {
      Bytes cut(f.bytes.begin(), f.bytes.begin() + static_cast<std::ptrdiff_t>(n));
      auto summary = dissect(cut, f.link_type, false);
      auto detail = dissect(cut, f.link_type, true);
      EXPECT_EQ(summary.protocols, detail.protocols);
      EXPECT_EQ(summary.problem, detail.problem);
      if (f.link_type == 1 && n < 14) {
        EXPECT_EQ(detail.layers.front().label, "truncated ethernet header");
      }
      bool ip_header_cut = f.link_type == 1 && f.bytes[12] == 0x08 && f.bytes[13] == 0x00 && n > 14 && n < 34;
      if (ip_header_cut) {
        EXPECT_TRUE(detail.problem) << n;
      }
      problems += detail.problem;
    }
    for (std::size_t i = 0; i < f.bytes.size(); ++i) {
      for (std::uint8_t v : {0x00, 0xFF, 0xC0}) {
        Bytes bad = f.bytes;
        bad[i] = v;
        (void)dissect(bad, f.link_type, false);
        (void)dissect(bad, f.link_type, true);
      }
    }
  }
  EXPECT_GT(problems, 0u);
}

// Every field a dissection shows is its registry entry: the same name, and
// a value of the entry's type.
TEST(Dissect, ShownFieldsAreTheirRegistryEntries) {
  std::size_t shown = 0;
  for (const auto& f : corpus::frames()) {
    SCOPED_TRACE(f.name);
    for (const auto& layer : dissect(f.bytes, f.link_type).layers) {
      for (const auto& field : layer.fields) {
        ++shown;
        ASSERT_NE(field.id, k_no_field) << field.name;
        const auto& spec = field_spec(field.id);
        EXPECT_EQ(spec.name, field.name);
        EXPECT_EQ(static_cast<std::size_t>(spec.type), field.value.index()) << field.name;
      }
    }
  }
  EXPECT_GT(shown, 100u);
}

// The facts for the capture summaries are the values of the detail's fields
// of the same names, and the summary values are those of the plain summary.
TEST(Dissect, FactsAreTheDetailFields) {
  auto field = [](const DissectedPacket& d, std::string_view name) -> std::optional<FieldValue> {
    const auto* f = find_field(d, name);
    return f ? std::optional<FieldValue>(f->value) : std::nullopt;
  };
  auto u = [](std::uint64_t v) { return std::optional<FieldValue>(v); };
  auto text = [](const std::string& v) { return std::optional<FieldValue>(v); };
  auto opt_u = [&](const auto& v) { return v ? u(*v) : std::nullopt; };
  auto opt_text = [&](const std::optional<std::string>& v) { return v ? text(*v) : std::nullopt; };
  std::set<std::string_view> seen;
  for (const auto& f : corpus::frames()) {
    SCOPED_TRACE(f.name);
    PacketRef ref;
    ref.bytes = f.bytes;
    ref.captured_length = ref.original_length = static_cast<std::uint32_t>(f.bytes.size());
    ref.link_type = f.link_type;
    ref.link_kind = link_kind_from_type(f.link_type);
    const auto full = dissect_frame(ref, true);
    const auto plain = dissect_frame(ref, false);
    ApplicationFacts facts;
    const auto s = dissect_frame_with_facts(ref, facts);
    EXPECT_TRUE(s.layers.empty());
    EXPECT_EQ(s.info, plain.info);
    EXPECT_EQ(s.protocols, plain.protocols);
    EXPECT_EQ(s.top_protocol, plain.top_protocol);
    EXPECT_EQ(s.src_ip, plain.src_ip);
    EXPECT_EQ(s.dst_port, plain.dst_port);
    EXPECT_EQ(s.payload_len, plain.payload_len);

    const bool unicast_dns = full.has(ProtocolId::dns) && field(full, "dns.id");
    ASSERT_EQ(facts.dns.has_value(), unicast_dns);
    if (facts.dns) {
      EXPECT_EQ(u(facts.dns->id), field(full, "dns.id"));
      EXPECT_EQ(std::optional<FieldValue>(facts.dns->response), field(full, "dns.flags.response"));
      EXPECT_EQ(u(facts.dns->rcode), field(full, "dns.rcode"));
      EXPECT_EQ(facts.dns->query_name.empty() ? std::nullopt : text(facts.dns->query_name), field(full, "dns.qry.name"));
      seen.insert("dns");
    }
    EXPECT_EQ(opt_u(facts.tls_handshake_type), field(full, "tls.handshake.type"));
    EXPECT_EQ(opt_text(facts.tls_server_name), field(full, "tls.handshake.extensions_server_name"));
    EXPECT_EQ(opt_text(facts.tls_version_name), field(full, "tls.record.version.name"));
    EXPECT_EQ(opt_u(facts.tls_alert_level), field(full, "tls.alert.level"));
    EXPECT_EQ(opt_text(facts.tls_alert_description), field(full, "tls.alert.description.name"));
    EXPECT_EQ(opt_text(facts.http_method), field(full, "http.request.method"));
    EXPECT_EQ(opt_text(facts.http_host), field(full, "http.host"));
    EXPECT_EQ(facts.http_credentials, field(full, "http.authorization") || field(full, "http.cookie"));
    EXPECT_EQ(opt_u(facts.http_response_code), field(full, "http.response.code"));
    EXPECT_EQ(opt_u(facts.dhcp_type), field(full, "dhcp.type"));
    ASSERT_EQ(facts.icmp.has_value(), field(full, "icmp.type").has_value());
    if (facts.icmp) {
      EXPECT_EQ(u(facts.icmp->type), field(full, "icmp.type"));
      EXPECT_EQ(u(facts.icmp->code), field(full, "icmp.code"));
      EXPECT_EQ(opt_u(facts.icmp->mtu), field(full, "icmp.mtu"));
    }
    ASSERT_EQ(facts.arp.has_value(), field(full, "arp.opcode").has_value());
    if (facts.arp) {
      EXPECT_EQ(u(facts.arp->opcode), field(full, "arp.opcode"));
      EXPECT_EQ(std::optional<FieldValue>(facts.arp->gratuitous), field(full, "arp.isgratuitous"));
      EXPECT_EQ(std::optional<FieldValue>(facts.arp->sender_ip), field(full, "arp.src.proto_ipv4"));
      EXPECT_EQ(std::optional<FieldValue>(facts.arp->sender_mac), field(full, "arp.src.hw_mac"));
    }
    if (facts.tls_server_name) seen.insert("sni");
    if (facts.tls_alert_level) seen.insert("tls alert");
    if (facts.http_credentials) seen.insert("http credentials");
    if (facts.http_host) seen.insert("http host");
    if (facts.http_response_code) seen.insert("http response");
    if (facts.dhcp_type) seen.insert("dhcp");
    if (facts.icmp && facts.icmp->mtu) seen.insert("icmp mtu");
    if (facts.arp) seen.insert("arp");
  }
  // The corpus holds every kind of fact.
  EXPECT_EQ(seen.size(), 9u);
}

}  // namespace
}  // namespace velmora::pcap
