#include "velmora/pcap/analysis/findings.hpp"

#include <algorithm>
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

std::string mac_text(const MacAddress& m) {
  char buf[18];
  const auto& b = m.bytes;
  std::snprintf(buf, sizeof buf, "%02x:%02x:%02x:%02x:%02x:%02x", b[0], b[1], b[2], b[3], b[4], b[5]);
  return buf;
}

// Evidence of one direction: from `side` (0 = endpoint A) to the other endpoint.
std::string direction_filter(const Flow& f, int side, std::string_view tail) {
  const auto& from = side == 0 ? f.key.address_a : f.key.address_b;
  const auto& to = side == 0 ? f.key.address_b : f.key.address_a;
  return "ip.src == " + format_ip(from) + " and ip.dst == " + format_ip(to) + " and " + std::string(tail);
}

std::string endpoints_of_first(const std::vector<const Flow*>& flows, std::size_t n) {
  std::vector<std::string> parts;
  for (std::size_t i = 0; i < flows.size() && i < n; ++i) parts.push_back(analysis::format_flow_endpoints(*flows[i]));
  return join(parts, ", ");
}

}  // namespace

std::string_view severity_text(Severity s) {
  constexpr std::string_view names[] = {"info", "low", "med", "high"};
  return names[static_cast<unsigned>(s)];
}

