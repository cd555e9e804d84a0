/*
 * Compiles display filters and evaluates them on packets. compile_filter parses the text, then
 * resolve_filter_names ties each field name to its registry spec, and last the layers the fields
 * depend on are gathered; evaluation relies on those specs and treats an unbound field as false.
 * Values come from the accessors in access.cpp and are compared by kind. There are three ways in:
 * row_verdict answers from the row and may say unknown, eval_filter answers yes or no from the
 * row, and eval_filter_in_context also uses a dissection.
 */
#include "velmora/pcap/filter/eval.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <utility>
#include <vector>

#include "text.hpp"

namespace velmora::pcap::filter {
namespace {

using namespace fields;

// The fields display filters can name, in the order the page lists them.
constexpr const FieldDef* k_offered[] = {&frame::number,
                                         &frame::len,
                                         &frame::cap_len,
                                         &frame::time_epoch,
                                         &frame::time_relative,
                                         &frame::time_delta,
                                         &frame::snapped,
                                         &frame::malformed,
                                         &eth::src,
                                         &eth::dst,
                                         &eth::addr,
                                         &eth::type,
                                         &vlan::id,
                                         &ip::src,
                                         &ip::dst,
                                         &ip::addr,
                                         &ip::ttl,
                                         &ip::proto,
                                         &tcp::srcport,
                                         &tcp::dstport,
                                         &tcp::port,
                                         &tcp::len,
                                         &tcp::window,
                                         &tcp::flags_syn,
                                         &tcp::flags_ack,
                                         &tcp::flags_fin,
                                         &tcp::flags_reset,
                                         &tcp::flags_push,
                                         &tcp::flags_urg,
                                         &tcp::flags_ece,
                                         &tcp::flags_cwr,
                                         &tcp::analysis_retransmission,
                                         &tcp::analysis_duplicate_ack,
                                         &tcp::analysis_out_of_order,
                                         &tcp::analysis_zero_window,
                                         &udp::srcport,
                                         &udp::dstport,
                                         &udp::port,
                                         &dns::id,
                                         &dns::qry_name,
                                         &dns::qry_type,
                                         &dns::rcode,
                                         &dns::flags_response,
                                         &dns::count_answers,
                                         &tls::record_content_type,
                                         &tls::handshake_type,
                                         &tls::handshake_extensions_server_name,
                                         &tls::alert_level,
                                         &tls::alert_description,
                                         &http::request_method,
                                         &http::request_uri,
                                         &http::host,
                                         &http::user_agent,
                                         &http::response_code,
                                         &icmp::type,
                                         &icmp::code,
                                         &icmp::mtu,
                                         &arp::opcode,
                                         &arp::src_proto_ipv4,
                                         &arp::isgratuitous,
                                         &dhcp::type,
                                         &bgp::type,
                                         &bgp::notify_major_error,
                                         &bgp::notify_reason,
                                         &ospf::msg,
                                         &ospf::area_id,
                                         &ospf::srcrouter,
                                         &vrrp::virt_rtr_id,
                                         &vrrp::prio,
                                         &hsrp::state,
                                         &hsrp::group,
                                         &hsrp::priority,
                                         &lldp::tlv_system_name,
                                         &lldp::port_id,
                                         &cdp::deviceid,
                                         &cdp::portid,
                                         &stp::flags_tc,
                                         &stp::root_hw,
                                         &stp::root_cost,
                                         &ntp::stratum,
                                         &ntp::flags_mode,
                                         &snmp::version,
                                         &snmp::pdu_type,
                                         &radius::code,
                                         &radius::username,
                                         &tacplus::type,
                                         &tacplus::flags_unencrypted,
                                         &syslog::severity,
                                         &syslog::msg,
                                         &dhcp::option_hostname};

std::vector<FilterFieldInfo> offered_fields() {
  std::vector<FilterFieldInfo> out;
  for (const auto* def : k_offered) {
    const auto& spec = field_spec(def->id);
    // A field without an accessor is listed as not needing a dissection; the && keeps the null
    // pointer from being read.
    out.push_back({spec.name, spec.description, spec.access && spec.access->needs_dissection,
                   spec.type == FieldType::flag});
  }
  return out;
}

// "a.b.c" gives "c"; a name without a dot is returned whole.
std::string_view last_segment(std::string_view s) {
  auto dot = s.rfind('.');
  return dot == std::string_view::npos ? s : s.substr(dot + 1);
}

// Distances are counted in characters, not bytes, so one wrong non-ASCII letter costs one edit and
// not two or more.
std::u32string code_points(std::string_view s) {
  std::u32string out;
  for (std::size_t i = 0, len = 1; i < s.size(); i += len) out.push_back(detail::decode_utf8(s, i, len));
  return out;
}

// Levenshtein distance with a single row kept. After round i, row[j] is the cost of turning the
// first i characters of a into the first j of b. "prt" to "port" gives 1, and an empty a gives the
// length of b.
std::size_t edit_distance(const std::u32string& a, const std::u32string& b) {
  std::vector<std::size_t> row(b.size() + 1);
  for (std::size_t j = 0; j <= b.size(); ++j) row[j] = j;
  for (std::size_t i = 1; i <= a.size(); ++i) {
    std::size_t diag = row[0];
    row[0] = i;
    for (std::size_t j = 1; j <= b.size(); ++j) {
      std::size_t up = row[j];
      // At this point row[j] is still from the round before and row[j - 1] already from this one.
      // diag holds the old row[j - 1], which has been overwritten, so up must be saved before the
      // assignment.
      row[j] = std::min({row[j] + 1, row[j - 1] + 1, diag + (a[i - 1] == b[j - 1] ? 0 : 1)});
      diag = up;
    }
  }
  return row[b.size()];
}

// Tries three kinds of likeness in turn and stops at the first that gives a name: one name is the
// start of the other, the last segments are equal, or at most two edits separate them. The first
// two take the earliest match in catalogue order. The name is lowercased first, so wrong case
// alone still leads to a suggestion.
std::optional<std::string_view> suggest(std::string_view name) {
  const auto offered = filter_catalogue();
  auto low = detail::ascii_lower(name);
  for (const auto& e : offered)
    if (e.name.starts_with(low) || std::string_view(low).starts_with(e.name)) return e.name;
  auto seg = last_segment(low);
  for (const auto& e : offered)
    if (last_segment(e.name) == seg) return e.name;
  // Names far longer than any entry cannot come within distance 2.
  if (low.size() > 64) return std::nullopt;
  auto target = code_points(low);
  const FilterFieldInfo* best = nullptr;
  // One above the largest distance accepted.
  std::size_t best_distance = 3;
  for (const auto& e : offered) {
    auto d = edit_distance(target, code_points(e.name));
    if (d > 2) continue;
    // On equal distance the shorter name wins, and on equal length the earlier one stays.
    if (!best || d < best_distance || (d == best_distance && e.name.size() < best->name.size())) {
      best = &e;
      best_distance = d;
    }
  }
  if (best) return best->name;
  return std::nullopt;
}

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

// Gives -1, 0 or 1. Values of the same kind are compared as such; Text values and mixed kinds are
// compared as lowercase text, character by character. A text "10" therefore sorts before the
// number 9, because '1' comes before '9'.
int order(const FilterValue& l, const FilterValue& r) {
  using K = FilterValue::Kind;
  if (l.kind == K::Number && r.kind == K::Number) return l.number < r.number ? -1 : l.number > r.number ? 1 : 0;
  if (l.kind == K::Address && r.kind == K::Address) {
    // IPv4 sorts before IPv6, so addresses of different families are never equal, whatever their
    // bytes.
    if (l.address.v6 != r.address.v6) return l.address.v6 ? 1 : -1;
    return order_bytes(l.address.bytes, r.address.bytes);
  }
  if (l.kind == K::Mac && r.kind == K::Mac) return order_bytes(l.mac.bytes, r.mac.bytes);
  return order_bytes(detail::ascii_lower(filter_value_text(l)), detail::ascii_lower(filter_value_text(r)));
}

// contains and in have no meaning for an order and give false; compare_one and
// compare_filter_field deal with them before they get here.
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
  // Works on the text form of any kind, without regard to ASCII case: the number 8080 contains 80.
  // An empty right side is found in everything.
  if (op == CompareOp::contains)
    return detail::ascii_lower(filter_value_text(l)).find(detail::ascii_lower(filter_value_text(r))) !=
           std::string::npos;
  // Against a network only eq and ne have a meaning, as "inside" and "outside". A left value that
  // is not an address fails both, so ne is not simply the reverse of eq here.
  if (r.kind == FilterValue::Kind::Network) {
    if (l.kind != FilterValue::Kind::Address) return false;
    bool member = network_member(l.address, r);
    return op == CompareOp::eq ? member : op == CompareOp::ne ? !member : false;
  }
  return apply(op, order(l, r));
}

}  // namespace

