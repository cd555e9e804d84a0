/*
 * Renders an analysed capture and its findings as one plain-text report. render_capture_digest
 * bundles its arguments in a DigestInput and runs the section functions in table order, each
 * appending whole lines to the same DigestText. Most sections return before writing their heading
 * when the capture has nothing for them, while the header and findings sections write at least one
 * line. The per-protocol summaries go through a second table, whose functions report whether they
 * wrote. The size ceiling is applied last, to the finished text, so what stands at the end is lost
 * first.
 */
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
  // Fixed notation can be long: the largest double has 309 digits before the point, and the
  // smallest ones need over 320 characters after it. 400 bytes hold any finite value, so the error
  // code is not examined.
  char buf[400];
  auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed);
  // to_chars writes no terminating zero, so the end of the text has to come from r.ptr.
  return std::string(buf, r.ptr);
}

// Counts UTF-8 characters by skipping continuation bytes, which have the bit pattern 10xxxxxx. The
// arrow U+2192 takes three bytes but counts as 1, so padding based on this lines up where a byte
// count would not.
std::size_t char_count(std::string_view s) {
  std::size_t n = 0;
  for (unsigned char c : s)
    if ((c & 0xC0) != 0x80) ++n;
  return n;
}

// Text already at or over the width is returned whole, never cut. The n < width test also keeps
// the unsigned subtraction from wrapping round. pad_left("42", 4) gives two spaces and then 42.
std::string pad_left(std::string_view s, std::size_t width) {  // right-aligned
  auto n = char_count(s);
  return (n < width ? std::string(width - n, ' ') : std::string()) + std::string(s);
}

std::string pad_right(std::string_view s, std::size_t width) {  // left-aligned
  auto n = char_count(s);
  return std::string(s) + (n < width ? std::string(width - n, ' ') : std::string());
}

// Holds references only, so the index, findings and limits must outlive it; it is built and used
// within a single render_capture_digest call. packets() counts the indexed rows, which for a
// truncated index is less than the whole file.
struct DigestInput {
  const CaptureIndex& index;
  const std::vector<Finding>& findings;
  const DigestLimits& limits;
  std::uint64_t packets() const { return static_cast<std::uint64_t>(index.rows.size()); }
};

struct DigestText {
  std::string out;
  // Adds the line break itself, so callers pass text without one. An empty string gives the blank
  // line that separates sections.
  void line(std::string_view s) {
    out += s;
    out += '\n';
  }
};

std::string decimal(std::uint64_t v) { return std::to_string(v); }

void header_section(const DigestInput& in, DigestText& d) {
  const auto& index = in.index;
  d.line("CAPTURE  " + index.name + "  " + format_count(in.packets()) + " packets \u00b7 " +
         format_byte_size(index.total_bytes) + " \u00b7 " + format_duration_us(analysis::capture_span_us(index)) +
         " \u00b7 link=" + std::string(link_display_name(index.link_kind)) +
         " \u00b7 snaplen=" + (index.snaplen ? std::to_string(index.snaplen) : std::string("unset")));
  // With no packets there is no first or last time to show, so the time range is left out.
  if (in.packets())
    d.line("  " + format_timestamp_us(index.first_ts) + " \u2192 " + format_timestamp_us(index.last_ts) + " UTC");
  // The first state that holds wins: an index that is both truncated and damaged is reported as
  // TRUNCATED.
  std::string state = index.index_truncated ? "TRUNCATED \u2014 counts below cover the indexed portion only"
                      : index.damaged       ? "PARTIAL \u2014 the file is damaged part-way through"
                      : index.growing       ? "growing \u2014 the capture is still being written"
                                            : "complete";
  d.line("  index=" + state);
  d.line("");
}

void protocols_section(const DigestInput& in, DigestText& d) {
  const auto& index = in.index;
  if (index.protocol_totals.empty()) return;
  std::vector<std::pair<ProtocolId, std::uint64_t>> protos;
  // The second half of each total is its byte figure, which the sort and the percentages below
  // both use.
  for (const auto& [id, total] : index.protocol_totals) protos.emplace_back(id, total.second);
  // Equal byte totals fall back to the protocol id. std::sort does not keep the order of equal
  // elements, so without this the same capture could list them differently.
  std::sort(protos.begin(), protos.end(), [](const auto& a, const auto& b) {
    return a.second != b.second ? a.second > b.second : a.first < b.first;
  });
  std::vector<std::string> parts;
  // At least 1, so a capture whose packets add up to zero bytes does not lead to a division by
  // zero.
  double whole = static_cast<double>(std::max<std::uint64_t>(index.total_bytes, 1));
  for (std::size_t i = 0; i < protos.size() && i < 12; ++i)
    parts.push_back(std::string(protocol_name(protos[i].first)) + " " +
                    fixed(percent(static_cast<double>(protos[i].second), whole), 1) + "%");
  d.line("PROTOCOLS (share of bytes)");
  d.line("  " + join(parts, " \u00b7 "));
  d.line("");
}

