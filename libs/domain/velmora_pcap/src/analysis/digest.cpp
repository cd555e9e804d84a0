#include "velmora/pcap/analysis/digest.hpp"

#include <algorithm>
#include <charconv>

#include "report_text.hpp"
#include "velmora/pcap/format.hpp"

namespace velmora::pcap::analysis {
namespace {

using detail::fixed;
using detail::join;
using detail::mtu_list;
using detail::name_list;
using detail::percent;
using detail::retransmit_pct;

// Shortest text that reads back as the same double, never in exponent form.
std::string shortest(double v) {
  char buf[400];
  auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed);
  return std::string(buf, r.ptr);
}

std::size_t char_count(std::string_view s) {
  std::size_t n = 0;
  for (unsigned char c : s)
    if ((c & 0xC0) != 0x80) ++n;
  return n;
}

std::string pad_left(std::string_view s, std::size_t width) {  // right-aligned
  auto n = char_count(s);
  return (n < width ? std::string(width - n, ' ') : std::string()) + std::string(s);
}

std::string pad_right(std::string_view s, std::size_t width) {  // left-aligned
  auto n = char_count(s);
  return std::string(s) + (n < width ? std::string(width - n, ' ') : std::string());
}

}  // namespace

std::string render_capture_digest(const CaptureIndex& index, const std::vector<Finding>& findings,
                                  const DigestLimits& limits) {
  std::string out;
  out.reserve(4096);
  auto line = [&](std::string_view s) {
    out += s;
    out += '\n';
  };
  const auto packets = static_cast<std::uint64_t>(index.rows.size());

  line("CAPTURE  " + index.name + "  " + format_count(packets) + " packets \u00b7 " +
       format_byte_size(index.total_bytes) + " \u00b7 " + format_duration_us(analysis::capture_span_us(index)) +
       " \u00b7 link=" + std::string(link_display_name(index.link_kind)) +
       " \u00b7 snaplen=" + (index.snaplen ? std::to_string(index.snaplen) : std::string("unset")));
  if (packets)
    line("  " + format_timestamp_us(index.first_ts) + " \u2192 " + format_timestamp_us(index.last_ts) + " UTC");
  std::string state = index.index_truncated ? "TRUNCATED \u2014 counts below cover the indexed portion only"
                      : index.damaged       ? "PARTIAL \u2014 the file is damaged part-way through"
                      : index.growing       ? "growing \u2014 the capture is still being written"
                                            : "complete";
  line("  index=" + state);
  line("");

  if (!index.protocol_totals.empty()) {
    std::vector<std::pair<ProtocolId, std::uint64_t>> protos;
    for (const auto& [id, total] : index.protocol_totals) protos.emplace_back(id, total.second);
    std::sort(protos.begin(), protos.end(), [](const auto& a, const auto& b) {
      return a.second != b.second ? a.second > b.second : a.first < b.first;
    });
    std::vector<std::string> parts;
    double whole = static_cast<double>(std::max<std::uint64_t>(index.total_bytes, 1));
    for (std::size_t i = 0; i < protos.size() && i < 12; ++i)
      parts.push_back(std::string(protocol_name(protos[i].first)) + " " +
                      fixed(percent(static_cast<double>(protos[i].second), whole), 1) + "%");
    line("PROTOCOLS (share of bytes)");
    line("  " + join(parts, " \u00b7 "));
    line("");
  }

  auto hosts = analysis::top_hosts(index, limits.top_talkers);
  if (!hosts.empty()) {
    line("TOP TALKERS (by bytes)");
    for (const auto& h : hosts)
      line("  " + pad_right(format_ip(h.address), 39) + " " +
           pad_left(format_byte_size(h.bytes_sent + h.bytes_received), 10) + "  " +
           pad_left(format_count(h.packets_sent + h.packets_received), 9) + " pkts  (tx " +
           format_byte_size(h.bytes_sent) + " / rx " + format_byte_size(h.bytes_received) + ")");
    if (index.addresses.size() > hosts.size())
      line("  \u2026 " + std::to_string(index.addresses.size() - hosts.size()) + " further addresses");
    line("");
  }

  auto conversations = analysis::top_conversations(index, analysis::ConversationOrder::bytes, limits.top_conversations);
  if (!conversations.empty()) {
    line("TOP CONVERSATIONS (by bytes)   [flow  endpoints  proto  bytes  pkts  rtt_p50  retx  rst]");
    for (const Flow* f : conversations) {
      auto rtt = analysis::rtt_percentile(*f, 0.5);
      if (!rtt) rtt = f->handshake_rtt;
      std::string rtt_text = rtt ? fixed(static_cast<double>(*rtt) / 1000.0, 1) + "ms" : "-";
      line("  f" + pad_right(std::to_string(f->flow_id), 5) + " " + pad_right(analysis::format_flow_endpoints(*f), 45) +
           " " + pad_right(ip_protocol_class_name(f->key.protocol_class), 5) + " " +
           pad_left(format_byte_size(f->total_bytes()), 9) + " " + pad_left(format_count(f->total_packets()), 8) + " " +
           pad_left(rtt_text, 8) + " " + pad_left(fixed(retransmit_pct(*f), 1), 5) + "% " +
           pad_left(std::to_string(f->resets), 4));
    }
    if (index.flows.size() > conversations.size())
      line("  \u2026 " + std::to_string(index.flows.size() - conversations.size()) + " further conversations");
    if (index.unattributed_packets != 0)
      line("  ! " + format_count(index.unattributed_packets) +
           " packets were not attributed to a conversation (flow-table ceiling)");
    line("");
  }

  std::uint64_t tcp_flows = 0, retx = 0, dup = 0, ooo = 0, resets = 0, zero = 0, tcp_packets = 0, refused = 0,
                unanswered = 0;
  for (const auto& f : index.flows) {
    if (f.key.protocol_class != IpProtocolClass::tcp) continue;
    ++tcp_flows;
    retx += f.retransmissions;
    dup += f.duplicate_acks;
    ooo += f.out_of_order;
    resets += f.resets;
    zero += f.zero_windows;
    tcp_packets += f.total_packets();
    if (analysis::connection_refused(f)) ++refused;
    if (analysis::connection_unanswered(f)) ++unanswered;
  }
  if (tcp_flows) {
    line("TCP HEALTH");
    std::string pct = tcp_packets ? fixed(percent(static_cast<double>(retx), static_cast<double>(tcp_packets)), 2)
                                  : "0.00";
    line("  " + format_count(tcp_flows) + " conversations \u00b7 retransmits " + format_count(retx) + " (" + pct +
         "%) \u00b7 dup-acks " + format_count(dup) + " \u00b7 out-of-order " + format_count(ooo) + " \u00b7 resets " +
         format_count(resets) + " \u00b7 zero-window " + format_count(zero));
    if (refused || unanswered)
      line("  connection attempts: " + std::to_string(refused) + " refused (RST), " + std::to_string(unanswered) +
           " unanswered (no reply at all)");
    line("");
  }

  bool summaries = false;
  auto n = [](std::uint64_t v) { return std::to_string(v); };
  const auto& dns = index.dns;
  if (dns.queries || dns.responses) {
    summaries = true;
    std::string l = "DNS   " + format_count(dns.queries) + " queries \u00b7 " + format_count(dns.responses) +
                    " responses \u00b7 " + n(dns.nxdomain) + " NXDOMAIN \u00b7 " + n(dns.servfail) +
                    " SERVFAIL \u00b7 " + n(dns.unanswered) + " unanswered";
    if (dns.response_time_count) {
      auto mean_us = dns.response_time_sum / static_cast<std::int64_t>(dns.response_time_count);
      l += " \u00b7 mean " + shortest(static_cast<double>(mean_us) / 1000.0) + "ms, slowest " +
           shortest(static_cast<double>(dns.slowest_response) / 1000.0) + "ms";
    }
    line(l);
    if (!dns.failed_names.counts.empty()) line("      failing names: " + name_list(dns.failed_names, 3));
  }
  const auto& tls = index.tls;
  if (tls.client_hellos || tls.alert_packets) {
    summaries = true;
    std::vector<std::string> versions;
    for (const auto& [v, c] : analysis::top_names(tls.record_versions, 4)) versions.push_back(v + "=" + n(c));
    line("TLS   " + n(tls.client_hellos) + " client hellos \u00b7 " + n(tls.server_hellos) + " server hellos \u00b7 " +
         n(tls.alert_packets) + " alerts (" + n(tls.fatal_alerts) + " fatal) \u00b7 " + join(versions, " "));
    if (!tls.server_names.counts.empty()) line("      top SNI: " + name_list(tls.server_names, 4));
    if (!tls.alert_descriptions.counts.empty()) line("      alerts: " + name_list(tls.alert_descriptions, 3));
  }
  const auto& http = index.http;
  if (http.requests || http.responses) {
    summaries = true;
    std::vector<std::string> codes;
    for (const auto& [code, count] : http.status_codes) codes.push_back(n(code) + "=" + n(count));
    line("HTTP  " + n(http.requests) + " requests \u00b7 " + n(http.responses) + " responses \u00b7 " +
         join(codes, " "));
    if (!http.hosts.counts.empty()) line("      top hosts: " + name_list(http.hosts, 3));
  }
  const auto& icmp = index.icmp;
  if (icmp.messages) {
    summaries = true;
    std::string l = "ICMP  " + n(icmp.messages) + " total \u00b7 " + n(icmp.echo_requests) + " echo req \u00b7 " +
                    n(icmp.echo_replies) + " echo reply \u00b7 " + n(icmp.destination_unreachable) +
                    " unreachable \u00b7 " + n(icmp.time_exceeded) + " time-exceeded";
    if (icmp.fragmentation_needed)
      l += " \u00b7 " + n(icmp.fragmentation_needed) + " frag-needed (MTU " + mtu_list(icmp.next_hop_mtus) + ")";
    line(l);
  }
  const auto& arp = index.arp;
  if (arp.requests || arp.replies) {
    summaries = true;
    auto multi = std::count_if(arp.claims.begin(), arp.claims.end(), [](const auto& c) { return c.macs.size() >= 2; });
    line("ARP   " + n(arp.requests) + " requests \u00b7 " + n(arp.replies) + " replies \u00b7 " + n(arp.gratuitous) +
         " gratuitous \u00b7 " + n(static_cast<std::uint64_t>(multi)) + " addresses claimed by >1 MAC");
  }
  const auto& dhcp = index.dhcp;
  if (dhcp.discover || dhcp.ack || dhcp.nak) {
    summaries = true;
    line("DHCP  " + n(dhcp.discover) + " discover \u00b7 " + n(dhcp.offer) + " offer \u00b7 " + n(dhcp.request) +
         " request \u00b7 " + n(dhcp.ack) + " ack \u00b7 " + n(dhcp.nak) + " nak");
  }
  if (summaries) line("");

  if (findings.empty()) {
    line("FINDINGS  none");
  } else {
    line("FINDINGS (" + n(findings.size()) + ")");
    std::size_t written = std::min(findings.size(), limits.findings);
    for (std::size_t i = 0; i < written; ++i) {
      line("  [" + std::string(severity_text(findings[i].severity)) + "] " + findings[i].detail);
      if (findings[i].filter) line("        filter: " + *findings[i].filter);
    }
    if (findings.size() > written)
      line("  \u2026 " + n(findings.size() - written) + " further findings (query kind=findings for the rest)");
  }

  if (out.size() > limits.max_bytes) {
    std::size_t cut = limits.max_bytes;
    while (cut > 0 && (static_cast<unsigned char>(out[cut]) & 0xC0) == 0x80) --cut;
    out.resize(cut);
    out += "\n[digest truncated to fit its size ceiling]\n";
  }
  return out;
}

}  // namespace velmora::pcap::analysis