// Built on the first call and kept until the program ends, so the span may be held. The
// initialization of a local static is thread-safe.
std::span<const FilterFieldInfo> filter_catalogue() {
  static const std::vector<FilterFieldInfo> catalogue = offered_fields();
  return catalogue;
}

// The lookup is exact. A registry field without an accessor gets the same error as a name that
// does not exist, since a filter has no way to read it.
FilterResult<const FieldSpec*> bind_filter_field(std::string_view name, std::size_t position) {
  if (const auto* spec = find_field_spec(name); spec && spec->access) return spec;
  std::string message = "unknown field `" + std::string(name) + "`";
  if (auto s = suggest(name)) message += " — did you mean `" + std::string(*s) + "`?";
  return FilterError{std::move(message), position};
}

// Walks the tree from left to right and writes the spec into each field node. It stops at the
// first error, which leaves later nodes unbound, so a tree that failed must not be evaluated.
// needs_dissection is only ever raised, never cleared; the caller must start it at false.
std::optional<FilterError> resolve_filter_names(FilterExpr& expr, bool& needs_dissection) {
  using K = FilterExpr::Kind;
  switch (expr.kind) {
    case K::Protocol: {
      auto p = expr.protocol;
      // These four are refused with an error, so that the user does not take an empty result for
      // an answer about the capture.
      if (p != ProtocolId::sctp && p != ProtocolId::gre && p != ProtocolId::esp && p != ProtocolId::dhcpv6)
        return std::nullopt;
      return FilterError{"Velmora names `" + std::string(protocol_name(p)) +
                             "` but does not dissect it yet, so this filter could only ever match nothing. "
                             "Dissected protocols: eth, vlan, arp, ipv4, ipv6, icmp, icmpv6, igmp, tcp, udp, dns, "
                             "mdns, dhcp, tls, http, bgp, ospf, vrrp, hsrp, lldp, cdp, stp, ntp, snmp, radius, "
                             "tacacs, syslog",
                         0};
    }
    case K::FieldExists:
    case K::Compare: {
      // Only a comparison passes on its position; an error in a bare field name is reported at 0.
      auto bound = bind_filter_field(expr.field, expr.kind == K::Compare ? expr.position : 0);
      if (const auto* e = std::get_if<FilterError>(&bound)) return *e;
      expr.field_spec = std::get<const FieldSpec*>(bound);
      needs_dissection = needs_dissection || expr.field_spec->access->needs_dissection;
      return std::nullopt;
    }
    case K::Not: return resolve_filter_names(*expr.left, needs_dissection);
    case K::And:
    case K::Or:
      if (auto e = resolve_filter_names(*expr.left, needs_dissection)) return e;
      return resolve_filter_names(*expr.right, needs_dissection);
  }
  return std::nullopt;
}

