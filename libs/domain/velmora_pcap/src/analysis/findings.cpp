/*
 * Turns a finished CaptureIndex into a sorted list of findings by running a constant table of
 * rules over it. A rule pairs a test with a text function. The text function is called only after
 * its test returned true, so it may depend on what the test established. It returns one or more
 * entries, each with an optional display filter and an optional severity that replaces the rule's
 * own. The functions only read the index and keep no state between calls, so the counters they use
 * must be complete before compute_findings runs.
 */
#include "velmora/pcap/analysis/findings.hpp"

#include <algorithm>
#include <array>
#include <cstdio>

#include "report_text.hpp"

namespace velmora::pcap::analysis {
namespace {

using detail::fixed;
using detail::join;
using detail::mtu_list;
using detail::name_list;
using detail::percent;
using detail::retransmit_pct;

// Findings that name conversations name at most this many of them.
constexpr std::size_t k_named_flows = 5;

std::string mac_text(const MacAddress& m) {
  // Six bytes take twelve hex digits, five colons and the terminating null, which is exactly 18
  // characters.
  char buf[18];
  const auto& b = m.bytes;
  std::snprintf(buf, sizeof buf, "%02x:%02x:%02x:%02x:%02x:%02x", b[0], b[1], b[2], b[3], b[4], b[5]);
  return buf;
}

// Evidence of one direction: from `side` (0 = endpoint A) to the other endpoint.
std::string direction_filter(const Flow& f, int side, std::string_view tail) {
  // Sides follow the address order in the flow key, not who opened the connection. The filter
  // names addresses but no ports, so it also matches other conversations between the same two
  // hosts.
  const auto& from = side == 0 ? f.key.address_a : f.key.address_b;
  const auto& to = side == 0 ? f.key.address_b : f.key.address_a;
  return "ip.src == " + format_ip(from) + " and ip.dst == " + format_ip(to) + " and " + std::string(tail);
}

// Names at most n conversations and does not say when it cut the list; callers print the full
// count in front of it.
std::string endpoints_of_first(const std::vector<const Flow*>& flows, std::size_t n) {
  std::vector<std::string> parts;
  for (std::size_t i = 0; i < flows.size() && i < n; ++i) parts.push_back(analysis::format_flow_endpoints(*flows[i]));
  return join(parts, ", ");
}

// The result points into index.flows, so it is usable only while the index lives and that vector
// is not changed. The order is that of the index, which is ascending flow_id.
std::vector<const Flow*> flows_where(const CaptureIndex& index, bool (*keep)(const Flow&)) {
  std::vector<const Flow*> out;
  for (const auto& f : index.flows)
    if (keep(f)) out.push_back(&f);
  return out;
}

// Counts indexed rows. This can be lower than packets_read, which also counts the packet that ran
// into the row limit.
std::uint64_t packet_count(const CaptureIndex& index) { return static_cast<std::uint64_t>(index.rows.size()); }

// Leaves the severity empty, so compute_findings falls back to the one in the rule table.
RuleText rule_text(std::string detail, std::optional<std::string> filter = std::nullopt) {
  return {std::move(detail), std::move(filter), std::nullopt};
}

bool mtu_black_hole_test(const CaptureIndex& index) { return index.icmp.fragmentation_needed > 0; }
std::vector<RuleText> mtu_black_hole_text(const CaptureIndex& index) {
  const auto& icmp = index.icmp;
  // The messages may have carried no MTU, and the suffix is then left out. Repeated values were
  // already dropped when the list was collected.
  std::string suffix = icmp.next_hop_mtus.empty() ? "" : ", next-hop MTU " + mtu_list(icmp.next_hop_mtus);
  return {rule_text(std::to_string(icmp.fragmentation_needed) + " ICMP fragmentation-needed messages" + suffix +
                        ". A path MTU is smaller than the sender is using and the Don't Fragment bit is set \u2014 "
                        "large transfers will stall while small ones succeed.",
                    "icmp.type == 3 and icmp.code == 4")};
}

// The stall is held in whole microseconds, so 1000000 (one second) qualifies and 999999 does not.
bool stalled(const Flow& f) { return f.longest_zero_window_stall > 999999; }
// Longest stall first.
std::vector<const Flow*> stalled_flows(const CaptureIndex& index) {
  auto out = flows_where(index, stalled);
  // std::sort does not keep equal elements in order, so flow_id settles ties and the same index
  // gives the same five conversations each time.
  std::sort(out.begin(), out.end(), [](const Flow* a, const Flow* b) {
    if (a->longest_zero_window_stall != b->longest_zero_window_stall)
      return a->longest_zero_window_stall > b->longest_zero_window_stall;
    return a->flow_id < b->flow_id;
  });
  return out;
}
// Uses the same predicate as stalled_flows, so a true result means the text function has at least
// one conversation to name.
bool zero_window_stall_test(const CaptureIndex& index) {
  return std::any_of(index.flows.begin(), index.flows.end(), stalled);
}
std::vector<RuleText> zero_window_stall_text(const CaptureIndex& index) {
  std::vector<RuleText> out;
  const auto flows = stalled_flows(index);
  for (std::size_t i = 0; i < flows.size() && i < k_named_flows; ++i) {
    const Flow& f = *flows[i];
    // The side that advertised the zero window is the one that stalled.
    int side = f.sides[1].longest_zero_window_stall > f.sides[0].longest_zero_window_stall ? 1 : 0;
    // Dividing by a million turns microseconds into seconds, so 2500000 is reported as 2.5. One
    // finding is produced per conversation, up to k_named_flows.
    out.push_back(rule_text(analysis::format_flow_endpoints(f) + " stalled for " +
                                fixed(static_cast<double>(f.longest_zero_window_stall) / 1000000.0, 1) +
                                "s on a zero receive window \u2014 the receiving application stopped reading from "
                                "its socket.",
                            direction_filter(f, side, "tcp.window == 0")));
  }
  return out;
}

std::size_t stalled_count(const CaptureIndex& index) {
  return static_cast<std::size_t>(std::count_if(index.flows.begin(), index.flows.end(), stalled));
}
// Complements the rule above: that one names the five worst conversations, this one fires only
// when there are more and reports the rest as a number.
bool zero_window_stall_more_test(const CaptureIndex& index) { return stalled_count(index) > k_named_flows; }
std::vector<RuleText> zero_window_stall_more_text(const CaptureIndex& index) {
  // The subtraction is unsigned and would wrap for five or fewer stalled conversations, so this
  // must run only after its test passed. With 12 stalled conversations it reports 7.
  return {rule_text(std::to_string(stalled_count(index) - k_named_flows) +
                        " further conversations also stalled on a zero window.",
                    "tcp.window == 0")};
}

// The floor of 100 packets keeps short conversations out, where one or two retransmissions would
// already be a high percentage. Two in 100 packets is 2.0% and qualifies; three in 99 does not.
bool lossy(const Flow& f) { return f.total_packets() >= 100 && retransmit_pct(f) >= 2.0; }
bool retransmission_test(const CaptureIndex& index) {
  return std::any_of(index.flows.begin(), index.flows.end(), lossy);
}
std::vector<RuleText> retransmission_text(const CaptureIndex& index) {
  auto flows = flows_where(index, lossy);
  // Worst percentage first, with flow_id as the tie-break so that the choice of the five named
  // conversations is repeatable.
  std::sort(flows.begin(), flows.end(), [](const Flow* a, const Flow* b) {
    if (retransmit_pct(*a) != retransmit_pct(*b)) return retransmit_pct(*a) > retransmit_pct(*b);
    return a->flow_id < b->flow_id;
  });
  std::vector<RuleText> out;
  for (std::size_t i = 0; i < flows.size() && i < k_named_flows; ++i) {
    const Flow& f = *flows[i];
    double pct = retransmit_pct(f);
    // The filter follows the side that retransmitted; both sides, both directions.
    std::string filter;
    // analyse_tcp raises the counter of the flow and that of the sending side together, so a lossy
    // flow has at least one side set. When not both are set, exactly one is, and testing from_b
    // alone picks it.
    bool from_a = f.sides[0].retransmissions != 0, from_b = f.sides[1].retransmissions != 0;
    if (from_a && from_b) {
      filter = "ip.addr == " + format_ip(f.key.address_a) + " and ip.addr == " + format_ip(f.key.address_b) +
               " and tcp.analysis.retransmission";
    } else {
      filter = direction_filter(f, from_b ? 1 : 0, "tcp.analysis.retransmission");
    }
    // The only text function that sets its own severity. The unrounded percentage decides: 5.0 and
    // above is high, while 4.96 stays medium whatever the rounded text shows. It builds the entry
    // directly because rule_text would leave the severity empty.
    out.push_back({analysis::format_flow_endpoints(f) + " retransmitted " + fixed(pct, 1) + "% of its packets (" +
                       std::to_string(f.retransmissions) + " of " + std::to_string(f.total_packets()) +
                       ") \u2014 packet loss or a congested path.",
                   std::move(filter), pct >= 5.0 ? Severity::high : Severity::med});
  }
  return out;
}

struct TcpTotals {
  std::uint64_t packets = 0, retransmissions = 0;
  // Converts both counters to double before the division, since dividing the integers would lose
  // the fraction.
  double rate() const { return percent(static_cast<double>(retransmissions), static_cast<double>(packets)); }
};
TcpTotals tcp_totals(const CaptureIndex& index) {
  TcpTotals t;
  // Sums conversations rather than rows, so packets that found no room in the conversation table
  // are missing from both numbers.
  for (const auto& f : index.flows)
    if (f.key.protocol_class == IpProtocolClass::tcp) {
      t.packets += f.total_packets();
      t.retransmissions += f.retransmissions;
    }
  return t;
}
bool retransmission_overall_test(const CaptureIndex& index) {
  const auto t = tcp_totals(index);
  // The packet floor is checked first, so rate() is not evaluated on an empty total. This rule can
  // fire when no single conversation is lossy: 50 conversations of 20 packets with one
  // retransmission each make 50 of 1000, or 5%.
  return t.packets > 99 && t.rate() >= 2.0;
}
std::vector<RuleText> retransmission_overall_text(const CaptureIndex& index) {
  const auto t = tcp_totals(index);
  return {rule_text("Capture-wide TCP retransmission rate is " + fixed(t.rate(), 1) + "% (" +
                        std::to_string(t.retransmissions) + " of " + std::to_string(t.packets) + " TCP packets).",
                    "tcp.analysis.retransmission")};
}

bool connection_refused_test(const CaptureIndex& index) {
  return std::any_of(index.flows.begin(), index.flows.end(), analysis::connection_refused);
}
std::vector<RuleText> connection_refused_text(const CaptureIndex& index) {
  // The list is built with the predicate the test used, so it is not empty here. The number counts
  // conversations, not SYN packets: retries between the same addresses and ports are one attempt.
  // Three are named.
  const auto flows = flows_where(index, analysis::connection_refused);
  return {rule_text(std::to_string(flows.size()) +
                        " connection attempt(s) were refused with a RST: " + endpoints_of_first(flows, 3) +
                        ". Something answered and declined \u2014 the port is closed or an ACL rejected it.",
                    "tcp.flags.reset == 1")};
}

// The predicate also demands that no reset was seen, so a conversation cannot appear both here and
// among the refused ones.
bool connection_unanswered_test(const CaptureIndex& index) {
  return std::any_of(index.flows.begin(), index.flows.end(), analysis::connection_unanswered);
}
std::vector<RuleText> connection_unanswered_text(const CaptureIndex& index) {
  const auto flows = flows_where(index, analysis::connection_unanswered);
  return {rule_text(std::to_string(flows.size()) +
                        " connection attempt(s) got no reply at all: " + endpoints_of_first(flows, 3) +
                        ". Nothing answered \u2014 a dropped SYN, a black-holed route, or a silently-discarding "
                        "firewall.",
                    "tcp.flags.syn == 1 and tcp.flags.ack == 0")};
}

// The collecting code stores each MAC address once per claim, so two entries mean two different
// senders for one address.
bool contested(const ArpClaim& claim) { return claim.macs.size() >= 2; }
bool duplicate_ip_test(const CaptureIndex& index) {
  return std::any_of(index.arp.claims.begin(), index.arp.claims.end(), contested);
}
std::vector<RuleText> duplicate_ip_text(const CaptureIndex& index) {
  std::vector<RuleText> out;
  // Each contested address gets its own finding, in the order the addresses were first claimed.
  for (const auto& claim : index.arp.claims) {
    if (!contested(claim)) continue;
    std::vector<std::string> macs;
    // At most four MAC addresses are listed, but the text gives the full number: with six it says
    // 6 and names the first four.
    for (std::size_t i = 0; i < claim.macs.size() && i < 4; ++i) macs.push_back(mac_text(claim.macs[i]));
    out.push_back(rule_text(format_ip(claim.address) + " is claimed by " + std::to_string(claim.macs.size()) +
                                " different MAC addresses (" + join(macs, ", ") +
                                "). Two hosts share one address; connectivity will fail intermittently and "
                                "asymmetrically.",
                            "arp and arp.src.proto_ipv4 == " + format_ip(claim.address)));
  }
  return out;
}

// Only these three reply codes count as failures. Other nonzero codes are left out of the sum and
// therefore out of the percentage.
std::uint64_t dns_failed(const DnsStats& dns) { return dns.nxdomain + dns.servfail + dns.refused; }
double dns_failed_pct(const DnsStats& dns) {
  return percent(static_cast<double>(dns_failed(dns)), static_cast<double>(dns.responses));
}
bool dns_failure_rate_test(const CaptureIndex& index) {
  const auto& dns = index.dns;
  // The three conditions work together: there must be a nonzero divisor, at least five failures,
  // and a share of at least 10%. Five failures in 50 responses pass, five in 60 (8.3%) do not, and
  // four in four do not either.
  return dns.responses > 0 && dns_failed(dns) >= 5 && dns_failed_pct(dns) >= 10.0;
}
std::vector<RuleText> dns_failure_rate_text(const CaptureIndex& index) {
  const auto& dns = index.dns;
  return {rule_text(fixed(dns_failed_pct(dns), 0) + "% of DNS responses failed (" + std::to_string(dns_failed(dns)) +
                        " of " + std::to_string(dns.responses) + "): " + std::to_string(dns.nxdomain) + " NXDOMAIN, " +
                        std::to_string(dns.servfail) + " SERVFAIL, " + std::to_string(dns.refused) +
                        " REFUSED. Most frequent: " + name_list(dns.failed_names, 3),
                    "dns.rcode != 0")};
}

// Fires from five upwards. The number is filled in only when build_flow_table finishes, from the
// queries still waiting at that point.
bool dns_unanswered_test(const CaptureIndex& index) { return index.dns.unanswered > 4; }
std::vector<RuleText> dns_unanswered_text(const CaptureIndex& index) {
  return {rule_text(std::to_string(index.dns.unanswered) +
                        " DNS queries never received a response (>2s). The resolver is unreachable or dropping "
                        "requests.",
                    "dns and dns.flags.response == 0")};
}

// The limit is in microseconds and is exclusive, so a response after exactly two seconds does not
// fire.
bool dns_slow_test(const CaptureIndex& index) { return index.dns.slowest_response > 2000000; }
std::vector<RuleText> dns_slow_text(const CaptureIndex& index) {
  const auto& dns = index.dns;
  // The count is tested before dividing because a response without a recorded query adds no time.
  // The division is on whole microseconds: a sum of 5000000 over 4 responses gives 1250000, shown
  // as 1250ms.
  std::int64_t mean_us = dns.response_time_count
                             ? dns.response_time_sum / static_cast<std::int64_t>(dns.response_time_count)
                             : 0;
  return {rule_text("Slowest DNS response took " + fixed(static_cast<double>(dns.slowest_response) / 1000000.0, 1) +
                        "s (mean " + fixed(static_cast<double>(mean_us) / 1000.0, 0) + "ms).",
                    "dns.flags.response == 1")};
}

// One is enough. The counter rises once per packet that carries a fatal alert.
bool tls_fatal_alert_test(const CaptureIndex& index) { return index.tls.fatal_alerts > 0; }
std::vector<RuleText> tls_fatal_alert_text(const CaptureIndex& index) {
  return {rule_text(std::to_string(index.tls.fatal_alerts) +
                        " fatal TLS alert(s): " + name_list(index.tls.alert_descriptions, 3) +
                        ". The handshake was rejected \u2014 the named reason is the cause.",
                    "tls.alert.level == 2")};
}

// Sums the whole range from 500 up. The collecting code raises the response total and one status
// code together, so this sum cannot exceed the total printed beside it.
std::uint64_t http_server_errors(const CaptureIndex& index) {
  std::uint64_t n = 0;
  for (const auto& [code, count] : index.http.status_codes)
    if (code >= 500) n += count;
  return n;
}
bool http_server_errors_test(const CaptureIndex& index) { return http_server_errors(index) > 4; }
std::vector<RuleText> http_server_errors_text(const CaptureIndex& index) {
  return {rule_text(std::to_string(http_server_errors(index)) + " HTTP 5xx responses out of " +
                        std::to_string(index.http.responses) + " \u2014 the server is failing, not the network.",
                    "http.response.code >= 500")};
}

// A single request is enough. The filter selects HTTP requests in general, so it shows more than
// the ones counted here.
bool cleartext_credentials_test(const CaptureIndex& index) { return index.http.credential_requests > 0; }
std::vector<RuleText> cleartext_credentials_text(const CaptureIndex& index) {
  return {rule_text(std::to_string(index.http.credential_requests) +
                        " cleartext HTTP request(s) carried an Authorization header or a session cookie. Velmora "
                        "redacted the values, but they crossed the wire unencrypted and anyone on this segment "
                        "could read them.",
                    "http.request.method")};
}

// Needs ten messages, so a few stray ones stay unreported.
bool ttl_exceeded_test(const CaptureIndex& index) { return index.icmp.time_exceeded >= 10; }
std::vector<RuleText> ttl_exceeded_text(const CaptureIndex& index) {
  return {rule_text(std::to_string(index.icmp.time_exceeded) +
                        " ICMP time-exceeded messages. Either a routing loop is consuming TTL, or a traceroute was "
                        "running during the capture.",
                    "icmp.type == 11")};
}

// The flag is set when a packet arrives while the rows are already full. A capture with exactly
// the permitted number of packets therefore does not fire, and when it does fire the row count
// printed below equals the limit.
bool index_truncated_test(const CaptureIndex& index) { return index.index_truncated; }
std::vector<RuleText> index_truncated_text(const CaptureIndex& index) {
  return {rule_text("Only the first " + std::to_string(packet_count(index)) +
                    " packets were indexed; the capture is longer. Every count below covers the indexed portion "
                    "only.")};
}

// Only packets that would have opened a new conversation are counted as unattributed.
// Conversations already in the table keep receiving theirs after the ceiling is reached.
bool flow_table_truncated_test(const CaptureIndex& index) { return index.flow_table_truncated; }
std::vector<RuleText> flow_table_truncated_text(const CaptureIndex& index) {
  return {rule_text("The conversation table hit its ceiling; " + std::to_string(index.unattributed_packets) +
                    " further packets (" + std::to_string(index.unattributed_bytes) +
                    " bytes) were not attributed to a conversation.")};
}

bool capture_snapped_test(const CaptureIndex& index) { return index.snapped_packets > 0; }
std::vector<RuleText> capture_snapped_text(const CaptureIndex& index) {
  const auto packets = packet_count(index);
  // The divisor is raised to at least 1 so an index without rows cannot divide by zero. With 30 of
  // 40 packets cut short the text says 75%.
  return {rule_text(fixed(percent(static_cast<double>(index.snapped_packets),
                                  static_cast<double>(std::max<std::uint64_t>(packets, 1))),
                          0) +
                    "% of packets were truncated by the capture snaplen (" + std::to_string(index.snapped_packets) +
                    " of " + std::to_string(packets) + "). Payload-level analysis is limited to what was stored.")};
}

// A file that merely ends in the middle of a record sets a different flag (growing) and does not
// fire this rule. The offset is the reader's position when reading failed.
bool capture_corrupt_test(const CaptureIndex& index) { return index.damaged; }
std::vector<RuleText> capture_corrupt_text(const CaptureIndex& index) {
  return {rule_text("The capture file is damaged after byte " + std::to_string(index.read_stop_offset) +
                    ". Packets past that point could not be read.")};
}

bool single_conversation_test(const CaptureIndex& index) {
  // Packets without IP addresses open no conversation but still count toward the 100.
  return index.flows.size() == 1 && packet_count(index) > 100;
}
std::vector<RuleText> single_conversation_text(const CaptureIndex&) {
  return {
      rule_text("The capture contains exactly one conversation \u2014 a capture filter was probably in effect, "
                "so absence of other traffic is not evidence.")};
}

bool no_ip_traffic_test(const CaptureIndex& index) {
  // update_flow stores class other with number 0 when a packet had addresses but no IP protocol,
  // so such conversations are not taken as IP traffic. With no conversations at all, any_of is
  // false and the packet count alone decides.
  bool any_ip = std::any_of(index.flows.begin(), index.flows.end(), [](const Flow& f) {
    return !(f.key.protocol_class == IpProtocolClass::other && f.key.protocol_number == 0);
  });
  return !any_ip && packet_count(index) > 50;
}
std::vector<RuleText> no_ip_traffic_text(const CaptureIndex&) {
  return {
      rule_text("No IP conversations were seen at all. The capture may have been taken on the wrong interface, "
                "or the interface sees only broadcast traffic.")};
}

// Row order does not affect the output, because findings are sorted by severity and then by id;
// this holds while ids are unique. Each test must stay beside its own text function, since several
// texts are valid only once that test has passed. The severity is a default that an entry may
// override.
constexpr std::array k_rules = {
    FindingRule{"mtu-black-hole", Severity::high, mtu_black_hole_test, mtu_black_hole_text},
    FindingRule{"tcp-zero-window-stall", Severity::high, zero_window_stall_test, zero_window_stall_text},
    FindingRule{"tcp-zero-window-stall-more", Severity::med, zero_window_stall_more_test, zero_window_stall_more_text},
    FindingRule{"tcp-retransmission", Severity::med, retransmission_test, retransmission_text},
    FindingRule{"tcp-retransmission-overall", Severity::med, retransmission_overall_test, retransmission_overall_text},
    FindingRule{"tcp-connection-refused", Severity::med, connection_refused_test, connection_refused_text},
    FindingRule{"tcp-connection-unanswered", Severity::high, connection_unanswered_test, connection_unanswered_text},
    FindingRule{"duplicate-ip-address", Severity::high, duplicate_ip_test, duplicate_ip_text},
    FindingRule{"dns-failure-rate", Severity::med, dns_failure_rate_test, dns_failure_rate_text},
    FindingRule{"dns-unanswered", Severity::high, dns_unanswered_test, dns_unanswered_text},
    FindingRule{"dns-slow", Severity::low, dns_slow_test, dns_slow_text},
    FindingRule{"tls-fatal-alert", Severity::high, tls_fatal_alert_test, tls_fatal_alert_text},
    FindingRule{"http-server-errors", Severity::med, http_server_errors_test, http_server_errors_text},
    FindingRule{"http-cleartext-credentials", Severity::med, cleartext_credentials_test, cleartext_credentials_text},
    FindingRule{"icmp-ttl-exceeded", Severity::med, ttl_exceeded_test, ttl_exceeded_text},
    FindingRule{"index-truncated", Severity::info, index_truncated_test, index_truncated_text},
    FindingRule{"flow-table-truncated", Severity::info, flow_table_truncated_test, flow_table_truncated_text},
    FindingRule{"capture-snapped", Severity::info, capture_snapped_test, capture_snapped_text},
    FindingRule{"capture-corrupt", Severity::med, capture_corrupt_test, capture_corrupt_text},
    FindingRule{"single-conversation", Severity::info, single_conversation_test, single_conversation_text},
    FindingRule{"no-ip-traffic", Severity::med, no_ip_traffic_test, no_ip_traffic_text},
};

}  // namespace

// The value is used directly as an array index, so the enum must run from 0 to 3 in this order and
// a new level needs a name here. The returned view points to a string literal and outlives the
// call.
std::string_view severity_text(Severity s) {
  constexpr std::string_view names[] = {"info", "low", "med", "high"};
  return names[static_cast<unsigned>(s)];
}

// The table has static storage, so the span stays valid for the whole run.
std::span<const FindingRule> finding_rules() { return k_rules; }

std::vector<Finding> compute_findings(const CaptureIndex& index) {
  std::vector<Finding> out;
  for (const auto& rule : k_rules) {
    if (!rule.test(index)) continue;
    // The loop keeps the returned vector alive until it ends, and the non-const reference lets the
    // strings be moved out instead of copied.
    for (auto& t : rule.text(index))
      out.push_back({std::move(t.detail), std::move(t.filter), rule.id, t.severity.value_or(rule.severity)});
  }
  // Findings of one rule keep the order in which they were produced.
  std::stable_sort(out.begin(), out.end(), [](const Finding& a, const Finding& b) {
    // Relies on more severe levels having larger enum values. Within a level, ids run
    // alphabetically. Retransmission findings of one capture may be split, with the high ones
    // placed among other high findings and the rest further down.
    if (a.severity != b.severity) return a.severity > b.severity;
    return a.rule < b.rule;
  });
  return out;
}

}  // namespace velmora::pcap::analysis