void top_talkers_section(const DigestInput& in, DigestText& d) {
  auto hosts = analysis::top_hosts(in.index, in.limits.top_talkers);
  if (hosts.empty()) return;
  d.line("TOP TALKERS (by bytes)");
  // A fully written IPv6 address is 39 characters, 8 groups of 4 digits and 7 colons, so the
  // figures after it stay in their columns.
  for (const auto& h : hosts)
    d.line("  " + pad_right(format_ip(h.address), 39) + " " +
           pad_left(format_byte_size(h.bytes_sent + h.bytes_received), 10) + "  " +
           pad_left(format_count(h.packets_sent + h.packets_received), 9) + " pkts  (tx " +
           format_byte_size(h.bytes_sent) + " / rx " + format_byte_size(h.bytes_received) + ")");
  // The remainder is the difference of the two sizes: 25 addresses with 10 listed gives "15
  // further addresses".
  if (in.index.addresses.size() > hosts.size())
    d.line("  \u2026 " + std::to_string(in.index.addresses.size() - hosts.size()) + " further addresses");
  d.line("");
}

std::string conversation_row(const Flow& f) {
  // Prefers the median of the flow's round-trip samples and falls back to the handshake's time
  // when there is none. A value of 12340 becomes "12.3ms", and a flow with neither shows "-".
  auto rtt = analysis::rtt_percentile(f, 0.5);
  if (!rtt) rtt = f.handshake_rtt;
  std::string rtt_text = rtt ? fixed(static_cast<double>(*rtt) / 1000.0, 1) + "ms" : "-";
  // The columns must stay in the order of the heading written by top_conversations_section. Since
  // padding never cuts, an overlong value pushes the rest of its row to the right.
  return "  f" + pad_right(std::to_string(f.flow_id), 5) + " " + pad_right(analysis::format_flow_endpoints(f), 45) +
         " " + pad_right(ip_protocol_class_name(f.key.protocol_class), 5) + " " +
         pad_left(format_byte_size(f.total_bytes()), 9) + " " + pad_left(format_count(f.total_packets()), 8) + " " +
         pad_left(rtt_text, 8) + " " + pad_left(fixed(retransmit_pct(f), 1), 5) + "% " +
         pad_left(std::to_string(f.resets), 4);
}

void top_conversations_section(const DigestInput& in, DigestText& d) {
  const auto& index = in.index;
  auto conversations = analysis::top_conversations(index, analysis::ConversationOrder::bytes,
                                                   in.limits.top_conversations);
  if (conversations.empty()) return;
  d.line("TOP CONVERSATIONS (by bytes)   [flow  endpoints  proto  bytes  pkts  rtt_p50  retx  rst]");
  // The pointers refer to flows held elsewhere, not to copies, so the rows are written while the
  // index is still alive.
  for (const Flow* f : conversations) d.line(conversation_row(*f));
  if (index.flows.size() > conversations.size())
    d.line("  \u2026 " + std::to_string(index.flows.size() - conversations.size()) + " further conversations");
  if (index.unattributed_packets != 0)
    d.line("  ! " + format_count(index.unattributed_packets) +
           " packets were not attributed to a conversation (flow-table ceiling)");
  d.line("");
}

void tcp_health_section(const DigestInput& in, DigestText& d) {
  std::uint64_t tcp_flows = 0, retx = 0, dup = 0, ooo = 0, resets = 0, zero = 0, tcp_packets = 0, refused = 0,
                unanswered = 0;
  // Sums over all TCP flows in the index, not just the conversations listed above. Other protocols
  // are skipped first so that the retransmit percentage is taken from TCP packets alone.
  for (const auto& f : in.index.flows) {
    if (f.key.protocol_class != IpProtocolClass::tcp) continue;
    ++tcp_flows;
    retx += f.retransmissions;
    dup += f.duplicate_acks;
    ooo += f.out_of_order;
    resets += f.resets;
    zero += f.zero_windows;
    tcp_packets += f.total_packets();
    // These two count conversations, whereas the sums above add up counters kept within each flow.
    if (analysis::connection_refused(f)) ++refused;
    if (analysis::connection_unanswered(f)) ++unanswered;
  }
  if (!tcp_flows) return;
  d.line("TCP HEALTH");
  // 3 retransmits in 200 packets give "1.50". The fixed "0.00" avoids dividing by zero and keeps
  // the same two decimals.
  std::string pct = tcp_packets ? fixed(percent(static_cast<double>(retx), static_cast<double>(tcp_packets)), 2)
                                : "0.00";
  d.line("  " + format_count(tcp_flows) + " conversations \u00b7 retransmits " + format_count(retx) + " (" + pct +
         "%) \u00b7 dup-acks " + format_count(dup) + " \u00b7 out-of-order " + format_count(ooo) + " \u00b7 resets " +
         format_count(resets) + " \u00b7 zero-window " + format_count(zero));
  if (refused || unanswered)
    d.line("  connection attempts: " + std::to_string(refused) + " refused (RST), " + std::to_string(unanswered) +
           " unanswered (no reply at all)");
  d.line("");
}