namespace {

// A group's protocol, where the group names it otherwise.
constexpr std::pair<std::string_view, ProtocolId> k_group_protocols[] = {
    {"eth", ProtocolId::eth},       {"arp", ProtocolId::arp},        {"icmp", ProtocolId::icmp},
    {"tcp", ProtocolId::tcp},       {"dhcp", ProtocolId::dhcp},      {"dns", ProtocolId::dns},
    {"ntp", ProtocolId::ntp},       {"tls", ProtocolId::tls},        {"http", ProtocolId::http},
    {"bgp", ProtocolId::bgp},       {"ospf", ProtocolId::ospf},      {"vrrp", ProtocolId::vrrp},
    {"hsrp", ProtocolId::hsrp},     {"snmp", ProtocolId::snmp},      {"radius", ProtocolId::radius},
    {"syslog", ProtocolId::syslog}, {"tacplus", ProtocolId::tacacs}, {"cdp", ProtocolId::cdp},
    {"stp", ProtocolId::stp},       {"lldp", ProtocolId::lldp},
};

// The enum value must stay below 64, as a shift by 64 or more is undefined.
constexpr std::uint64_t bit(ProtocolId id) { return std::uint64_t{1} << static_cast<unsigned>(id); }

// By the field's group (its name up to the first dot): the dissector of that
// protocol builds the layer; DNS's also builds multicast DNS's.
std::uint64_t layers_of(const FieldSpec& field) {
  // A result of 0 means that no dissected layer can change the field's value, so the row alone
  // decides it.
  if (!field.access) return 0;
  // The TCP window is the exception: its accessor does not need a dissection but prefers the value
  // found there, so the row's value may not be the final one.
  if (!field.access->needs_dissection && field.id != fields::tcp::window.id) return 0;
  const auto group = field.name.substr(0, field.name.find('.'));
  for (const auto& [name, protocol] : k_group_protocols) {
    if (name != group) continue;
    return protocol == ProtocolId::dns ? bit(ProtocolId::dns) | bit(ProtocolId::mdns) : bit(protocol);
  }
  // A field of a group not listed: every layer may hold it.
  return k_all_layers;
}

// Must run after resolve_filter_names, as it skips field nodes without a spec. Protocol nodes add
// nothing, since the row's protocol bits answer them.
void gather_layers(const FilterExpr& e, std::uint64_t& layers) {
  if (e.field_spec) layers |= field_layers(*e.field_spec);
  if (e.left) gather_layers(*e.left, layers);
  if (e.right) gather_layers(*e.right, layers);
}

}  // namespace