std::vector<Finding> compute_findings(const CaptureIndex& index) {
  std::vector<Finding> out;
  auto add = [&](std::string_view rule, Severity sev, std::string detail, std::optional<std::string> filter) {
    out.push_back({std::move(detail), std::move(filter), rule, sev});
  };
  const auto packets = static_cast<std::uint64_t>(index.rows.size());

  const auto& icmp = index.icmp;
  if (icmp.fragmentation_needed > 0) {
    std::string suffix = icmp.next_hop_mtus.empty() ? "" : ", next-hop MTU " + mtu_list(icmp.next_hop_mtus);
    add("mtu-black-hole", Severity::high,
        std::to_string(icmp.fragmentation_needed) + " ICMP fragmentation-needed messages" + suffix +
            ". A path MTU is smaller than the sender is using and the Don't Fragment bit is set \u2014 large transfers "
            "will stall while small ones succeed.",
        "icmp.type == 3 and icmp.code == 4");
  }

  std::vector<const Flow*> stalled;
  for (const auto& f : index.flows)
    if (f.longest_zero_window_stall > 999999) stalled.push_back(&f);
  std::sort(stalled.begin(), stalled.end(), [](const Flow* a, const Flow* b) {
    if (a->longest_zero_window_stall != b->longest_zero_window_stall)
      return a->longest_zero_window_stall > b->longest_zero_window_stall;
    return a->flow_id < b->flow_id;
  });
  for (std::size_t i = 0; i < stalled.size() && i < 5; ++i) {
    const Flow& f = *stalled[i];
    // The side that advertised the zero window is the one that stalled.
    int side = f.sides[1].longest_zero_window_stall > f.sides[0].longest_zero_window_stall ? 1 : 0;
    add("tcp-zero-window-stall", Severity::high,
        analysis::format_flow_endpoints(f) + " stalled for " +
            fixed(static_cast<double>(f.longest_zero_window_stall) / 1000000.0, 1) +
            "s on a zero receive window \u2014 the receiving application stopped reading from its socket.",
        direction_filter(f, side, "tcp.window == 0"));
  }
  if (stalled.size() > 5)
    add("tcp-zero-window-stall-more", Severity::med,
        std::to_string(stalled.size() - 5) + " further conversations also stalled on a zero window.", "tcp.window == 0");

  std::vector<const Flow*> lossy;
  for (const auto& f : index.flows)
    if (f.total_packets() >= 100 && retransmit_pct(f) >= 2.0) lossy.push_back(&f);
  std::sort(lossy.begin(), lossy.end(), [](const Flow* a, const Flow* b) {
    if (retransmit_pct(*a) != retransmit_pct(*b)) return retransmit_pct(*a) > retransmit_pct(*b);
    return a->flow_id < b->flow_id;
  });
  for (std::size_t i = 0; i < lossy.size() && i < 5; ++i) {
    const Flow& f = *lossy[i];
    double pct = retransmit_pct(f);
    // The filter follows the side that retransmitted; both sides, both directions.
    std::string filter;
    bool from_a = f.sides[0].retransmissions != 0, from_b = f.sides[1].retransmissions != 0;
    if (from_a && from_b) {
      filter = "ip.addr == " + format_ip(f.key.address_a) + " and ip.addr == " + format_ip(f.key.address_b) +
               " and tcp.analysis.retransmission";
    } else {
      filter = direction_filter(f, from_b ? 1 : 0, "tcp.analysis.retransmission");
    }
    add("tcp-retransmission", pct >= 5.0 ? Severity::high : Severity::med,
        analysis::format_flow_endpoints(f) + " retransmitted " + fixed(pct, 1) + "% of its packets (" +
            std::to_string(f.retransmissions) + " of " + std::to_string(f.total_packets()) +
            ") \u2014 packet loss or a congested path.",
        filter);
  }

  std::uint64_t tcp_packets = 0, tcp_retx = 0;
  for (const auto& f : index.flows)
    if (f.key.protocol_class == IpProtocolClass::tcp) {
      tcp_packets += f.total_packets();
      tcp_retx += f.retransmissions;
    }
  if (tcp_packets > 99 && percent(static_cast<double>(tcp_retx), static_cast<double>(tcp_packets)) >= 2.0)
    add("tcp-retransmission-overall", Severity::med,
        "Capture-wide TCP retransmission rate is " +
            fixed(percent(static_cast<double>(tcp_retx), static_cast<double>(tcp_packets)), 1) + "% (" +
            std::to_string(tcp_retx) + " of " + std::to_string(tcp_packets) + " TCP packets).",
        "tcp.analysis.retransmission");

  std::vector<const Flow*> refused, unanswered;
  for (const auto& f : index.flows) {
    if (analysis::connection_refused(f)) refused.push_back(&f);
    if (analysis::connection_unanswered(f)) unanswered.push_back(&f);
  }
  if (!refused.empty())
    add("tcp-connection-refused", Severity::med,
        std::to_string(refused.size()) +
            " connection attempt(s) were refused with a RST: " + endpoints_of_first(refused, 3) +
            ". Something answered and declined \u2014 the port is closed or an ACL rejected it.",
        "tcp.flags.reset == 1");
  if (!unanswered.empty())
    add("tcp-connection-unanswered", Severity::high,
        std::to_string(unanswered.size()) +
            " connection attempt(s) got no reply at all: " + endpoints_of_first(unanswered, 3) +
            ". Nothing answered \u2014 a dropped SYN, a black-holed route, or a silently-discarding firewall.",
        "tcp.flags.syn == 1 and tcp.flags.ack == 0");

  for (const auto& claim : index.arp.claims) {
    if (claim.macs.size() < 2) continue;
    std::vector<std::string> macs;
    for (std::size_t i = 0; i < claim.macs.size() && i < 4; ++i) macs.push_back(mac_text(claim.macs[i]));
    add("duplicate-ip-address", Severity::high,
        format_ip(claim.address) + " is claimed by " + std::to_string(claim.macs.size()) +
            " different MAC addresses (" + join(macs, ", ") +
            "). Two hosts share one address; connectivity will fail intermittently and asymmetrically.",
        "arp and arp.src.proto_ipv4 == " + format_ip(claim.address));
  }

  const auto& dns = index.dns;
  std::uint64_t failed = dns.nxdomain + dns.servfail + dns.refused;
  if (dns.responses > 0 && failed >= 5 &&
      percent(static_cast<double>(failed), static_cast<double>(dns.responses)) >= 10.0)
    add("dns-failure-rate", Severity::med,
        fixed(percent(static_cast<double>(failed), static_cast<double>(dns.responses)), 0) +
            "% of DNS responses failed (" + std::to_string(failed) + " of " + std::to_string(dns.responses) +
            "): " + std::to_string(dns.nxdomain) + " NXDOMAIN, " + std::to_string(dns.servfail) + " SERVFAIL, " +
            std::to_string(dns.refused) + " REFUSED. Most frequent: " + name_list(dns.failed_names, 3),
        "dns.rcode != 0");
  if (dns.unanswered > 4)
    add("dns-unanswered", Severity::high,
        std::to_string(dns.unanswered) +
            " DNS queries never received a response (>2s). The resolver is unreachable or dropping requests.",
        "dns and dns.flags.response == 0");
  if (dns.slowest_response > 2000000) {
    std::int64_t mean_us = dns.response_time_count
                               ? dns.response_time_sum / static_cast<std::int64_t>(dns.response_time_count)
                               : 0;
    add("dns-slow", Severity::low,
        "Slowest DNS response took " + fixed(static_cast<double>(dns.slowest_response) / 1000000.0, 1) + "s (mean " +
            fixed(static_cast<double>(mean_us) / 1000.0, 0) + "ms).",
        "dns.flags.response == 1");
  }

  if (index.tls.fatal_alerts > 0)
    add("tls-fatal-alert", Severity::high,
        std::to_string(index.tls.fatal_alerts) + " fatal TLS alert(s): " + name_list(index.tls.alert_descriptions, 3) +
            ". The handshake was rejected \u2014 the named reason is the cause.",
        "tls.alert.level == 2");

  std::uint64_t server_errors = 0;
  for (const auto& [code, count] : index.http.status_codes)
    if (code >= 500) server_errors += count;
  if (server_errors > 4)
    add("http-server-errors", Severity::med,
        std::to_string(server_errors) + " HTTP 5xx responses out of " + std::to_string(index.http.responses) +
            " \u2014 the server is failing, not the network.",
        "http.response.code >= 500");
  if (index.http.credential_requests > 0)
    add("http-cleartext-credentials", Severity::med,
        std::to_string(index.http.credential_requests) +
            " cleartext HTTP request(s) carried an Authorization header or a session cookie. Velmora redacted the "
            "values, but they crossed the wire unencrypted and anyone on this segment could read them.",
        "http.request.method");
  if (icmp.time_exceeded >= 10)
    add("icmp-ttl-exceeded", Severity::med,
        std::to_string(icmp.time_exceeded) +
            " ICMP time-exceeded messages. Either a routing loop is consuming TTL, or a traceroute was running "
            "during the capture.",
        "icmp.type == 11");

  if (index.index_truncated)
    add("index-truncated", Severity::info,
        "Only the first " + std::to_string(packets) +
            " packets were indexed; the capture is longer. Every count below covers the indexed portion only.",
        std::nullopt);
  if (index.flow_table_truncated)
    add("flow-table-truncated", Severity::info,
        "The conversation table hit its ceiling; " + std::to_string(index.unattributed_packets) + " further packets (" +
            std::to_string(index.unattributed_bytes) + " bytes) were not attributed to a conversation.",
        std::nullopt);
  if (index.snapped_packets > 0)
    add("capture-snapped", Severity::info,
        fixed(percent(static_cast<double>(index.snapped_packets),
                      static_cast<double>(std::max<std::uint64_t>(packets, 1))),
              0) +
            "% of packets were truncated by the capture snaplen (" + std::to_string(index.snapped_packets) + " of " +
            std::to_string(packets) + "). Payload-level analysis is limited to what was stored.",
        std::nullopt);
  if (index.damaged)
    add("capture-corrupt", Severity::med,
        "The capture file is damaged after byte " + std::to_string(index.read_stop_offset) +
            ". Packets past that point could not be read.",
        std::nullopt);
  if (index.flows.size() == 1 && packets > 100)
    add("single-conversation", Severity::info,
        "The capture contains exactly one conversation \u2014 a capture filter was probably in effect, so absence of "
        "other traffic is not evidence.",
        std::nullopt);
  bool any_ip = std::any_of(index.flows.begin(), index.flows.end(), [](const Flow& f) {
    return !(f.key.protocol_class == IpProtocolClass::other && f.key.protocol_number == 0);
  });
  if (!any_ip && packets > 50)
    add("no-ip-traffic", Severity::med,
        "No IP conversations were seen at all. The capture may have been taken on the wrong interface, or the "
        "interface sees only broadcast traffic.",
        std::nullopt);

  // Findings of one rule keep the order in which they were produced.
  std::vector<std::size_t> order(out.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
    if (out[a].severity != out[b].severity) return out[a].severity > out[b].severity;
    if (out[a].rule != out[b].rule) return out[a].rule < out[b].rule;
    return a < b;
  });
  std::vector<Finding> sorted;
  sorted.reserve(out.size());
  for (auto i : order) sorted.push_back(std::move(out[i]));
  return sorted;
}

}  // namespace velmora::pcap::analysis