// The per-protocol lines: each writes only for a protocol the capture holds,
// and says whether it wrote.
bool dns_lines(const CaptureIndex& index, DigestText& d) {
  const auto& dns = index.dns;
  // Either side is enough, so a capture that saw just the queries or just the responses still gets
  // its line.
  if (!dns.queries && !dns.responses) return false;
  std::string l = "DNS   " + format_count(dns.queries) + " queries \u00b7 " + format_count(dns.responses) +
                  " responses \u00b7 " + decimal(dns.nxdomain) + " NXDOMAIN \u00b7 " + decimal(dns.servfail) +
                  " SERVFAIL \u00b7 " + decimal(dns.unanswered) + " unanswered";
  // Without a timed response there is no mean to compute, and the division below would be by zero.
  if (dns.response_time_count) {
    // The count is cast to a signed type so that the division is not done in unsigned arithmetic.
    // The result is whole microseconds: a sum of 10001 over 3 responses gives 3333, shown as
    // 3.333ms.
    auto mean_us = dns.response_time_sum / static_cast<std::int64_t>(dns.response_time_count);
    l += " \u00b7 mean " + shortest(static_cast<double>(mean_us) / 1000.0) + "ms, slowest " +
         shortest(static_cast<double>(dns.slowest_response) / 1000.0) + "ms";
  }
  d.line(l);
  if (!dns.failed_names.counts.empty()) d.line("      failing names: " + name_list(dns.failed_names, 3));
  return true;
}

bool tls_lines(const CaptureIndex& index, DigestText& d) {
  const auto& tls = index.tls;
  if (!tls.client_hellos && !tls.alert_packets) return false;
  std::vector<std::string> versions;
  // Keeps at most four versions, each as name=count.
  for (const auto& [v, c] : analysis::top_names(tls.record_versions, 4)) versions.push_back(v + "=" + decimal(c));
  d.line("TLS   " + decimal(tls.client_hellos) + " client hellos \u00b7 " + decimal(tls.server_hellos) +
         " server hellos \u00b7 " + decimal(tls.alert_packets) + " alerts (" + decimal(tls.fatal_alerts) +
         " fatal) \u00b7 " + join(versions, " "));
  if (!tls.server_names.counts.empty()) d.line("      top SNI: " + name_list(tls.server_names, 4));
  if (!tls.alert_descriptions.counts.empty()) d.line("      alerts: " + name_list(tls.alert_descriptions, 3));
  return true;
}

bool http_lines(const CaptureIndex& index, DigestText& d) {
  const auto& http = index.http;
  if (!http.requests && !http.responses) return false;
  std::vector<std::string> codes;
  // Each status becomes code=count, so twelve responses with status 200 read "200=12". The order
  // is that of the container.
  for (const auto& [code, count] : http.status_codes) codes.push_back(decimal(code) + "=" + decimal(count));
  d.line("HTTP  " + decimal(http.requests) + " requests \u00b7 " + decimal(http.responses) + " responses \u00b7 " +
         join(codes, " "));
  if (!http.hosts.counts.empty()) d.line("      top hosts: " + name_list(http.hosts, 3));
  return true;
}

bool icmp_lines(const CaptureIndex& index, DigestText& d) {
  const auto& icmp = index.icmp;
  if (!icmp.messages) return false;
  std::string l = "ICMP  " + decimal(icmp.messages) + " total \u00b7 " + decimal(icmp.echo_requests) +
                  " echo req \u00b7 " + decimal(icmp.echo_replies) + " echo reply \u00b7 " +
                  decimal(icmp.destination_unreachable) + " unreachable \u00b7 " + decimal(icmp.time_exceeded) +
                  " time-exceeded";
  if (icmp.fragmentation_needed)
    l += " \u00b7 " + decimal(icmp.fragmentation_needed) + " frag-needed (MTU " + mtu_list(icmp.next_hop_mtus) + ")";
  d.line(l);
  return true;
}

