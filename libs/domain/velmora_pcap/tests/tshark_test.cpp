// Compares the dissectors with tshark field by field: the expected values
// come from running tshark over the corpus in this test.

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <nlohmann/json.hpp>
#include <set>

#include "corpus.hpp"
#include "velmora/pcap/dissect.hpp"
#include "velmora/testing/testing.hpp"

namespace velmora::pcap {
namespace {

using namespace velmora::pcap::testing;

// One row ties a field of ours to a tshark field. The protocol is part of the key because names
// repeat: dns.id appears for both dns and mdns, and our ip.ttl stands against ip.ttl in IPv4
// layers but ipv6.hlim in IPv6 layers.
struct Mapping {
  ProtocolId protocol;
  std::string_view ours;
  std::string_view tshark;
  // Lifts only the check that tshark shows the field at least as often as we do; a value tshark
  // does print is still compared. Our snmp.version needs it on both of its rows, since tshark may
  // put the version under either name.
  bool tshark_may_omit = false;  // tshark shows it only in some messages
};

// Our field name in a layer of `protocol`, and tshark's name for the same value.
constexpr Mapping k_mappings[] = {
    {ProtocolId::eth, "eth.src", "eth.src"},
    {ProtocolId::eth, "eth.dst", "eth.dst"},
    {ProtocolId::eth, "eth.type", "eth.type"},
    {ProtocolId::eth, "eth.dst.multicast", "eth.dst.ig"},
    {ProtocolId::vlan, "vlan.id", "vlan.id"},
    {ProtocolId::vlan, "vlan.pcp", "vlan.priority"},
    {ProtocolId::ipv4, "ip.src", "ip.src"},
    {ProtocolId::ipv4, "ip.dst", "ip.dst"},
    {ProtocolId::ipv4, "ip.ttl", "ip.ttl"},
    {ProtocolId::ipv4, "ip.proto", "ip.proto"},
    {ProtocolId::ipv4, "ip.len", "ip.len"},
    {ProtocolId::ipv4, "ip.id", "ip.id"},
    {ProtocolId::ipv4, "ip.flags.df", "ip.flags.df"},
    {ProtocolId::ipv4, "ip.flags.mf", "ip.flags.mf"},
    {ProtocolId::ipv6, "ipv6.src", "ipv6.src"},
    {ProtocolId::ipv6, "ipv6.dst", "ipv6.dst"},
    {ProtocolId::ipv6, "ip.ttl", "ipv6.hlim"},
    {ProtocolId::ipv6, "ipv6.plen", "ipv6.plen"},
    {ProtocolId::arp, "arp.opcode", "arp.opcode"},
    {ProtocolId::arp, "arp.src.proto_ipv4", "arp.src.proto_ipv4"},
    {ProtocolId::arp, "arp.dst.proto_ipv4", "arp.dst.proto_ipv4"},
    {ProtocolId::arp, "arp.src.hw_mac", "arp.src.hw_mac"},
    {ProtocolId::arp, "arp.dst.hw_mac", "arp.dst.hw_mac"},
    {ProtocolId::icmp, "icmp.type", "icmp.type"},
    {ProtocolId::icmp, "icmp.code", "icmp.code"},
    {ProtocolId::icmp, "icmp.mtu", "icmp.mtu"},
    {ProtocolId::icmpv6, "icmpv6.type", "icmpv6.type"},
    {ProtocolId::icmpv6, "icmpv6.code", "icmpv6.code"},
    {ProtocolId::udp, "udp.srcport", "udp.srcport"},
    {ProtocolId::udp, "udp.dstport", "udp.dstport"},
    {ProtocolId::udp, "udp.length", "udp.length"},
    {ProtocolId::tcp, "tcp.srcport", "tcp.srcport"},
    {ProtocolId::tcp, "tcp.dstport", "tcp.dstport"},
    {ProtocolId::tcp, "tcp.seq", "tcp.seq_raw"},
    {ProtocolId::tcp, "tcp.ack", "tcp.ack_raw"},
    {ProtocolId::tcp, "tcp.window", "tcp.window_size_value"},
    {ProtocolId::tcp, "tcp.len", "tcp.len"},
    {ProtocolId::tcp, "tcp.flags.fin", "tcp.flags.fin"},
    {ProtocolId::tcp, "tcp.flags.syn", "tcp.flags.syn"},
    {ProtocolId::tcp, "tcp.flags.reset", "tcp.flags.reset"},
    {ProtocolId::tcp, "tcp.flags.push", "tcp.flags.push"},
    {ProtocolId::tcp, "tcp.flags.ack", "tcp.flags.ack"},
    {ProtocolId::tcp, "tcp.flags.urg", "tcp.flags.urg"},
    {ProtocolId::dns, "dns.id", "dns.id"},
    {ProtocolId::dns, "dns.flags.response", "dns.flags.response"},
    {ProtocolId::dns, "dns.flags.opcode", "dns.flags.opcode"},
    {ProtocolId::dns, "dns.flags.truncated", "dns.flags.truncated"},
    {ProtocolId::dns, "dns.flags.authoritative", "dns.flags.authoritative", true},
    {ProtocolId::dns, "dns.flags.recdesired", "dns.flags.recdesired"},
    {ProtocolId::dns, "dns.rcode", "dns.flags.rcode", true},
    {ProtocolId::dns, "dns.count.queries", "dns.count.queries"},
    {ProtocolId::dns, "dns.count.answers", "dns.count.answers"},
    {ProtocolId::dns, "dns.count.auth_rr", "dns.count.auth_rr"},
    {ProtocolId::dns, "dns.count.add_rr", "dns.count.add_rr"},
    {ProtocolId::dns, "dns.qry.name", "dns.qry.name"},
    {ProtocolId::dns, "dns.qry.type", "dns.qry.type"},
    {ProtocolId::mdns, "dns.id", "dns.id"},
    {ProtocolId::mdns, "dns.qry.name", "dns.qry.name"},
    {ProtocolId::mdns, "dns.qry.type", "dns.qry.type"},
    {ProtocolId::mdns, "dns.flags.response", "dns.flags.response"},
    {ProtocolId::mdns, "dns.flags.opcode", "dns.flags.opcode"},
    {ProtocolId::mdns, "dns.flags.truncated", "dns.flags.truncated"},
    {ProtocolId::mdns, "dns.flags.recdesired", "dns.flags.recdesired"},
    {ProtocolId::mdns, "dns.count.queries", "dns.count.queries"},
    {ProtocolId::mdns, "dns.count.answers", "dns.count.answers"},
    {ProtocolId::mdns, "dns.count.auth_rr", "dns.count.auth_rr"},
    {ProtocolId::mdns, "dns.count.add_rr", "dns.count.add_rr"},
    {ProtocolId::dhcp, "dhcp.op", "dhcp.type"},
    {ProtocolId::dhcp, "dhcp.id", "dhcp.id"},
    {ProtocolId::dhcp, "dhcp.ip.client", "dhcp.ip.client"},
    {ProtocolId::dhcp, "dhcp.ip.your", "dhcp.ip.your"},
    {ProtocolId::dhcp, "dhcp.ip.server", "dhcp.ip.server"},
    {ProtocolId::dhcp, "dhcp.ip.relay", "dhcp.ip.relay"},
    {ProtocolId::dhcp, "dhcp.hw.mac_addr", "dhcp.hw.mac_addr"},
    {ProtocolId::dhcp, "dhcp.option.hostname", "dhcp.option.hostname"},
    {ProtocolId::dhcp, "dhcp.option.requested_ip", "dhcp.option.requested_ip_address"},
    {ProtocolId::dhcp, "dhcp.option.lease_time", "dhcp.option.ip_address_lease_time"},
    {ProtocolId::dhcp, "dhcp.type", "dhcp.option.dhcp"},
    {ProtocolId::dhcp, "dhcp.option.server_id", "dhcp.option.dhcp_server_id"},
    {ProtocolId::dhcp, "dhcp.option.message", "dhcp.option.message"},
    {ProtocolId::ntp, "ntp.flags.li", "ntp.flags.li"},
    {ProtocolId::ntp, "ntp.flags.vn", "ntp.flags.vn"},
    {ProtocolId::ntp, "ntp.flags.mode", "ntp.flags.mode"},
    {ProtocolId::ntp, "ntp.stratum", "ntp.stratum"},
    {ProtocolId::ntp, "ntp.ppoll", "ntp.ppoll"},
    {ProtocolId::tls, "tls.record.content_type", "tls.record.content_type"},
    {ProtocolId::tls, "tls.record.version", "tls.record.version"},
    {ProtocolId::tls, "tls.record.length", "tls.record.length"},
    {ProtocolId::tls, "tls.alert.level", "tls.alert_message.level"},
    {ProtocolId::tls, "tls.alert.description", "tls.alert_message.desc"},
    {ProtocolId::tls, "tls.handshake.type", "tls.handshake.type"},
    {ProtocolId::tls, "tls.handshake.extensions_server_name", "tls.handshake.extensions_server_name"},
    {ProtocolId::tls, "tls.handshake.ciphersuite", "tls.handshake.ciphersuite"},
    {ProtocolId::http, "http.request.method", "http.request.method"},
    {ProtocolId::http, "http.request.uri", "http.request.uri"},
    {ProtocolId::http, "http.request.version", "http.request.version"},
    {ProtocolId::http, "http.response.version", "http.response.version"},
    {ProtocolId::http, "http.response.code", "http.response.code"},
    {ProtocolId::http, "http.response.phrase", "http.response.phrase"},
    {ProtocolId::http, "http.host", "http.host"},
    {ProtocolId::http, "http.user_agent", "http.user_agent"},
    {ProtocolId::http, "http.referer", "http.referer"},
    {ProtocolId::http, "http.server", "http.server"},
    {ProtocolId::http, "http.content_type", "http.content_type"},
    {ProtocolId::http, "http.location", "http.location"},
    {ProtocolId::http, "http.content_length", "http.content_length"},
    {ProtocolId::bgp, "bgp.type", "bgp.type"},
    {ProtocolId::bgp, "bgp.len", "bgp.length"},
    {ProtocolId::bgp, "bgp.open.version", "bgp.open.version"},
    {ProtocolId::bgp, "bgp.open.myas", "bgp.open.myas"},
    {ProtocolId::bgp, "bgp.open.holdtime", "bgp.open.holdtime"},
    {ProtocolId::bgp, "bgp.open.identifier", "bgp.open.identifier"},
    {ProtocolId::bgp, "bgp.notify.major_error", "bgp.notify.major_error"},
    {ProtocolId::ospf, "ospf.version", "ospf.version"},
    {ProtocolId::ospf, "ospf.msg", "ospf.msg"},
    {ProtocolId::ospf, "ospf.packet_length", "ospf.packet_length"},
    {ProtocolId::ospf, "ospf.srcrouter", "ospf.srcrouter"},
    {ProtocolId::ospf, "ospf.area_id", "ospf.area_id"},
    {ProtocolId::ospf, "ospf.hello.network_mask", "ospf.hello.network_mask"},
    {ProtocolId::ospf, "ospf.hello.hello_interval", "ospf.hello.hello_interval"},
    {ProtocolId::ospf, "ospf.hello.router_priority", "ospf.hello.router_priority"},
    {ProtocolId::ospf, "ospf.hello.router_dead_interval", "ospf.hello.router_dead_interval"},
    {ProtocolId::vrrp, "vrrp.version", "vrrp.version"},
    {ProtocolId::vrrp, "vrrp.virt_rtr_id", "vrrp.virt_rtr_id"},
    {ProtocolId::vrrp, "vrrp.prio", "vrrp.prio"},
    {ProtocolId::vrrp, "vrrp.ip_count", "vrrp.addr_count"},
    {ProtocolId::hsrp, "hsrp.version", "hsrp.version"},
    {ProtocolId::hsrp, "hsrp.opcode", "hsrp.opcode"},
    {ProtocolId::hsrp, "hsrp.state", "hsrp.state"},
    {ProtocolId::hsrp, "hsrp.hellotime", "hsrp.hellotime"},
    {ProtocolId::hsrp, "hsrp.holdtime", "hsrp.holdtime"},
    {ProtocolId::hsrp, "hsrp.priority", "hsrp.priority"},
    {ProtocolId::hsrp, "hsrp.group", "hsrp.group"},
    {ProtocolId::hsrp, "hsrp.virt_ip", "hsrp.virt_ip"},
    {ProtocolId::snmp, "snmp.version", "snmp.version", true},
    {ProtocolId::snmp, "snmp.version", "snmp.msgVersion", true},
    {ProtocolId::snmp, "snmp.pdu_type", "snmp.data"},
    {ProtocolId::radius, "radius.code", "radius.code"},
    {ProtocolId::radius, "radius.id", "radius.id"},
    {ProtocolId::radius, "radius.length", "radius.length"},
    {ProtocolId::radius, "radius.username", "radius.User_Name"},
    {ProtocolId::radius, "radius.nas_ip_address", "radius.NAS_IP_Address"},
    {ProtocolId::radius, "radius.reply_message", "radius.Reply_Message"},
    {ProtocolId::syslog, "syslog.facility", "syslog.facility"},
    {ProtocolId::syslog, "syslog.severity", "syslog.level"},
    {ProtocolId::tacacs, "tacplus.minvers", "tacplus.minvers"},
    {ProtocolId::tacacs, "tacplus.type", "tacplus.type"},
    {ProtocolId::tacacs, "tacplus.seq_no", "tacplus.seqno"},
    {ProtocolId::tacacs, "tacplus.session_id", "tacplus.session_id"},
    {ProtocolId::tacacs, "tacplus.length", "tacplus.packet_len"},
    {ProtocolId::cdp, "cdp.version", "cdp.version"},
    {ProtocolId::cdp, "cdp.ttl", "cdp.ttl"},
    {ProtocolId::cdp, "cdp.deviceid", "cdp.deviceid"},
    {ProtocolId::cdp, "cdp.portid", "cdp.portid"},
    {ProtocolId::cdp, "cdp.capabilities", "cdp.capabilities"},
    {ProtocolId::cdp, "cdp.platform", "cdp.platform"},
    {ProtocolId::cdp, "cdp.native_vlan", "cdp.native_vlan"},
    {ProtocolId::lldp, "lldp.port.id", "lldp.port.id"},
    {ProtocolId::lldp, "lldp.time.to.live", "lldp.time_to_live"},
    {ProtocolId::lldp, "lldp.port.desc", "lldp.port.desc"},
    {ProtocolId::lldp, "lldp.tlv.system.name", "lldp.tlv.system.name"},
    {ProtocolId::lldp, "lldp.tlv.system.desc", "lldp.tlv.system.desc"},
    {ProtocolId::stp, "stp.protocol", "stp.protocol"},
    {ProtocolId::stp, "stp.version", "stp.version"},
    {ProtocolId::stp, "stp.type", "stp.type"},
    {ProtocolId::stp, "stp.flags.tc", "stp.flags.tc"},
    {ProtocolId::stp, "stp.flags.tca", "stp.flags.tcack"},
    {ProtocolId::stp, "stp.root.cost", "stp.root.cost"},
    {ProtocolId::stp, "stp.port", "stp.port"},
};

// One value printed by tshark. The index starts at 0 and counts through the whole frame, not
// through one layer, so it pairs with the same position in our own list of that field.
struct Row {
  std::string capture;  // corpus frame
  std::string field;    // tshark's name
  std::size_t index;    // occurrence within the frame
  std::string expected;
};

// tshark's text and ours may differ in form only (hex, case, boolean words).
bool same_value(const FieldValue& ours, const std::string& theirs) {
  // The case numbers are positions in the FieldValue variant, so reordering its alternatives means
  // renumbering them here.
  switch (ours.index()) {
    case 0: {
      // Base 0 lets the prefix choose the radix, so "0x0800" and "2048" both equal 2048, while a
      // leading plain 0 would mean octal. The used count rejects trailing text such as "12 ms".
      // stoull throws on text that is not a number or does not fit, and that counts as a mismatch.
      try {
        std::size_t used = 0;
        auto v = std::stoull(theirs, &used, 0);
        return used == theirs.size() && v == std::get<std::uint64_t>(ours);
      } catch (...) {
        return false;
      }
    }
    // Takes either spelling of a boolean, digit or capitalised word; anything else, "true"
    // included, is a mismatch.
    case 3: {
      bool v = std::get<bool>(ours);
      return theirs == (v ? "1" : "0") || theirs == (v ? "True" : "False");
    }
    // Only our text is lowered, so tshark's must already be lower case to match. The cast to
    // unsigned char is needed because tolower is undefined for negative char values.
    case 6: {
      std::string ours_text = format_field_value(ours), lower;
      for (char c : ours_text) lower += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      return lower == theirs;
    }
    // Every other kind must match character for character.
    default: return format_field_value(ours) == theirs;
  }
}

// Runs tshark over the corpus and flattens its output into rows, dissects the same frames with our
// code, then makes three passes: values agree where both sides have one, we show no more than
// tshark, and we show no less. The two counting passes are needed because the value pass skips
// whatever lacks a partner.
TEST(Tshark, CorpusAgreesFieldByField) {
  velmora::testing::TempDir dir;
  // A classic pcap file has a single link type in its header, so each link type needs its own file
  // and its own tshark run. The map keeps pointers, so the frames must stay in place between calls
  // to corpus::frames().
  std::map<std::uint16_t, std::vector<const corpus::Frame*>> by_link;
  for (const auto& f : corpus::frames()) by_link[f.link_type].push_back(&f);

  std::vector<Row> rows;
  // A set, so a tshark name shared by several mappings, such as dns.id, is requested once. The
  // last pass walks the same set again.
  std::set<std::string_view> wanted;
  for (const auto& m : k_mappings) wanted.insert(m.tshark);

  for (const auto& [link, frames] : by_link) {
    PcapWriter w(link);
    for (const auto* f : frames) w.add(f->bytes);
    auto path = dir / ("link" + std::to_string(link) + ".pcap");
    velmora::testing::write_file(path, std::string(w.bytes().begin(), w.bytes().end()));
    // -n turns off name resolution, so addresses and ports stay numeric. With -T json, each -e
    // adds one field to the output, and fields not asked for are left out.
    std::vector<std::string> argv = {"tshark", "-n", "-r", path.string(), "-T", "json"};
    for (auto name : wanted) {
      argv.push_back("-e");
      argv.push_back(std::string(name));
    }
    // The ASSERT checks below end the test at once, because output from a run that was cut off or
    // failed cannot be matched to frames.
    auto result = velmora::testing::run_program(argv, {}, std::chrono::seconds(120));
    ASSERT_TRUE(result.exited) << "tshark did not finish";
    ASSERT_EQ(result.exit_code, 0) << result.err;
    auto json = nlohmann::json::parse(result.out);
    // Packets are matched to frames by position alone: json[i] belongs to frames[i], in the order
    // they were written. A differing count would shift every later pair.
    ASSERT_EQ(json.size(), frames.size());
    for (std::size_t i = 0; i < frames.size(); ++i) {
      // With -e, layers is a flat object from field name to an array of strings, with no nesting
      // by protocol. A packet with none of the fields adds no rows, since a missing key gives a
      // null value that iterates as empty.
      const auto& layers = json[i]["_source"]["layers"];
      for (auto it = layers.begin(); it != layers.end(); ++it) {
        // The array position becomes Row::index, so two ip.src values in one frame give rows 0 and
        // 1.
        for (std::size_t k = 0; k < it.value().size(); ++k)
          rows.push_back({frames[i]->name, it.key(), k, it.value()[k].get<std::string>()});
      }
    }
  }
  // With no rows, the loop comparing values would have nothing to disagree with.
  ASSERT_FALSE(rows.empty());

  // Every row for which we show the field must agree.
  std::map<std::string, const corpus::Frame*> frame_by_name;
  for (const auto& f : corpus::frames()) frame_by_name[f.name] = &f;
  // The frame name joins tshark's rows to our packets, so names must be unique across the corpus.
  // A second frame of the same name would replace the first here while the rows of both remained.
  std::map<std::string, DissectedPacket> dissected;
  for (const auto& f : corpus::frames()) {
    PacketRef ref;
    ref.bytes = f.bytes;
    // Equal lengths present the frame as captured whole, which matches the file given to tshark.
    ref.captured_length = ref.original_length = static_cast<std::uint32_t>(f.bytes.size());
    ref.link_type = f.link_type;
    ref.link_kind = link_kind_from_type(f.link_type);
    dissected[f.name] = dissect_frame(ref, true);
  }
  // Holds our names rather than mappings, so mappings that share a name, such as the two for
  // ip.ttl, share one entry.
  std::set<std::string_view> compared;
  std::size_t checked = 0;
  for (const auto& row : rows) {
    const auto& packet = dissected[row.capture];
    for (const auto& m : k_mappings) {
      if (m.tshark != row.field) continue;
      // Gathers our values in layer order, then field order. In a frame with one IPv4 header
      // inside another, ip.src gives the outer address at 0 and the inner at 1, to be paired with
      // tshark's occurrences 0 and 1.
      std::vector<const PacketField*> ours;
      for (const auto& layer : packet.layers) {
        if (layer.protocol != m.protocol) continue;
        for (const auto& f : layer.fields)
          if (f.name == m.ours) ours.push_back(&f);
      }
      // No value of ours at this position. This is normal when the mapping is for another
      // protocol: a dns.id row from an mDNS frame finds nothing through the dns mapping and is
      // compared through the mdns one. A value we really lack is caught by the last pass.
      if (row.index >= ours.size()) continue;
      ++checked;
      compared.insert(m.ours);
      EXPECT_TRUE(same_value(ours[row.index]->value, row.expected))
          << row.capture << ": " << m.ours << " is " << format_field_value(ours[row.index]->value) << ", tshark's "
          << row.field << "[" << row.index << "] is " << row.expected;
    }
  }
  // Every mapped field was compared at least once, and every value we show
  // has a tshark row to compare with.
  for (const auto& m : k_mappings) EXPECT_TRUE(compared.count(m.ours)) << "never compared: " << m.ours;
  // The value pass starts from tshark's rows, so a value that only we show would go unnoticed
  // there. Comparing counts finds it: two of ours against one of tshark's fails.
  for (const auto& [name, packet] : dissected) {
    for (const auto& m : k_mappings) {
      if (m.tshark_may_omit) continue;
      std::size_t ours = 0;
      for (const auto& layer : packet.layers)
        if (layer.protocol == m.protocol)
          for (const auto& f : layer.fields) ours += f.name == m.ours;
      // This counts the name over the whole frame, while ours covers one protocol's layers. The
      // check is therefore an upper bound on our count and not an equality.
      std::size_t theirs = 0;
      for (const auto& row : rows) theirs += row.capture == name && row.field == m.tshark;
      EXPECT_LE(ours, theirs) << name << ": tshark does not show " << m.tshark;
    }
  }
  // And every value tshark shows for a mapped field, we show too, except
  // where our layers are meant to show less.
  const auto meant_to_leave_out = [](const DissectedPacket& packet, std::string_view tshark_name) -> const char* {
    // Returns the reason a field is exempt, or null if it must be shown in full. The caller tests
    // only for null; the text is there to explain the exemption to readers.
    const auto has = [&](ProtocolId p) {
      return std::any_of(packet.layers.begin(), packet.layers.end(),
                         [p](const PacketLayer& l) { return l.protocol == p; });
    };
    // Only these two fields are exempt in such frames; eth.src and eth.dst are still counted.
    if ((tshark_name == "eth.type" || tshark_name == "eth.dst.ig") &&
        (has(ProtocolId::lldp) || has(ProtocolId::cdp) || has(ProtocolId::stp))) {
      return "the short Ethernet layer in front of LLDP, CDP and STP carries the two addresses only";
    }
    // Handshake type 1 is a ClientHello. The explicit uint64_t matters because variants compare
    // equal only when they hold the same alternative. One ClientHello exempts the cipher suites of
    // the whole packet, whatever other handshake messages it carries.
    if (tshark_name == "tls.handshake.ciphersuite") {
      for (const auto& layer : packet.layers)
        for (const auto& f : layer.fields)
          if (f.name == "tls.handshake.type" && f.value == FieldValue(std::uint64_t{1}))
            return "a ClientHello's offered cipher suites are not shown, only a ServerHello's choice";
    }
    return nullptr;
  };
  // The reverse count, taken per tshark name rather than per mapping.
  for (const auto& [name, packet] : dissected) {
    for (const auto tshark_name : wanted) {
      if (meant_to_leave_out(packet, tshark_name) != nullptr) continue;
      std::size_t theirs = 0;
      for (const auto& row : rows) theirs += row.capture == name && row.field == tshark_name;
      std::size_t ours = 0;
      // Sums over every mapping with this tshark name, because tshark's count does not separate
      // protocols. For dns.id, the values from dns and mdns layers are added together before the
      // comparison.
      for (const auto& m : k_mappings) {
        if (m.tshark != tshark_name) continue;
        for (const auto& layer : packet.layers)
          if (layer.protocol == m.protocol)
            for (const auto& f : layer.fields) ours += f.name == m.ours;
      }
      EXPECT_GE(ours, theirs) << name << ": tshark shows " << tshark_name << " " << theirs << " times, we " << ours;
    }
  }
  // A floor on the number of comparisons made, so the test cannot pass after the corpus or the
  // matching has shrunk to a handful of values.
  EXPECT_GT(checked, 300u);
}

}  // namespace
}  // namespace velmora::pcap
