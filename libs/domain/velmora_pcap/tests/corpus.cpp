/*
 * Provides sample frames for a range of link types and protocols, plus payload and frame builders
 * that other tests can call. Small helpers write the length-prefixed pieces of each protocol, and
 * eth(), eth4(), eth_udp() and eth_tcp() wrap them in lower layers. frames() assembles the named
 * list on its first call and hands out the same list afterwards. The contents use fixed values,
 * apart from a running TCP sequence number that depends on the order of eth_tcp() calls.
 */
#include "corpus.hpp"

namespace velmora::pcap::corpus {

using namespace velmora::pcap::testing;

namespace {

const Bytes k_a = mac("00:11:22:33:44:55");
const Bytes k_b = mac("66:77:88:99:aa:bb");

Bytes u8s(std::initializer_list<int> v) {
  Bytes out;
  for (int x : v) out.push_back(static_cast<std::uint8_t>(x));
  return out;
}

Bytes be16(std::uint16_t v) {
  Bytes b;
  put16(b, v);
  return b;
}

Bytes be32(std::uint32_t v) {
  Bytes b;
  put32(b, v);
  return b;
}

Bytes qname(const std::string& name) {
  Bytes out;
  std::size_t start = 0;
  while (start <= name.size() && !name.empty()) {
    auto dot = name.find('.', start);
    if (dot == std::string::npos) dot = name.size();
    out.push_back(static_cast<std::uint8_t>(dot - start));
    out.insert(out.end(), name.begin() + static_cast<std::ptrdiff_t>(start),
               name.begin() + static_cast<std::ptrdiff_t>(dot));
    start = dot + 1;
  }
  out.push_back(0);
  return out;
}

Bytes dns_response() {
  Bytes m = cat({be16(0xbeef), be16(0x8180), be16(1), be16(3), be16(0), be16(0), qname("www.example.com"), be16(1),
                 be16(1)});
  // CNAME www -> web.example.com (compressed to the question's "example.com" at offset 16)
  Bytes cname_rdata = cat({u8s({3, 'w', 'e', 'b'}), u8s({0xC0, 16})});
  // 0xC0 12 is a compression pointer to the question name, which starts right after the 12-byte
  // DNS header. The "www" label takes 4 bytes there, which puts "example.com" at 16. Changing the
  // header or the question name means working out both offsets again.
  m = cat({m, u8s({0xC0, 12}), be16(5), be16(1), be32(300), be16(static_cast<std::uint16_t>(cname_rdata.size())),
           cname_rdata});
  m = cat({m, u8s({0xC0, 12}), be16(1), be16(1), be32(60), be16(4), ipv4_addr("192.0.2.1")});
  m = cat({m, u8s({0xC0, 12}), be16(1), be16(1), be32(60), be16(4), ipv4_addr("192.0.2.2")});
  return m;
}

Bytes dhcp(std::uint8_t op, std::uint8_t type, const std::string& your) {
  Bytes d = u8s({op, 1, 6, 0});
  // The client hardware address field is 16 bytes, so the 6-byte MAC is followed by 10 zeros. The
  // 64 and 128 zero bytes are the empty server name and boot file fields, and the last four bytes
  // are the cookie that must come before the options.
  d = cat({d, be32(0x3903F326), be16(0), be16(0x8000), ipv4_addr("0.0.0.0"), ipv4_addr(your), ipv4_addr("192.0.2.254"),
           ipv4_addr("0.0.0.0"), k_b, Bytes(10), Bytes(64), Bytes(128), u8s({0x63, 0x82, 0x53, 0x63})});
  // Options are code, length, value: for example, 51 carries a lease time of 0x0E10 = 3600
  // seconds. The two zeros are pad options, which have no length byte, so a parser has to step
  // over them one at a time to reach the end marker 255.
  d = cat({d, u8s({53, 1, type}), u8s({12, 5, 'h', 'o', 's', 't', '1'}), u8s({50, 4, 192, 0, 2, 9}),
           u8s({51, 4, 0, 0, 0x0e, 0x10}), u8s({54, 4, 192, 0, 2, 254}), u8s({56, 2, 'h', 'i'}), u8s({0, 0}),
           u8s({255})});
  return d;
}

Bytes tls_record(std::uint8_t type, const Bytes& body, std::uint16_t version = 0x0303) {
  return cat({u8s({type}), be16(version), be16(static_cast<std::uint16_t>(body.size())), body});
}

Bytes handshake(std::uint8_t type, const Bytes& body) {
  // A handshake length has 24 bits. The zero after the type is its high byte, so bodies are
  // limited to 65535 bytes.
  return cat({u8s({type, 0}), be16(static_cast<std::uint16_t>(body.size())), body});
}

Bytes http(const std::string& s) { return bytes_of(s); }

Bytes bgp(std::uint8_t type, const Bytes& body) {
  // The length covers the 19-byte header too: 16 marker bytes, the length itself and the type.
  return cat({Bytes(16, 0xFF), be16(static_cast<std::uint16_t>(19 + body.size())), u8s({type}), body});
}

Bytes ospf_hello() {
  // The length of 44 is written by hand: a 24-byte header plus a 20-byte hello body that lists no
  // neighbours. Update it if the body changes.
  Bytes h = cat({u8s({2, 1}), be16(44), ipv4_addr("10.0.0.1"), ipv4_addr("0.0.0.0"), be16(0), be16(0), Bytes(8)});
  return cat({h, ipv4_addr("255.255.255.0"), be16(10), u8s({0x02, 1}), be32(40), ipv4_addr("10.0.0.1"),
              ipv4_addr("0.0.0.0")});
}

Bytes radius(std::uint8_t code, const Bytes& attrs) {
  return cat({u8s({code, 7}), be16(static_cast<std::uint16_t>(20 + attrs.size())), Bytes(16, 0x11), attrs});
}

// The length byte includes the type and length bytes, so a value may have at most 253 bytes.
// tlv16() likewise counts its 4-byte header, whereas lldp_tlv() counts the value alone.
Bytes attr(std::uint8_t type, const Bytes& v) { return cat({u8s({type, static_cast<int>(v.size() + 2)}), v}); }

Bytes tlv16(std::uint16_t type, const Bytes& v) {
  return cat({be16(type), be16(static_cast<std::uint16_t>(v.size() + 4)), v});
}

Bytes lldp_tlv(unsigned type, const Bytes& v) {
  // The type takes the upper 7 bits and the length the lower 9, so values must stay below 512
  // bytes. Type 5 with 8 bytes gives 0x0A08.
  return cat({be16(static_cast<std::uint16_t>(type << 9 | v.size())), v});
}

Bytes eth(std::uint16_t type, const Bytes& payload) { return ethernet(k_a, k_b, type, payload); }
Bytes eth4(std::uint8_t proto, const Bytes& payload, std::string_view dst = "192.0.2.2") {
  return eth(0x0800, ipv4("192.0.2.1", dst, proto, payload));
}
Bytes eth_udp(std::uint16_t sp, std::uint16_t dp, const Bytes& payload) { return eth4(17, udp(sp, dp, payload)); }
// Each segment gets sequence numbers of its own, so that no segment looks
// like a retransmission of another in the same conversation.
Bytes eth_tcp(std::uint16_t sp, std::uint16_t dp, const Bytes& payload) {
  // The counter lives across calls, so adding a frame in the middle of the list changes the
  // sequence numbers of the TCP frames after it. The step of 100000 is far larger than the longest
  // payload sent through here, 2896 bytes.
  static std::uint32_t seq = 0x11223344;
  seq += 100000;
  return eth4(6, tcp(sp, dp, seq, 0x55667788, 0x18, 512, payload));
}

Bytes llc_frame(const Bytes& dst, const Bytes& llc_payload) {
  // An 802.3 frame has the payload length where Ethernet II has a type. It must stay below 0x0600,
  // or the field would be read as a type.
  return ethernet(dst, k_b, static_cast<std::uint16_t>(llc_payload.size()), llc_payload);
}

}  // namespace

Bytes dns_query(std::uint16_t id, const std::string& name, std::uint16_t type) {
  return cat({be16(id), be16(0x0100), be16(1), be16(0), be16(0), be16(0), qname(name), be16(type), be16(1)});
}

Bytes ipv4_frame(std::string_view src, std::string_view dst, std::uint8_t proto, const Bytes& payload) {
  // The MAC addresses stay the same when src and dst are swapped, so both directions of a
  // conversation show the same pair.
  return ethernet(mac("02:00:00:00:00:02"), mac("02:00:00:00:00:01"), 0x0800, ipv4(src, dst, proto, payload));
}

// The caller chooses the sequence numbers, unlike in eth_tcp(), so tests can stage
// retransmissions, gaps and reordering.
Bytes tcp4_frame(std::string_view src, std::uint16_t sp, std::string_view dst, std::uint16_t dp, std::uint32_t seq,
                 std::uint32_t ack, std::uint8_t flags, const Bytes& payload, std::uint16_t window) {
  return ipv4_frame(src, dst, 6, tcp(sp, dp, seq, ack, flags, window, payload));
}

Bytes udp4_frame(std::string_view src, std::uint16_t sp, std::string_view dst, std::uint16_t dp, const Bytes& payload) {
  return ipv4_frame(src, dst, 17, udp(sp, dp, payload));
}

Bytes dns_reply(std::uint16_t id, const std::string& name, std::uint8_t rcode) {
  auto m = dns_query(id, name, 1);
  // Bytes 2 and 3 hold the DNS flags. 0x81 marks a response with recursion desired, and 0x80 adds
  // recursion available, so rcode 3 gives 0x8183. The rcode must fit in 4 bits to leave the other
  // flags alone. The answer count remains 0.
  m[2] = 0x81;
  m[3] = static_cast<std::uint8_t>(0x80 | rcode);
  return m;
}

Bytes tls_client_hello(const std::string& sni) {
  Bytes host = bytes_of(sni);
  Bytes sni_data = cat({be16(static_cast<std::uint16_t>(host.size() + 3)), u8s({0}),
                        be16(static_cast<std::uint16_t>(host.size())), host});
  // Another extension comes before the server name (type 0), so a parser has to skip by length to
  // find it.
  Bytes exts = cat({be16(0x000b), be16(2), u8s({1, 0}), be16(0), be16(static_cast<std::uint16_t>(sni_data.size())),
                    sni_data});
  Bytes body = cat({be16(0x0303), Bytes(32, 0x42), u8s({0}), be16(2), be16(0x1301), u8s({1, 0}),
                    be16(static_cast<std::uint16_t>(exts.size())), exts});
  // The record says 0x0301 while the hello inside says 0x0303, as TLS clients commonly do for
  // compatibility.
  return tls_record(22, handshake(1, body), 0x0301);
}

Bytes snmp_v2c_get() {
  Bytes pdu = u8s({0xA0, 0x0B, 0x02, 0x01, 0x01, 0x02, 0x01, 0x00, 0x02, 0x01, 0x00, 0x30, 0x00});
  // The lengths are fixed by hand: 0x18 = 24 is 3 bytes of version, 8 of community and 13 of PDU.
  // A community of another size needs both 0x18 and 0x06 changed.
  return cat({u8s({0x30, 0x18, 0x02, 0x01, 0x01, 0x04, 0x06}), bytes_of("public"), pdu});
}

Bytes snmp_v3_get() {
  // The flags byte 0x04 asks for reports but sets neither authentication nor encryption, so the
  // scoped PDU below is readable as it stands. The leading 0x00 in the maximum size keeps 0xFFE3
  // from being read as negative.
  Bytes global = u8s({0x30, 0x0E, 0x02, 0x01, 0x01, 0x02, 0x03, 0x00, 0xFF, 0xE3, 0x04, 0x01, 0x04, 0x02, 0x01, 0x03});
  Bytes usm = u8s({0x04, 0x10, 0x30, 0x0E, 0x04, 0x00, 0x02, 0x01, 0x00, 0x02, 0x01, 0x00, 0x04, 0x00, 0x04, 0x00, 0x04,
                   0x00});
  Bytes scoped = u8s({0x30, 0x11, 0x04, 0x00, 0x04, 0x00, 0xA0, 0x0B, 0x02, 0x01, 0x01, 0x02, 0x01, 0x00, 0x02, 0x01,
                      0x00, 0x30, 0x00});
  // 0x38 = 56 is the sum of the version (3), global data (16), security parameters (18) and scoped
  // PDU (19).
  return cat({u8s({0x30, 0x38, 0x02, 0x01, 0x03}), global, usm, scoped});
}

const std::vector<Frame>& frames() {
  // Initialised once, on the first call, so the returned reference and the frames in it stay valid
  // until the program's static objects are destroyed.
  static const std::vector<Frame> all = [] {
    std::vector<Frame> v;
    // Link type 1 is Ethernet; frames with another link layer pass their own number.
    auto add = [&](std::string name, Bytes b, std::uint16_t link = 1) {
      v.push_back({std::move(name), link, std::move(b)});
    };
    Bytes arp_body = cat({be16(1), be16(0x0800), u8s({6, 4}), be16(1), k_b, ipv4_addr("192.0.2.1"), Bytes(6),
                          ipv4_addr("192.0.2.7")});
    add("arp request", ethernet(mac("ff:ff:ff:ff:ff:ff"), k_b, 0x0806, arp_body));
    // Sender and target IP are the same address, which is what makes the reply gratuitous.
    Bytes garp = cat({be16(1), be16(0x0800), u8s({6, 4}), be16(2), k_b, ipv4_addr("192.0.2.1"), k_a,
                      ipv4_addr("192.0.2.1")});
    add("arp gratuitous reply", eth(0x0806, garp));
    Bytes echo = cat({u8s({8, 0, 0, 0}), be16(1), be16(1), bytes_of("ping")});
    // The control values hold the priority in the top 3 bits and the VLAN id in the low 12: 0x2064
    // is priority 1, VLAN 100, and 0x00C8 is priority 0, VLAN 200. The final 0 is the IPv4 TTL.
    add("two vlan tags, icmp echo", eth(0x8100, cat({vlan_tag(0x2064, 0x8100), vlan_tag(0x00C8, 0x0800),
                                                     ipv4("192.0.2.1", "192.0.2.2", 1, echo, 0)})));
    add("icmp fragmentation needed", eth4(1, cat({u8s({3, 4, 0, 0, 0, 0}), be16(1400), Bytes(28)})));
    add("ipv6 icmpv6 echo", eth(0x86DD, ipv6("2001:db8::1", "2001:db8::2", 58, u8s({128, 0, 0, 0, 0, 1, 0, 1}))));
    add("igmp", eth4(2, u8s({0x16, 0, 0, 0, 224, 0, 0, 251}), "224.0.0.251"));
    // 0x0010 is an offset of 16 units of 8 bytes, or 128 bytes, with "more fragments" clear. This
    // is a last fragment, so its payload does not start with a UDP header although the protocol is
    // 17.
    add("ipv4 fragment", eth(0x0800, ipv4("192.0.2.1", "192.0.2.2", 17, Bytes(16), 64, 7, 0x0010)));
    add("tcp syn ack", eth4(6, tcp(443, 51000, 1, 2, 0x12, 65535, {})));
    add("dns query", eth_udp(40000, 53, dns_query(0x1234, "www.example.com", 1)));
    add("dns response", eth_udp(53, 40000, dns_response()));
    Bytes q = dns_query(0x4321, "example.org", 28);
    // Over TCP a DNS message is preceded by its 2-byte length.
    add("dns over tcp", eth_tcp(40001, 53, cat({be16(static_cast<std::uint16_t>(q.size())), q})));
    add("mdns query", eth_udp(5353, 5353, dns_query(0, "printer.local", 12)));
    add("dhcp discover", eth_udp(68, 67, dhcp(1, 1, "0.0.0.0")));
    add("dhcp offer", eth_udp(67, 68, dhcp(2, 2, "192.0.2.9")));
    // 0xE3 packs leap indicator 3, version 4 and mode 3 (client). With the 44 zeros the message
    // has the basic NTP size of 48 bytes.
    add("ntp client", eth_udp(123, 123, cat({u8s({0xE3, 0, 6, 0xEC}), Bytes(44)})));
    add("tls client hello", eth_tcp(51000, 443, tls_client_hello("www.example.com")));
    Bytes sh = cat({be16(0x0303), Bytes(32, 0x24), u8s({0}), be16(0xC02F), u8s({0})});
    add("tls server hello", eth_tcp(443, 51000, tls_record(22, handshake(2, sh))));
    add("tls alert", eth_tcp(443, 51000, tls_record(21, u8s({2, 40}))));
    add("tls application data", eth_tcp(443, 51000, tls_record(23, Bytes(40, 0x5A))));
    // A host's own capture of a segment it leaves to the adapter to cut: the
    // IPv4 total length is 0.
    Bytes offloaded = eth_tcp(40002, 5001, Bytes(2896, 0x42));
    // Bytes 16 and 17 are the IPv4 total length: 14 bytes of Ethernet header, then offset 2.
    // eth_tcp() had put 2936 there.
    offloaded[16] = 0;
    offloaded[17] = 0;
    add("tcp segmentation offload, ipv4 total length 0", offloaded);
    add("http request", eth_tcp(51000, 80,
                                http("GET /index.html HTTP/1.1\r\nHost: www.example.com\r\nUser-Agent: curl/8\r\n"
                                     "Referer: http://a.example/\r\nAuthorization: Basic dXNlcjpwYXNz\r\n\r\n")));
    // Content-Length must match the body: "hello world!" has 12 bytes.
    add("http response",
        eth_tcp(80, 51000,
                http("HTTP/1.1 302 Found\r\nServer: nginx\r\nContent-Type: text/html\r\n"
                     "Content-Length: 12\r\nLocation: http://b.example/x\r\nSet-Cookie: id=1\r\n\r\nhello world!")));
    add("bgp open",
        eth_tcp(179, 40002, bgp(1, cat({u8s({4}), be16(65001), be16(180), ipv4_addr("10.0.0.1"), u8s({0})}))));
    add("bgp keepalive", eth_tcp(179, 40002, bgp(4, {})));
    // No withdrawn routes and no path attributes, the shortest valid update at 23 bytes.
    add("bgp update", eth_tcp(179, 40002, bgp(2, cat({be16(0), be16(0)}))));
    add("bgp notification", eth_tcp(179, 40002, bgp(3, u8s({6, 2}))));
    add("ospf hello", eth4(89, ospf_hello(), "224.0.0.5"));
    add("vrrp", eth4(112, cat({u8s({0x21, 10, 100, 1, 0, 1}), be16(0), ipv4_addr("192.0.2.100")}), "224.0.0.18"));
    // The authentication field is 8 bytes wide, so the five letters are followed by 3 zeros.
    add("hsrp",
        eth4(17,
             udp(1985, 1985,
                 cat({u8s({0, 0, 16, 3, 10, 120, 1, 0}), bytes_of("cisco"), Bytes(3), ipv4_addr("192.0.2.254")})),
             "224.0.0.2"));
    add("snmp v2c get", eth_udp(40003, 161, snmp_v2c_get()));
    add("snmp v3 get", eth_udp(40003, 161, snmp_v3_get()));
    add("radius access request", eth_udp(40004, 1812,
                                         radius(1, cat({attr(1, bytes_of("alice")), attr(2, Bytes(16, 0x33)),
                                                        attr(4, ipv4_addr("192.0.2.50"))}))));
    add("radius access accept", eth_udp(1812, 40004, radius(2, attr(18, bytes_of("Welcome")))));
    add("syslog", eth_udp(40005, 514, bytes_of("<34>su: 'su root' failed on /dev/pts/8")));
    add("tacacs", eth_tcp(40006, 49, cat({u8s({0xC0, 1, 1, 1}), be32(0x12345678), be32(4), u8s({1, 2, 3, 4})})));
    Bytes cdp = cat({u8s({2, 180}), be16(0), tlv16(1, bytes_of("sw1")), tlv16(3, bytes_of("GigabitEthernet1/0/1")),
                     tlv16(4, be32(0x28)), tlv16(5, bytes_of("IOS 15.2")), tlv16(6, bytes_of("WS-C2960")),
                     tlv16(0x0A, be16(10))});
    // The LLC/SNAP header names the protocol by a 3-byte organisation code and a 2-byte id, since
    // the Ethernet field holds a length here.
    add("cdp", llc_frame(mac("01:00:0c:cc:cc:cc"), cat({u8s({0xAA, 0xAA, 0x03, 0, 0, 0x0C, 0x20, 0x00}), cdp})));
    // Chassis, port and time to live must come first and in this order, and the empty type 0 entry
    // ends the list.
    Bytes lldp = cat({lldp_tlv(1, cat({u8s({7}), bytes_of("chassis-1")})),
                      lldp_tlv(2, cat({u8s({5}), bytes_of("ge-0/0/1")})), lldp_tlv(3, be16(120)),
                      lldp_tlv(4, bytes_of("uplink")), lldp_tlv(5, bytes_of("core-sw1")),
                      lldp_tlv(6, bytes_of("Junos")), lldp_tlv(0, {})});
    add("lldp", ethernet(mac("01:80:c2:00:00:0e"), k_b, 0x88CC, lldp));
    // The last four values are times in units of 1/256 second: message age 1, maximum age 20,
    // hello 2 and forward delay 15 seconds.
    Bytes bpdu = cat({u8s({0, 0, 0, 0, 0x01}), u8s({0x80, 0, 0, 0x1a, 0x2b, 0x3c, 0x4d, 0x5e}), be32(4),
                      u8s({0x80, 0, 0, 0x1a, 0x2b, 0x3c, 0x4d, 0x5f}), be16(0x8001), be16(256), be16(5120), be16(512),
                      be16(3840)});
    add("stp config", llc_frame(mac("01:80:c2:00:00:00"), cat({u8s({0x42, 0x42, 0x03}), bpdu})));
    // The BPDU itself is 4 bytes; the 39 zeros fill the payload up to the Ethernet minimum of 46.
    // llc_frame() counts them in the length field, so a parser sees them as trailing data.
    add("stp tcn", llc_frame(mac("01:80:c2:00:00:00"), cat({u8s({0x42, 0x42, 0x03, 0, 0, 0, 0x80}), Bytes(39)})));
    Bytes ntp_ip = ipv4("198.51.100.1", "198.51.100.2", 17, udp(123, 123, cat({u8s({0x24, 2, 6, 0xE9}), Bytes(44)})));
    // Link type 101 has no link header, so the bytes start with the IP version.
    add("raw ip ntp server", ntp_ip, 101);
    // Link type 0 begins with a 4-byte address family in the capturing host's byte order, here 24
    // in little-endian, one of the values used for IPv6.
    add("null ipv6 udp",
        cat({u8s({24, 0, 0, 0}), ipv6("2001:db8::1", "2001:db8::2", 17, udp(5000, 6000, bytes_of("hi")))}), 0);
    // The cooked header has 16 bytes and ends with the protocol. Its address field is 8 bytes
    // wide, so the MAC is followed by 2 zeros.
    add("linux cooked ipv4",
        cat({be16(0), be16(1), be16(6), k_b, Bytes(2), be16(0x0800),
             ipv4("192.0.2.1", "192.0.2.2", 17, udp(7, 8, bytes_of("x")))}),
        113);
    // Version 2 of the cooked header has 20 bytes, moves the protocol to the front and adds a
    // 4-byte interface index.
    add("linux cooked v2 ipv4",
        cat({be16(0x0800), be16(0), be32(2), be16(1), u8s({0, 6}), k_b, Bytes(2),
             ipv4("192.0.2.1", "192.0.2.2", 6, tcp(1, 2, 3, 4, 0x10, 5, {}))}),
        276);
    return v;
  }();
  return all;
}

}  // namespace velmora::pcap::corpus