bool arp_lines(const CaptureIndex& index, DigestText& d) {
  const auto& arp = index.arp;
  if (!arp.requests && !arp.replies) return false;
  // Counts addresses, not claims: one address with three MACs adds 1. count_if returns a signed
  // number, hence the cast before decimal().
  auto multi = std::count_if(arp.claims.begin(), arp.claims.end(), [](const auto& c) { return c.macs.size() >= 2; });
  d.line("ARP   " + decimal(arp.requests) + " requests \u00b7 " + decimal(arp.replies) + " replies \u00b7 " +
         decimal(arp.gratuitous) + " gratuitous \u00b7 " + decimal(static_cast<std::uint64_t>(multi)) +
         " addresses claimed by >1 MAC");
  return true;
}

bool dhcp_lines(const CaptureIndex& index, DigestText& d) {
  const auto& dhcp = index.dhcp;
  if (!dhcp.discover && !dhcp.ack && !dhcp.nak) return false;
  d.line("DHCP  " + decimal(dhcp.discover) + " discover \u00b7 " + decimal(dhcp.offer) + " offer \u00b7 " +
         decimal(dhcp.request) + " request \u00b7 " + decimal(dhcp.ack) + " ack \u00b7 " + decimal(dhcp.nak) + " nak");
  return true;
}

// The order here is the order in the report. A new protocol needs a function with this signature
// and an entry in this table.
constexpr bool (*k_protocol_lines[])(const CaptureIndex&, DigestText&) = {dns_lines,  tls_lines, http_lines,
                                                                          icmp_lines, arp_lines, dhcp_lines};

void protocol_summaries_section(const DigestInput& in, DigestText& d) {
  bool wrote = false;
  // The call must stay on the left of ||. With wrote first, short-circuiting would skip every
  // remaining protocol once one had written its line.
  for (auto lines : k_protocol_lines) wrote = lines(in.index, d) || wrote;
  // One blank line closes the whole block, and none is written when no protocol had anything to
  // say.
  if (wrote) d.line("");
}

void findings_section(const DigestInput& in, DigestText& d) {
  const auto& findings = in.findings;
  // States the absence outright instead of leaving the section out, so a reader can tell that
  // there were no findings.
  if (findings.empty()) {
    d.line("FINDINGS  none");
    return;
  }
  d.line("FINDINGS (" + decimal(findings.size()) + ")");
  // The smaller of the two bounds the loop, so a limit above the number of findings cannot index
  // past the end.
  std::size_t written = std::min(findings.size(), in.limits.findings);
  for (std::size_t i = 0; i < written; ++i) {
    d.line("  [" + std::string(severity_text(findings[i].severity)) + "] " + findings[i].detail);
    if (findings[i].filter) d.line("        filter: " + *findings[i].filter);
  }
  // With 12 findings and a limit of 5 this reports 7 further ones.
  if (findings.size() > written)
    d.line("  \u2026 " + decimal(findings.size() - written) + " further findings (query kind=findings for the rest)");
}

// The digest's sections in the order they are written.
constexpr void (*k_digest_sections[])(const DigestInput&, DigestText&) = {
    header_section,     protocols_section,          top_talkers_section, top_conversations_section,
    tcp_health_section, protocol_summaries_section, findings_section};

// Cut at the ceiling, never inside a character.
void fit_ceiling(std::string& out, std::size_t max_bytes) {
  if (out.size() <= max_bytes) return;
  // out[cut] is the first byte to be dropped. If it is a continuation byte, its character began
  // earlier, so the cut moves back to that character's first byte. With a limit of 10 and a
  // two-byte character at positions 9 and 10, the cut becomes 9 and both bytes go.
  std::size_t cut = max_bytes;
  while (cut > 0 && (static_cast<unsigned char>(out[cut]) & 0xC0) == 0x80) --cut;
  out.resize(cut);
  // Starts with a line break because the cut can fall in the middle of a line.
  out += "\n[digest truncated to fit its size ceiling]\n";
}

}  // namespace

std::string render_capture_digest(const CaptureIndex& index, const std::vector<Finding>& findings,
                                  const DigestLimits& limits) {
  const DigestInput in{index, findings, limits};
  DigestText d;
  // Sets aside room up front to save regrowth while lines are appended; a longer digest still
  // grows as needed.
  d.out.reserve(4096);
  for (auto section : k_digest_sections) section(in, d);
  fit_ceiling(d.out, limits.max_bytes);
  // d.out is a member of a local object, not a local variable itself, so a plain return would copy
  // the string.
  return std::move(d.out);
}

}  // namespace velmora::pcap::analysis