// The table is filled in registry order and read by id, which works because fields.cpp asserts
// that the two agree. Computing it once saves the search by group for every packet tested.
std::uint64_t field_layers(const FieldSpec& field) {
  static const std::vector<std::uint64_t> table = [] {
    std::vector<std::uint64_t> out;
    for (const auto& f : field_registry()) out.push_back(layers_of(f));
    return out;
  }();
  return table[static_cast<std::size_t>(field.id)];
}

FilterResult<DisplayFilter> compile_filter(std::string_view text) {
  auto parsed = parse_filter(text);
  if (std::holds_alternative<FilterError>(parsed)) return std::get<FilterError>(parsed);
  DisplayFilter f;
  f.expr = std::move(std::get<0>(parsed));
  f.source = std::string(text);
  if (auto e = resolve_filter_names(*f.expr, f.needs_dissection)) return *e;
  if (f.needs_dissection) gather_layers(*f.expr, f.layers);
  return f;
}

// Values that the packet lacks become 0. The accessors undo this by testing the protocol bit or by
// reading 0 as absent, so a new column with a 0 default needs the same care there. The analysis
// bits are not set here.
FilterRow filter_row_from(const PacketRef& packet, const DissectedPacket& d) {
  FilterRow r;
  r.timestamp = static_cast<std::int64_t>(packet.timestamp);
  r.protocols = d.protocols;
  r.captured_length = packet.captured_length;
  r.original_length = packet.original_length;
  r.src = d.src_ip;
  r.dst = d.dst_ip;
  // payload_len is taken only for TCP, so the payload of other protocols does not end up in the
  // TCP length. The window below is guarded in the same way.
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

FieldValues filter_field_values(const FieldSpec& field, const FilterContext& ctx) {
  return field.access ? field.access->read(field, ctx) : FieldValues{};
}

// More than a display helper: contains and comparisons of mixed kinds run on this text, so a
// change of format changes which packets match.
std::string filter_value_text(const FilterValue& v) {
  switch (v.kind) {
    case FilterValue::Kind::Number: return int128_text(v.number);
    case FilterValue::Kind::Text: return v.text;
    case FilterValue::Kind::Address: return format_ip(v.address);
    case FilterValue::Kind::Network: return format_ip(v.address) + "/" + std::to_string(v.prefix);
    case FilterValue::Kind::Mac: {
      // Twelve hex digits, five colons and the closing null make 18.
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
  // in with a single right side means eq, which for a network tests membership.
  if (op == CompareOp::in) return compare_one(value, CompareOp::eq, r);
  return compare_one(value, op, r);
}

bool eval_filter_node(const FilterExpr& e, const FilterContext& ctx) {
  using K = FilterExpr::Kind;
  switch (e.kind) {
    case K::Protocol: return (ctx.row.protocols >> static_cast<unsigned>(e.protocol)) & 1u;
    // A field exists when it has a value. A flag must also be nonzero, so the bare name of a flag
    // asks whether it is set and not merely whether the packet has that header.
    case K::FieldExists: {
      if (!e.field_spec) return false;
      auto v = filter_field_values(*e.field_spec, ctx);
      if (v.values.empty()) return false;
      if (e.field_spec->type != FieldType::flag) return true;
      return std::all_of(v.values.begin(), v.values.end(),
                         [](const FilterValue& x) { return compare_one(x, CompareOp::ne, FilterValue::of_number(0)); });
    }
    case K::Compare: {
      if (!e.field_spec) return false;
      auto v = filter_field_values(*e.field_spec, ctx);
      // An absent field fails every comparison, ne included. Negating an eq is therefore not the
      // same as ne: on a packet without the field the first is true and the second false.
      if (v.values.empty()) return false;
      auto holds = [&](const FilterValue& x) { return compare_filter_field(x, e.op, e.rhs); };
      // For fields with two values, ne must hold for all of them and the other operators for at
      // least one. With ports 51000 and 443, == 443 is true and != 443 is false.
      if (e.op == CompareOp::ne) return std::all_of(v.values.begin(), v.values.end(), holds);
      return std::any_of(v.values.begin(), v.values.end(), holds);
    }
    case K::Not: return !eval_filter_node(*e.left, ctx);
    case K::And: return eval_filter_node(*e.left, ctx) && eval_filter_node(*e.right, ctx);
    case K::Or: return eval_filter_node(*e.left, ctx) || eval_filter_node(*e.right, ctx);
  }
  return false;
}

namespace {

// Evaluates in three values, so that a dissection is called for only where it could change the
// answer. The context must have no dissection, as row_verdict ensures.
RowVerdict row_verdict_node(const FilterExpr& e, const FilterContext& ctx) {
  using K = FilterExpr::Kind;
  switch (e.kind) {
    case K::FieldExists:
    case K::Compare:
      // Unknown only if the packet has a layer that may hold the field. Otherwise a dissection
      // could add nothing, and the plain evaluation is final. Fields read from the row have mask 0
      // and never come out unknown.
      if (e.field_spec && (field_layers(*e.field_spec) & ctx.row.protocols) != 0) return RowVerdict::unknown;
      return eval_filter_node(e, ctx) ? RowVerdict::yes : RowVerdict::no;
    case K::Not: {
      const auto v = row_verdict_node(*e.left, ctx);
      // The reverse of unknown is still unknown.
      return v == RowVerdict::unknown ? v : v == RowVerdict::yes ? RowVerdict::no : RowVerdict::yes;
    }
    case K::And:
    case K::Or: {
      // The value that decides: false for And, true for Or.
      const auto decides = e.kind == K::And ? RowVerdict::no : RowVerdict::yes;
      const auto left = row_verdict_node(*e.left, ctx);
      // One deciding side settles the result even if the other is unknown: unknown And no is no,
      // and unknown Or yes is yes. That is why the right side is still tried after an unknown
      // left.
      if (left == decides) return left;
      const auto right = row_verdict_node(*e.right, ctx);
      if (right == decides) return right;
      // Neither side decided. If both are known they are equal, both yes for And or both no for
      // Or, so left is the answer.
      return left == RowVerdict::unknown || right == RowVerdict::unknown ? RowVerdict::unknown : left;
    }
    case K::Protocol: break;
  }
  return eval_filter_node(e, ctx) ? RowVerdict::yes : RowVerdict::no;
}

}  // namespace

// Any dissection in ctx is set aside, so the verdict rests on the row alone. A filter that needs
// no dissection never gets unknown; this includes one that tests only the TCP window, which is
// then read from the row.
RowVerdict row_verdict(const DisplayFilter& filter, const FilterContext& ctx) {
  FilterContext rows_only{ctx.row, ctx.position, ctx.previous_timestamp, ctx.earliest_timestamp, nullptr};
  if (!filter.needs_dissection) return eval_filter_node(*filter.expr, rows_only) ? RowVerdict::yes : RowVerdict::no;
  return row_verdict_node(*filter.expr, rows_only);
}

// Ignores ctx.dissection. Dissected fields read as absent here, so comparisons on them are false;
// a filter with needs_dissection set calls for eval_filter_in_context instead.
bool eval_filter(const DisplayFilter& filter, const FilterContext& ctx) {
  FilterContext rows_only{ctx.row, ctx.position, ctx.previous_timestamp, ctx.earliest_timestamp, nullptr};
  return eval_filter_node(*filter.expr, rows_only);
}

// The dissection passed in replaces the one in ctx, while the position and timestamps are kept, so
// the frame fields give the same values as in a test on the row.
bool eval_filter_in_context(const DisplayFilter& filter, const FilterContext& ctx, const DissectedPacket& dissection) {
  FilterContext with{ctx.row, ctx.position, ctx.previous_timestamp, ctx.earliest_timestamp, &dissection};
  return eval_filter_node(*filter.expr, with);
}

}  // namespace velmora::pcap::filter
