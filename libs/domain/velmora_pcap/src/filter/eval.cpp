#include "velmora/pcap/filter/eval.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "text.hpp"

namespace velmora::pcap::filter {
namespace {

constexpr FilterFieldInfo k_catalogue[] = {
    {"frame.number", "Packet number in the capture", false, false},
    {"frame.len", "Bytes on the wire", false, false},
    {"frame.cap_len", "Bytes actually captured", false, false},
    {"frame.time_epoch", "Capture time, microseconds since the epoch", false, false},
    {"frame.time_relative", "Microseconds since the first packet", false, false},
    {"frame.time_delta", "Microseconds since the previous packet", false, false},
    {"frame.snapped", "The capture snaplen truncated this packet", false, true},
    {"frame.malformed", "A layer could not be dissected", false, true},
    {"eth.src", "Source MAC address", true, false},
    {"eth.dst", "Destination MAC address", true, false},
    {"eth.addr", "Either MAC address", true, false},
    {"eth.type", "EtherType", true, false},
    {"vlan.id", "802.1Q VLAN identifier", false, false},
    {"ip.src", "Source address (IPv4 or IPv6)", false, false},
    {"ip.dst", "Destination address (IPv4 or IPv6)", false, false},
    {"ip.addr", "Either address", false, false},
    {"ip.ttl", "Time to live / hop limit", false, false},
    {"ip.proto", "IP protocol number", false, false},
    {"tcp.srcport", "TCP source port", false, false},
    {"tcp.dstport", "TCP destination port", false, false},
    {"tcp.port", "Either TCP port", false, false},
    {"tcp.len", "TCP payload length", false, false},
    {"tcp.window", "Advertised receive window", false, false},
    {"tcp.flags.syn", "SYN flag", false, true},
    {"tcp.flags.ack", "ACK flag", false, true},
    {"tcp.flags.fin", "FIN flag", false, true},
    {"tcp.flags.reset", "RST flag", false, true},
    {"tcp.flags.push", "PSH flag", false, true},
    {"tcp.flags.urg", "URG flag", false, true},
    {"tcp.flags.ece", "ECE flag", false, true},
    {"tcp.flags.cwr", "CWR flag", false, true},
    {"tcp.analysis.retransmission", "Velmora judged this a retransmission", false, true},
    {"tcp.analysis.duplicate_ack", "A duplicate acknowledgement", false, true},
    {"tcp.analysis.out_of_order", "Arrived out of sequence", false, true},
    {"tcp.analysis.zero_window", "Advertised a zero receive window", false, true},
    {"udp.srcport", "UDP source port", false, false},
    {"udp.dstport", "UDP destination port", false, false},
    {"udp.port", "Either UDP port", false, false},
    {"dns.id", "DNS transaction identifier", true, false},
    {"dns.qry.name", "Queried name", true, false},
    {"dns.qry.type", "Query type number", true, false},
    {"dns.rcode", "Response code (0 = no error)", true, false},
    {"dns.flags.response", "Is a response rather than a query", true, true},
    {"dns.count.answers", "Answer record count", true, false},
    {"tls.record.content_type", "TLS record content type", true, false},
    {"tls.handshake.type", "TLS handshake message type", true, false},
    {"tls.handshake.extensions_server_name", "SNI host name", true, false},
    {"tls.alert.level", "TLS alert level (2 = fatal)", true, false},
    {"tls.alert.description", "TLS alert code", true, false},
    {"http.request.method", "HTTP method", true, false},
    {"http.request.uri", "Request URI", true, false},
    {"http.host", "HTTP Host header", true, false},
    {"http.user_agent", "HTTP User-Agent", true, false},
    {"http.response.code", "HTTP status code", true, false},
    {"icmp.type", "ICMP type", true, false},
    {"icmp.code", "ICMP code", true, false},
    {"icmp.mtu", "Next-hop MTU from a fragmentation-needed message", true, false},
    {"arp.opcode", "ARP operation (1 request, 2 reply)", true, false},
    {"arp.src.proto_ipv4", "ARP sender IPv4 address", true, false},
    {"arp.isgratuitous", "Sender and target addresses are the same", true, true},
    {"dhcp.type", "DHCP message type", true, false},
    {"bgp.type", "BGP message type (3 = NOTIFICATION)", true, false},
    {"bgp.notify.major_error", "BGP notification error code", true, false},
    {"bgp.notify.reason", "Why the BGP session was torn down", true, false},
    {"ospf.msg", "OSPF packet type (1 = Hello)", true, false},
    {"ospf.area_id", "OSPF area", true, false},
    {"ospf.srcrouter", "OSPF source router id", true, false},
    {"vrrp.virt_rtr_id", "VRRP group", true, false},
    {"vrrp.prio", "VRRP priority (0 = resigning, 255 = address owner)", true, false},
    {"hsrp.state", "HSRP state (16 = Active, 8 = Standby)", true, false},
    {"hsrp.group", "HSRP group", true, false},
    {"hsrp.priority", "HSRP priority", true, false},
    {"lldp.tlv.system.name", "LLDP neighbour system name", true, false},
    {"lldp.port.id", "LLDP neighbour port id", true, false},
    {"cdp.deviceid", "CDP neighbour device id", true, false},
    {"cdp.portid", "CDP neighbour port id", true, false},
    {"stp.flags.tc", "STP topology change", true, true},
    {"stp.root.hw", "STP root bridge id", true, false},
    {"stp.root.cost", "STP root path cost", true, false},
    {"ntp.stratum", "NTP stratum (16 = unsynchronized)", true, false},
    {"ntp.flags.mode", "NTP mode (3 = client, 4 = server)", true, false},
    {"snmp.version", "SNMP version (0 = v1, 1 = v2c, 3 = v3)", true, false},
    {"snmp.pdu_type", "SNMP PDU type", true, false},
    {"radius.code", "RADIUS code (3 = Access-Reject)", true, false},
    {"radius.username", "RADIUS user name", true, false},
    {"tacplus.type", "TACACS+ type (1 = Authentication)", true, false},
    {"tacplus.flags.unencrypted", "TACACS+ body sent unencrypted", true, true},
    {"syslog.severity", "Syslog severity (0 = emergency, 3 = error)", true, false},
    {"syslog.msg", "Syslog message text", true, false},
    {"dhcp.option.hostname", "Client-supplied host name", true, false},
};

const FilterFieldInfo* find_entry(std::string_view name) {
  for (const auto& e : k_catalogue)
    if (e.name == name) return &e;
  return nullptr;
}

std::string_view last_segment(std::string_view s) {
  auto dot = s.rfind('.');
  return dot == std::string_view::npos ? s : s.substr(dot + 1);
}

std::u32string code_points(std::string_view s) {
  std::u32string out;
  for (std::size_t i = 0, len = 1; i < s.size(); i += len) out.push_back(detail::decode_utf8(s, i, len));
  return out;
}

std::size_t edit_distance(const std::u32string& a, const std::u32string& b) {
  std::vector<std::size_t> row(b.size() + 1);
  for (std::size_t j = 0; j <= b.size(); ++j) row[j] = j;
  for (std::size_t i = 1; i <= a.size(); ++i) {
    std::size_t diag = row[0];
    row[0] = i;
    for (std::size_t j = 1; j <= b.size(); ++j) {
      std::size_t up = row[j];
      row[j] = std::min({row[j] + 1, row[j - 1] + 1, diag + (a[i - 1] == b[j - 1] ? 0 : 1)});
      diag = up;
    }
  }
  return row[b.size()];
}

std::optional<std::string_view> suggest(std::string_view name) {
  auto low = detail::ascii_lower(name);
  for (const auto& e : k_catalogue)
    if (e.name.starts_with(low) || std::string_view(low).starts_with(e.name)) return e.name;
  auto seg = last_segment(low);
  for (const auto& e : k_catalogue)
    if (last_segment(e.name) == seg) return e.name;
  // Names far longer than any entry cannot come within distance 2.
  if (low.size() > 64) return std::nullopt;
  auto target = code_points(low);
  const FilterFieldInfo* best = nullptr;
  std::size_t best_distance = 3;
  for (const auto& e : k_catalogue) {
    auto d = edit_distance(target, code_points(e.name));
    if (d > 2) continue;
    if (!best || d < best_distance || (d == best_distance && e.name.size() < best->name.size())) {
      best = &e;
      best_distance = d;
    }
  }
  if (best) return best->name;
  return std::nullopt;
}

FilterValue from_field(const FieldValue& v) {
  switch (v.index()) {
    case 0: return FilterValue::of_number(std::get<0>(v));
    case 1: return FilterValue::of_number(std::get<1>(v));
    case 2: return FilterValue::of_number(scaled_millionths(std::get<2>(v)));
    case 3: return FilterValue::of_number(std::get<3>(v) ? 1 : 0);
    case 4: return FilterValue::of_text(std::get<4>(v));
    case 5: return FilterValue::of_address(std::get<5>(v));
    default: return FilterValue::of_mac(std::get<6>(v));
  }
}

const PacketField* innermost(const DissectedPacket& p, std::string_view name) {
  for (auto layer = p.layers.rbegin(); layer != p.layers.rend(); ++layer)
    for (const auto& f : layer->fields)
      if (f.name == name) return &f;
  return nullptr;
}

FieldValues one(FilterValue v) { return {{std::move(v)}, false}; }
FieldValues num(Int128 n) { return one(FilterValue::of_number(n)); }

bool network_member(const IpAddress& a, const FilterValue& net) {
  if (a.v6 != net.address.v6) return false;
  unsigned bits = net.prefix;
  if (bits > (a.v6 ? 128u : 32u)) return false;
  for (unsigned i = 0; i < bits; ++i) {
    unsigned mask = 0x80u >> (i % 8);
    if ((a.bytes[i / 8] & mask) != (net.address.bytes[i / 8] & mask)) return false;
  }
  return true;
}

int order_bytes(const auto& a, const auto& b) {
  auto r = std::lexicographical_compare_three_way(a.begin(), a.end(), b.begin(), b.end());
  return r < 0 ? -1 : r > 0 ? 1 : 0;
}

int order(const FilterValue& l, const FilterValue& r) {
  using K = FilterValue::Kind;
  if (l.kind == K::Number && r.kind == K::Number) return l.number < r.number ? -1 : l.number > r.number ? 1 : 0;
  if (l.kind == K::Address && r.kind == K::Address) {
    if (l.address.v6 != r.address.v6) return l.address.v6 ? 1 : -1;
    return order_bytes(l.address.bytes, r.address.bytes);
  }
  if (l.kind == K::Mac && r.kind == K::Mac) return order_bytes(l.mac.bytes, r.mac.bytes);
  return order_bytes(detail::ascii_lower(filter_value_text(l)), detail::ascii_lower(filter_value_text(r)));
}

bool apply(CompareOp op, int ord) {
  switch (op) {
    case CompareOp::eq: return ord == 0;
    case CompareOp::ne: return ord != 0;
    case CompareOp::gt: return ord > 0;
    case CompareOp::ge: return ord >= 0;
    case CompareOp::lt: return ord < 0;
    case CompareOp::le: return ord <= 0;
    default: return false;
  }
}

bool compare_one(const FilterValue& l, CompareOp op, const FilterValue& r) {
  if (op == CompareOp::contains)
    return detail::ascii_lower(filter_value_text(l)).find(detail::ascii_lower(filter_value_text(r))) !=
           std::string::npos;
  if (r.kind == FilterValue::Kind::Network) {
    if (l.kind != FilterValue::Kind::Address) return false;
    bool member = network_member(l.address, r);
    return op == CompareOp::eq ? member : op == CompareOp::ne ? !member : false;
  }
  return apply(op, order(l, r));
}

}  // namespace

std::span<const FilterFieldInfo> filter_catalogue() { return k_catalogue; }

std::optional<FilterError> check_filter_field(std::string_view name, std::size_t position, bool& needs_dissection) {
  if (const auto* e = find_entry(name)) {
    needs_dissection = needs_dissection || e->needs_dissection;
    return std::nullopt;
  }
  std::string message = "unknown field `" + std::string(name) + "`";
  if (auto s = suggest(name)) message += " — did you mean `" + std::string(*s) + "`?";
  return FilterError{std::move(message), position};
}

std::optional<FilterError> resolve_filter_names(const FilterExpr& expr, bool& needs_dissection) {
  using K = FilterExpr::Kind;
  switch (expr.kind) {
    case K::Protocol: {
      auto p = expr.protocol;
      if (p != ProtocolId::sctp && p != ProtocolId::gre && p != ProtocolId::esp && p != ProtocolId::dhcpv6)
        return std::nullopt;
      return FilterError{"Velmora names `" + std::string(protocol_name(p)) +
                             "` but does not dissect it yet, so this filter could only ever match nothing. "
                             "Dissected protocols: eth, vlan, arp, ipv4, ipv6, icmp, icmpv6, igmp, tcp, udp, dns, "
                             "mdns, dhcp, tls, http, bgp, ospf, vrrp, hsrp, lldp, cdp, stp, ntp, snmp, radius, "
                             "tacacs, syslog",
                         0};
    }
    case K::FieldExists: return check_filter_field(expr.field, 0, needs_dissection);
    case K::Compare: return check_filter_field(expr.field, expr.position, needs_dissection);
    case K::Not: return resolve_filter_names(*expr.left, needs_dissection);
    case K::And:
    case K::Or:
      if (auto e = resolve_filter_names(*expr.left, needs_dissection)) return e;
      return resolve_filter_names(*expr.right, needs_dissection);
  }
  return std::nullopt;
}

FilterResult<DisplayFilter> compile_filter(std::string_view text) {
  auto parsed = parse_filter(text);
  if (std::holds_alternative<FilterError>(parsed)) return std::get<FilterError>(parsed);
  DisplayFilter f;
  f.expr = std::move(std::get<0>(parsed));
  f.source = std::string(text);
  if (auto e = resolve_filter_names(*f.expr, f.needs_dissection)) return *e;
  return f;
}

FilterRow filter_row_from(const PacketRef& packet, const DissectedPacket& d) {
  FilterRow r;
  r.timestamp = static_cast<std::int64_t>(packet.timestamp);
  r.protocols = d.protocols;
  r.captured_length = packet.captured_length;
  r.original_length = packet.original_length;
  r.src = d.src_ip;
  r.dst = d.dst_ip;
  r.tcp_len = d.has(ProtocolId::tcp) ? d.payload_len : 0;
  r.src_port = d.src_port.value_or(0);
  r.dst_port = d.dst_port.value_or(0);
  r.vlan_id = d.vlan_id.value_or(0);
  r.tcp_window = d.has(ProtocolId::tcp) ? d.tcp_window : 0;
  r.tcp_flags = d.tcp_flags;
  r.ip_proto = d.ip_protocol_number;
  r.ttl = d.ttl.value_or(0);
  r.malformed = d.problem;
  return r;
}

FieldValues filter_field_values(std::string_view name, const FilterContext& ctx) {
  const auto& r = ctx.row;
  auto has = [&](ProtocolId p) { return (r.protocols >> static_cast<unsigned>(p)) & 1u; };
  if (name == "frame.number") return num(static_cast<Int128>(ctx.position) + 1);
  if (name == "frame.len") return num(r.original_length);
  if (name == "frame.cap_len") return num(r.captured_length);
  if (name == "frame.snapped") return num(r.captured_length < r.original_length ? 1 : 0);
  if (name == "frame.malformed") return num(r.malformed ? 1 : 0);
  if (name == "frame.time_epoch") return num(r.timestamp);
  if (name == "frame.time_relative") return num(static_cast<Int128>(r.timestamp) - ctx.earliest_timestamp);
  if (name == "frame.time_delta")
    return num(ctx.previous_timestamp ? static_cast<Int128>(r.timestamp) - *ctx.previous_timestamp : 0);
  if (name == "ip.src") return r.src ? one(FilterValue::of_address(*r.src)) : FieldValues{};
  if (name == "ip.dst") return r.dst ? one(FilterValue::of_address(*r.dst)) : FieldValues{};
  if (name == "ip.addr") {
    FieldValues v{{}, true};
    if (r.src) v.values.push_back(FilterValue::of_address(*r.src));
    if (r.dst) v.values.push_back(FilterValue::of_address(*r.dst));
    return v;
  }
  if (name == "ip.ttl") return r.ttl ? num(r.ttl) : FieldValues{};
  if (name == "ip.proto") return r.ip_proto ? num(r.ip_proto) : FieldValues{};
  if (name == "vlan.id") return has(ProtocolId::vlan) ? num(r.vlan_id) : FieldValues{};
  if (name.starts_with("tcp.") && find_entry(name) && !find_entry(name)->needs_dissection) {
    if (!has(ProtocolId::tcp)) return {};
    if (name == "tcp.srcport") return num(r.src_port);
    if (name == "tcp.dstport") return num(r.dst_port);
    if (name == "tcp.port") return {{FilterValue::of_number(r.src_port), FilterValue::of_number(r.dst_port)}, true};
    if (name == "tcp.len") return num(r.tcp_len);
    if (name == "tcp.window") {
      if (ctx.dissection)
        if (const auto* f = innermost(*ctx.dissection, "tcp.window"); f && f->value.index() == 0)
          return num(std::get<0>(f->value));
      return num(r.tcp_window);
    }
    constexpr std::pair<std::string_view, std::uint8_t> flags[] = {
        {"tcp.flags.fin", 1},  {"tcp.flags.syn", 2},  {"tcp.flags.reset", 4}, {"tcp.flags.push", 8},
        {"tcp.flags.ack", 16}, {"tcp.flags.urg", 32}, {"tcp.flags.ece", 64},  {"tcp.flags.cwr", 128}};
    for (const auto& [n, bit] : flags)
      if (name == n) return num((r.tcp_flags & bit) ? 1 : 0);
    constexpr std::pair<std::string_view, std::uint8_t> analysis[] = {
        {"tcp.analysis.retransmission", k_analysis_retransmission},
        {"tcp.analysis.duplicate_ack", k_analysis_duplicate_ack},
        {"tcp.analysis.out_of_order", k_analysis_out_of_order},
        {"tcp.analysis.zero_window", k_analysis_zero_window}};
    for (const auto& [n, bit] : analysis)
      if (name == n) return num((r.analysis & bit) ? 1 : 0);
  }
  if (name == "udp.srcport" || name == "udp.dstport" || name == "udp.port") {
    if (!has(ProtocolId::udp)) return {};
    if (name == "udp.srcport") return num(r.src_port);
    if (name == "udp.dstport") return num(r.dst_port);
    return {{FilterValue::of_number(r.src_port), FilterValue::of_number(r.dst_port)}, true};
  }
  if (!ctx.dissection) return {};
  if (name == "eth.addr") {
    FieldValues v{{}, true};
    for (auto part : {"eth.src", "eth.dst"})
      if (const auto* f = innermost(*ctx.dissection, part); f && f->value.index() == 6)
        v.values.push_back(FilterValue::of_mac(std::get<6>(f->value)));
    return v;
  }
  if (const auto* f = innermost(*ctx.dissection, name)) return one(from_field(f->value));
  return {};
}

std::string filter_value_text(const FilterValue& v) {
  switch (v.kind) {
    case FilterValue::Kind::Number: return int128_text(v.number);
    case FilterValue::Kind::Text: return v.text;
    case FilterValue::Kind::Address: return format_ip(v.address);
    case FilterValue::Kind::Network: return format_ip(v.address) + "/" + std::to_string(v.prefix);
    case FilterValue::Kind::Mac: {
      char buf[18];
      const auto& m = v.mac.bytes;
      std::snprintf(buf, sizeof buf, "%02x:%02x:%02x:%02x:%02x:%02x", m[0], m[1], m[2], m[3], m[4], m[5]);
      return buf;
    }
  }
  return "";
}

bool compare_filter_field(const FilterValue& value, CompareOp op, const FilterRhs& rhs) {
  if (const auto* set = std::get_if<std::vector<FilterValue>>(&rhs)) {
    if (op == CompareOp::contains) return compare_one(value, op, FilterValue::of_text(""));
    return std::any_of(set->begin(), set->end(),
                       [&](const FilterValue& m) { return compare_one(value, CompareOp::eq, m); });
  }
  const auto& r = std::get<FilterValue>(rhs);
  if (op == CompareOp::in) return compare_one(value, CompareOp::eq, r);
  return compare_one(value, op, r);
}

bool eval_filter_node(const FilterExpr& e, const FilterContext& ctx) {
  using K = FilterExpr::Kind;
  switch (e.kind) {
    case K::Protocol: return (ctx.row.protocols >> static_cast<unsigned>(e.protocol)) & 1u;
    case K::FieldExists: {
      auto v = filter_field_values(e.field, ctx);
      if (v.values.empty()) return false;
      const auto* entry = find_entry(e.field);
      if (!entry || !entry->boolean) return true;
      return std::all_of(v.values.begin(), v.values.end(),
                         [](const FilterValue& x) { return compare_one(x, CompareOp::ne, FilterValue::of_number(0)); });
    }
    case K::Compare: {
      auto v = filter_field_values(e.field, ctx);
      if (v.values.empty()) return false;
      auto holds = [&](const FilterValue& x) { return compare_filter_field(x, e.op, e.rhs); };
      if (e.op == CompareOp::ne) return std::all_of(v.values.begin(), v.values.end(), holds);
      return std::any_of(v.values.begin(), v.values.end(), holds);
    }
    case K::Not: return !eval_filter_node(*e.left, ctx);
    case K::And: return eval_filter_node(*e.left, ctx) && eval_filter_node(*e.right, ctx);
    case K::Or: return eval_filter_node(*e.left, ctx) || eval_filter_node(*e.right, ctx);
  }
  return false;
}

bool eval_filter(const DisplayFilter& filter, const FilterContext& ctx) {
  FilterContext rows_only{ctx.row, ctx.position, ctx.previous_timestamp, ctx.earliest_timestamp, nullptr};
  return eval_filter_node(*filter.expr, rows_only);
}

bool eval_filter_in_context(const DisplayFilter& filter, const FilterContext& ctx, const DissectedPacket& dissection) {
  FilterContext with{ctx.row, ctx.position, ctx.previous_timestamp, ctx.earliest_timestamp, &dissection};
  return eval_filter_node(*filter.expr, with);
}

}  // namespace velmora::pcap::filter
