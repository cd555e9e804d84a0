/*
 * Turns a finished CaptureIndex into findings, a plain-text digest and filter matches, reading the
 * index without changing it. compute_findings holds the index's counters and flows against fixed
 * thresholds and returns the results with the most severe first. render_capture_digest takes such
 * a list from its caller, prints it in the order given after the traffic tables, and cuts the text
 * to a size limit last of all. The filter functions turn an index row into a FilterRow and
 * evaluate it, and select_packets runs them over all rows, opening the capture only for filters
 * that need a dissection.
 */
#include "velmora/pcap/index.hpp"

#include <algorithm>
#include <charconv>
#include <cstdio>

#include "velmora/pcap/dissect.hpp"

namespace velmora::pcap::index {
namespace {

using analysis::Flow;

// Rounds to the given number of decimals, so 2.345 with one decimal gives 2.3. snprintf bounds the
// write, and text longer than 63 characters would be cut.
std::string fixed(double v, int decimals) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.*f", decimals, v);
  return buf;
}

// Shortest text that reads back as the same double, never in exponent form.
std::string shortest(double v) {
  // Without an exponent the largest double takes 309 digits and the smallest ones a little over
  // 320 characters, so 400 bytes hold any finite value and the conversion cannot run out of room.
  char buf[400];
  auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed);
  return std::string(buf, r.ptr);
}

// Requires a nonzero whole. The callers either test the divisor first or raise it to at least 1.
double percent(double part, double whole) { return part * 100.0 / whole; }

// Puts the separator before every part but the first, so an empty list gives an empty string and a
// single part carries no separator.
std::string join(const std::vector<std::string>& parts, std::string_view sep) {
  std::string out;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i) out += sep;
    out += parts[i];
  }
  return out;
}

// Takes up to n entries in the order top_names gives them and puts the count after each name, as
// in "a ×3, b ×1".
std::string name_list(const analysis::NameCounter& counter, std::size_t n) {
  std::vector<std::string> parts;
  for (const auto& [text, count] : analysis::top_names(counter, n)) parts.push_back(text + " \u00d7" + std::to_string(count));
  return join(parts, ", ");
}

// Shows at most the first four values in stored order, so 1400 and 1280 become "1400/1280". An
// empty list gives an empty string.
std::string mtu_list(const std::vector<std::uint16_t>& mtus) {
  std::vector<std::string> parts;
  for (std::size_t i = 0; i < mtus.size() && i < 4; ++i) parts.push_back(std::to_string(mtus[i]));
  return join(parts, "/");
}

// Six two-digit bytes and five colons make 17 characters, so the 18-byte buffer is exactly filled
// once the terminator is added.
std::string mac_text(const MacAddress& m) {
  char buf[18];
  const auto& b = m.bytes;
  std::snprintf(buf, sizeof buf, "%02x:%02x:%02x:%02x:%02x:%02x", b[0], b[1], b[2], b[3], b[4], b[5]);
  return buf;
}

// Retransmissions as a share of the packets of both directions; 3 of 150 gives 2.0. A flow without
// packets counts as 0, which keeps the division defined for the digest, where short flows are not
// sifted out beforehand.
double retransmit_pct(const Flow& f) {
  auto packets = f.total_packets();
  return packets ? percent(f.retransmissions, static_cast<double>(packets)) : 0.0;
}

// Evidence of one direction: from `side` (0 = endpoint A) to the other endpoint.
std::string direction_filter(const Flow& f, int side, std::string_view tail) {
  // Side 0 makes endpoint A the source and any other value makes it B. The tail is joined with
  // "and", so it has to be a complete condition by itself.
  const auto& from = side == 0 ? f.key.address_a : f.key.address_b;
  const auto& to = side == 0 ? f.key.address_b : f.key.address_a;
  return "ip.src == " + format_ip(from) + " and ip.dst == " + format_ip(to) + " and " + std::string(tail);
}

// Lists the first n flows in the order of the vector. The pointers must still refer to living
// flows, which holds here because they point into the caller's index.
std::string endpoints_of_first(const std::vector<const Flow*>& flows, std::size_t n) {
  std::vector<std::string> parts;
  for (std::size_t i = 0; i < flows.size() && i < n; ++i) parts.push_back(analysis::format_flow_endpoints(*flows[i]));
  return join(parts, ", ");
}

// Counts UTF-8 characters by skipping continuation bytes, whose top two bits are 10. An ellipsis
// takes three bytes but counts as one, so column widths stay right for non-ASCII text.
std::size_t char_count(std::string_view s) {
  std::size_t n = 0;
  for (unsigned char c : s)
    if ((c & 0xC0) != 0x80) ++n;
  return n;
}

// Text that is already wide enough is returned whole, not cut. The comparison must come before the
// subtraction, because width - n is unsigned and would wrap to a huge count.
std::string pad_left(std::string_view s, std::size_t width) {  // right-aligned
  auto n = char_count(s);
  return (n < width ? std::string(width - n, ' ') : std::string()) + std::string(s);
}

// Same rule as pad_left with the spaces after the text, so an overlong cell pushes the rest of its
// row to the right.
std::string pad_right(std::string_view s, std::size_t width) {  // left-aligned
  auto n = char_count(s);
  return std::string(s) + (n < width ? std::string(width - n, ' ') : std::string());
}

}  // namespace

// The enum value is the array index, so the names must stay in the order of the enumerators, and a
// new severity needs a new entry here.
std::string_view severity_text(Severity s) {
  constexpr std::string_view names[] = {"info", "low", "med", "high"};
  return names[static_cast<unsigned>(s)];
}

// Each rule appends its findings on its own, in the order written below, and a final sort puts
// them in report order. Repeated rules, such as stalls and retransmissions, name only their first
// few flows to keep the list short.
std::vector<Finding> compute_findings(const CaptureIndex& index) {
  std::vector<Finding> out;
  // The rule is stored as a string_view that outlives this call inside the returned Finding, so it
  // must be a string literal and not a temporary string. The braces fill the members in
  // declaration order: detail, filter, rule, severity.
  auto add = [&](std::string_view rule, Severity sev, std::string detail, std::optional<std::string> filter) {
    out.push_back({std::move(detail), std::move(filter), rule, sev});
  };
  const auto packets = static_cast<std::uint64_t>(index.rows.size());

  const auto& icmp = index.icmp;
  if (icmp.fragmentation_needed > 0) {
    // With no next-hop MTU recorded the whole clause is dropped, so the message does not end in an
    // empty list.
    std::string suffix = icmp.next_hop_mtus.empty() ? "" : ", next-hop MTU " + mtu_list(icmp.next_hop_mtus);
    add("mtu-black-hole", Severity::high,
        std::to_string(icmp.fragmentation_needed) + " ICMP fragmentation-needed messages" + suffix +
            ". A path MTU is smaller than the sender is using and the Don't Fragment bit is set \u2014 large transfers "
            "will stall while small ones succeed.",
        "icmp.type == 3 and icmp.code == 4");
  }

  // These pointers refer to elements of index.flows and stay valid because the index is const and
  // the vector is not resized during the call.
  std::vector<const Flow*> stalled;
  // Stall lengths are in microseconds, so a flow qualifies from exactly one second upwards.
  for (const auto& f : index.flows)
    if (f.longest_zero_window_stall > 999999) stalled.push_back(&f);
  // Longest stall first. The flow id breaks ties because std::sort does not keep equal elements in
  // order, and the five flows picked below should not vary.
  std::sort(stalled.begin(), stalled.end(), [](const Flow* a, const Flow* b) {
    if (a->longest_zero_window_stall != b->longest_zero_window_stall)
      return a->longest_zero_window_stall > b->longest_zero_window_stall;
    return a->flow_id < b->flow_id;
  });
  // Only the five longest stalls get a finding of their own. With seven stalled flows, the
  // remaining two are reported as one number by the next rule.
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
  // Uses its own rule name and a lower severity, so the final sort places it after the individual
  // stalls.
  if (stalled.size() > 5)
    add("tcp-zero-window-stall-more", Severity::med,
        std::to_string(stalled.size() - 5) + " further conversations also stalled on a zero window.", "tcp.window == 0");

  // A flow needs at least 100 packets before its rate counts. One retransmission in 20 packets is
  // 5% but is passed over here, while 2 in 100 is just enough.
  std::vector<const Flow*> lossy;
  for (const auto& f : index.flows)
    if (f.total_packets() >= 100 && retransmit_pct(f) >= 2.0) lossy.push_back(&f);
  // Highest rate first, with the flow id as tie-breaker so that the choice of five is repeatable.
  std::sort(lossy.begin(), lossy.end(), [](const Flow* a, const Flow* b) {
    if (retransmit_pct(*a) != retransmit_pct(*b)) return retransmit_pct(*a) > retransmit_pct(*b);
    return a->flow_id < b->flow_id;
  });
  for (std::size_t i = 0; i < lossy.size() && i < 5; ++i) {
    const Flow& f = *lossy[i];
    double pct = retransmit_pct(f);
    // The filter follows the side that retransmitted; both sides, both directions.
    std::string filter;
    // Looks at the sides separately, so that a flow with loss in one direction gets a filter for
    // that direction only. If neither side has a count, the filter falls back to endpoint A as the
    // source.
    bool from_a = f.sides[0].retransmissions != 0, from_b = f.sides[1].retransmissions != 0;
    if (from_a && from_b) {
      filter = "ip.addr == " + format_ip(f.key.address_a) + " and ip.addr == " + format_ip(f.key.address_b) +
               " and tcp.analysis.retransmission";
    } else {
      filter = direction_filter(f, from_b ? 1 : 0, "tcp.analysis.retransmission");
    }
    // The severity depends on the unrounded rate: 8 of 160 is 5.0% and high, 4 of 160 is 2.5% and
    // medium.
    add("tcp-retransmission", pct >= 5.0 ? Severity::high : Severity::med,
        analysis::format_flow_endpoints(f) + " retransmitted " + fixed(pct, 1) + "% of its packets (" +
            std::to_string(f.retransmissions) + " of " + std::to_string(f.total_packets()) +
            ") \u2014 packet loss or a congested path.",
        filter);
  }

  // Sums every TCP flow, including those too short for the rule above. Fifty flows of 20 packets
  // with one retransmission each are not listed singly, yet together they make 50 of 1000, or 5%,
  // and are reported here.
  std::uint64_t tcp_packets = 0, tcp_retx = 0;
  for (const auto& f : index.flows)
    if (f.key.protocol_class == IpProtocolClass::tcp) {
      tcp_packets += f.total_packets();
      tcp_retx += f.retransmissions;
    }
  // The packet minimum is tested first, which also keeps percent from dividing by zero.
  if (tcp_packets > 99 && percent(static_cast<double>(tcp_retx), static_cast<double>(tcp_packets)) >= 2.0)
    add("tcp-retransmission-overall", Severity::med,
        "Capture-wide TCP retransmission rate is " +
            fixed(percent(static_cast<double>(tcp_retx), static_cast<double>(tcp_packets)), 1) + "% (" +
            std::to_string(tcp_retx) + " of " + std::to_string(tcp_packets) + " TCP packets).",
        "tcp.analysis.retransmission");

  // The two predicates are asked independently for each flow. The findings give the full number of
  // matches but name only the first three, in flow order.
  std::vector<const Flow*> refused, unanswered;
  for (const auto& f : index.flows) {
    if (analysis::connection_refused(f)) refused.push_back(&f);
    if (analysis::connection_unanswered(f)) unanswered.push_back(&f);
  }
  if (!refused.empty())
    add("tcp-connection-refused", Severity::med,
        std::to_string(refused.size()) + " connection attempt(s) were refused with a RST: " +
            endpoints_of_first(refused, 3) +
            ". Something answered and declined \u2014 the port is closed or an ACL rejected it.",
        "tcp.flags.reset == 1");
  if (!unanswered.empty())
    add("tcp-connection-unanswered", Severity::high,
        std::to_string(unanswered.size()) + " connection attempt(s) got no reply at all: " +
            endpoints_of_first(unanswered, 3) +
            ". Nothing answered \u2014 a dropped SYN, a black-holed route, or a silently-discarding firewall.",
        "tcp.flags.syn == 1 and tcp.flags.ack == 0");

  // One finding per address. The message counts all the MACs recorded for the claim but spells out
  // no more than four.
  for (const auto& claim : index.arp.claims) {
    if (claim.macs.size() < 2) continue;
    std::vector<std::string> macs;
    for (std::size_t i = 0; i < claim.macs.size() && i < 4; ++i) macs.push_back(mac_text(claim.macs[i]));
    add("duplicate-ip-address", Severity::high,
        format_ip(claim.address) + " is claimed by " + std::to_string(claim.macs.size()) + " different MAC addresses (" +
            join(macs, ", ") +
            "). Two hosts share one address; connectivity will fail intermittently and asymmetrically.",
        "arp and arp.src.proto_ipv4 == " + format_ip(claim.address));
  }

  const auto& dns = index.dns;
  // Only these three response codes count as failures here. Both limits must be met: 6 failures in
  // 50 responses are 12% and reported, 4 in 10 are too few, and 5 in 60 are only about 8%.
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
  // Times are in microseconds, so the slowest response must take more than two seconds.
  if (dns.slowest_response > 2000000) {
    // The mean is a whole number of microseconds, and 0 when no response time was measured, which
    // avoids dividing by zero.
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
        std::to_string(index.tls.fatal_alerts) + " fatal TLS alert(s): " +
            name_list(index.tls.alert_descriptions, 3) +
            ". The handshake was rejected \u2014 the named reason is the cause.",
        "tls.alert.level == 2");

  // Adds up all codes from 500 upwards without an upper bound, the same range that the finding's
  // filter selects. Five such responses are needed for a finding.
  std::uint64_t server_errors = 0;
  for (const auto& [code, count] : index.http.status_codes)
    if (code >= 500) server_errors += count;
  if (server_errors > 4)
    add("http-server-errors", Severity::med,
        std::to_string(server_errors) + " HTTP 5xx responses out of " + std::to_string(index.http.responses) +
            " \u2014 the server is failing, not the network.",
        "http.response.code >= 500");
  // A single such request is enough. The detail carries only the number of requests, no host and
  // no header value.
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

  // From here on the findings describe how complete the capture is and not packets in it, so they
  // pass nullopt and the digest prints no filter line for them.
  if (index.index_truncated)
    add("index-truncated", Severity::info,
        "Only the first " + std::to_string(packets) +
            " packets were indexed; the capture is longer. Every count below covers the indexed portion only.",
        std::nullopt);
  if (index.flow_table_truncated)
    add("flow-table-truncated", Severity::info,
        "The conversation table hit its ceiling; " + std::to_string(index.unattributed_packets) +
            " further packets (" + std::to_string(index.unattributed_bytes) +
            " bytes) were not attributed to a conversation.",
        std::nullopt);
  // The divisor is raised to at least 1 so that a nonzero snapped count with no indexed rows still
  // gives a finite percentage.
  if (index.snapped_packets > 0)
    add("capture-snapped", Severity::info,
        fixed(percent(static_cast<double>(index.snapped_packets), static_cast<double>(std::max<std::uint64_t>(packets, 1))), 0) +
            "% of packets were truncated by the capture snaplen (" + std::to_string(index.snapped_packets) + " of " +
            std::to_string(packets) + "). Payload-level analysis is limited to what was stored.",
        std::nullopt);
  if (index.damaged)
    add("capture-corrupt", Severity::med,
        "The capture file is damaged after byte " + std::to_string(index.read_stop_offset) +
            ". Packets past that point could not be read.",
        std::nullopt);
  // More than 100 packets are required, since a short capture with one conversation says little
  // about a capture filter.
  if (index.flows.size() == 1 && packets > 100)
    add("single-conversation", Severity::info,
        "The capture contains exactly one conversation \u2014 a capture filter was probably in effect, so absence of "
        "other traffic is not evidence.",
        std::nullopt);
  // A flow is taken as non-IP only when its class is "other" and its protocol number is 0. A flow
  // of class "other" with number 47 still counts as IP. With no flows at all the result is false.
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
  // Sorts positions instead of the findings themselves, so the original position is at hand as the
  // last tie-breaker.
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
    // Relies on the enumerators rising from info to high; reordering them would change the report
    // order.
    if (out[a].severity != out[b].severity) return out[a].severity > out[b].severity;
    if (out[a].rule != out[b].rule) return out[a].rule < out[b].rule;
    return a < b;
  });
  std::vector<Finding> sorted;
  sorted.reserve(out.size());
  // Each position occurs once in the order, so each finding is moved out once. The moves must wait
  // until sorting is done, because the comparison reads the findings.
  for (auto i : order) sorted.push_back(std::move(out[i]));
  return sorted;
}

// Units are decimal, so 1536 bytes gives "1.54 KB". GB is the largest unit, and bigger sizes just
// get more digits.
std::string format_byte_size(std::uint64_t bytes) {
  if (bytes == 0) return "0 B";
  if (bytes < 1000) return std::to_string(bytes) + " B";
  auto v = static_cast<double>(bytes);
  if (bytes < 1000000) return fixed(v / 1e3, 2) + " KB";
  if (bytes < 1000000000) return fixed(v / 1e6, 2) + " MB";
  return fixed(v / 1e9, 2) + " GB";
}

// Negative spans are shown as zero and anything below a millisecond is dropped. 3723004500 becomes
// 01:02:03.004. Hours do not roll over into days; past 99 they take more digits.
std::string format_duration_us(std::int64_t micros) {
  if (micros < 0) micros = 0;
  auto ms = micros / 1000;
  char buf[64];
  std::snprintf(buf, sizeof buf, "%02lld:%02lld:%02lld.%03lld", static_cast<long long>(ms / 3600000),
                static_cast<long long>(ms / 60000 % 60), static_cast<long long>(ms / 1000 % 60),
                static_cast<long long>(ms % 1000));
  return buf;
}

// Splits the time into days, seconds of the day and milliseconds, rounding down at every step so
// that times before 1970 also work: -1 gives 1969-12-31 23:59:59.999.
std::string format_timestamp_us(std::int64_t micros) {
  // C++ division rounds towards zero, so one is subtracted when there is a remainder and the signs
  // differ. -1 / 1000 becomes -1 instead of 0, and the parts below come out non-negative.
  auto floor_div = [](std::int64_t a, std::int64_t b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); };
  std::int64_t ms_total = floor_div(micros, 1000);
  std::int64_t secs = floor_div(ms_total, 1000);
  auto ms = ms_total - secs * 1000;
  std::int64_t days = floor_div(secs, 86400);
  std::int64_t sod = secs - days * 86400;
  // Civil date from days since 1970-01-01 (proleptic Gregorian).
  std::int64_t z = days + 719468;
  // Days are now counted from 1 March of year 0, which puts a leap day at the end of its year. The
  // calendar repeats every 146097 days, or 400 years. For 1970-01-01, z is 719468, era is 4 and
  // doe is 135080.
  std::int64_t era = floor_div(z, 146097);
  std::int64_t doe = z - era * 146097;
  // Takes the leap days out before dividing by 365, giving a year of 0 to 399 within the era. In
  // the example, (135080 - 92 + 3 - 0) / 365 is 369, so y starts as 1969.
  std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  std::int64_t y = yoe + era * 400;
  std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  // Months run from 0 for March to 11 for February, and each five months from March span 153 days.
  // In the example doy is 306, which gives mp 10, day 1 and month 1.
  std::int64_t mp = (5 * doy + 2) / 153;
  std::int64_t d = doy - (153 * mp + 2) / 5 + 1;
  std::int64_t m = mp < 10 ? mp + 3 : mp - 9;
  // January and February belong to the year that began the previous March, so the civil year is
  // one higher; the example's 1969 becomes 1970.
  if (m <= 2) ++y;
  char buf[96];
  std::snprintf(buf, sizeof buf, "%04lld-%02lld-%02lld %02lld:%02lld:%02lld.%03lld", static_cast<long long>(y),
                static_cast<long long>(m), static_cast<long long>(d), static_cast<long long>(sod / 3600),
                static_cast<long long>(sod / 60 % 60), static_cast<long long>(sod % 60), static_cast<long long>(ms));
  return buf;
}

// A comma goes in wherever the number of digits left is a multiple of three, except at the start.
// 1234567 gets one with six and one with three digits left, giving 1,234,567.
std::string format_count(std::uint64_t n) {
  std::string digits = std::to_string(n), out;
  for (std::size_t i = 0; i < digits.size(); ++i) {
    if (i && (digits.size() - i) % 3 == 0) out += ',';
    out += digits[i];
  }
  return out;
}

// Writes the sections in a fixed order and leaves out those without data; the capture header and
// the findings part are present in any case. Findings come last, so they are the first to go when
// the text is over the size limit.
std::string render_capture_digest(const CaptureIndex& index, const std::vector<Finding>& findings,
                                  const DigestLimits& limits) {
  std::string out;
  out.reserve(4096);
  auto line = [&](std::string_view s) {
    out += s;
    out += '\n';
  };
  const auto packets = static_cast<std::uint64_t>(index.rows.size());

  line("CAPTURE  " + index.name + "  " + format_count(packets) + " packets \u00b7 " + format_byte_size(index.total_bytes) +
       " \u00b7 " + format_duration_us(analysis::capture_span_us(index)) + " \u00b7 link=" +
       std::string(link_display_name(index.link_kind)) + " \u00b7 snaplen=" +
       (index.snaplen ? std::to_string(index.snaplen) : std::string("unset")));
  // With no packets there is no meaningful first and last time, so the line is left out.
  if (packets)
    line("  " + format_timestamp_us(index.first_ts) + " \u2192 " + format_timestamp_us(index.last_ts) + " UTC");
  // Only one state is shown, the first that applies, so a truncated index hides the damaged and
  // growing states.
  std::string state = index.index_truncated ? "TRUNCATED \u2014 counts below cover the indexed portion only"
                      : index.damaged       ? "PARTIAL \u2014 the file is damaged part-way through"
                      : index.growing       ? "growing \u2014 the capture is still being written"
                                            : "complete";
  line("  index=" + state);
  line("");

  if (!index.protocol_totals.empty()) {
    std::vector<std::pair<ProtocolId, std::uint64_t>> protos;
    // The second member of each total is the one used as the byte count. Equal counts are ordered
    // by protocol id so the line is repeatable.
    for (const auto& [id, total] : index.protocol_totals) protos.emplace_back(id, total.second);
    std::sort(protos.begin(), protos.end(), [](const auto& a, const auto& b) {
      return a.second != b.second ? a.second > b.second : a.first < b.first;
    });
    std::vector<std::string> parts;
    // Raised to at least 1 so that a capture without bytes does not divide by zero.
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
    // The address column is 39 wide because a full IPv6 address has eight groups of four digits
    // and seven colons.
    for (const auto& h : hosts)
      line("  " + pad_right(format_ip(h.address), 39) + " " + pad_left(format_byte_size(h.bytes_sent + h.bytes_received), 10) +
           "  " + pad_left(format_count(h.packets_sent + h.packets_received), 9) + " pkts  (tx " +
           format_byte_size(h.bytes_sent) + " / rx " + format_byte_size(h.bytes_received) + ")");
    // With 20 addresses and 8 shown, this reports 12 further ones.
    if (index.addresses.size() > hosts.size())
      line("  \u2026 " + std::to_string(index.addresses.size() - hosts.size()) + " further addresses");
    line("");
  }

  auto conversations = analysis::top_conversations(index, analysis::ConversationOrder::bytes, limits.top_conversations);
  if (!conversations.empty()) {
    line("TOP CONVERSATIONS (by bytes)   [flow  endpoints  proto  bytes  pkts  rtt_p50  retx  rst]");
    for (const Flow* f : conversations) {
      // Prefers the median of the measured round trips, falls back to the handshake's, and prints
      // "-" when neither exists.
      auto rtt = analysis::rtt_percentile(*f, 0.5);
      if (!rtt) rtt = f->handshake_rtt;
      std::string rtt_text = rtt ? fixed(static_cast<double>(*rtt) / 1000.0, 1) + "ms" : "-";
      // The cells must stay in the order of the column names in the heading above. Names are
      // padded on the right and numbers on the left.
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

  // Totals over TCP flows only. They are summed afresh from the flows and owe nothing to the
  // findings passed in.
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
    // Guards against TCP flows that hold no packets, where the percentage would divide by zero.
    std::string pct = tcp_packets ? fixed(percent(static_cast<double>(retx), static_cast<double>(tcp_packets)), 2) : "0.00";
    line("  " + format_count(tcp_flows) + " conversations \u00b7 retransmits " + format_count(retx) + " (" + pct +
         "%) \u00b7 dup-acks " + format_count(dup) + " \u00b7 out-of-order " + format_count(ooo) + " \u00b7 resets " +
         format_count(resets) + " \u00b7 zero-window " + format_count(zero));
    if (refused || unanswered)
      line("  connection attempts: " + std::to_string(refused) + " refused (RST), " + std::to_string(unanswered) +
           " unanswered (no reply at all)");
    line("");
  }

  // Remembers whether any protocol line was written, so that one blank line closes the whole group
  // and none appears when the group is empty.
  bool summaries = false;
  auto n = [](std::uint64_t v) { return std::to_string(v); };
  const auto& dns = index.dns;
  if (dns.queries || dns.responses) {
    summaries = true;
    std::string l = "DNS   " + format_count(dns.queries) + " queries \u00b7 " + format_count(dns.responses) +
                    " responses \u00b7 " + n(dns.nxdomain) + " NXDOMAIN \u00b7 " + n(dns.servfail) + " SERVFAIL \u00b7 " +
                    n(dns.unanswered) + " unanswered";
    if (dns.response_time_count) {
      // The mean is cut to whole microseconds, so printing it in milliseconds needs at most three
      // decimals: 12345 gives "12.345ms" and 12000 gives "12ms".
      auto mean_us = dns.response_time_sum / static_cast<std::int64_t>(dns.response_time_count);
      l += " \u00b7 mean " + shortest(static_cast<double>(mean_us) / 1000.0) + "ms, slowest " +
           shortest(static_cast<double>(dns.slowest_response) / 1000.0) + "ms";
    }
    line(l);
    if (!dns.failed_names.counts.empty()) line("      failing names: " + name_list(dns.failed_names, 3));
  }
  const auto& tls = index.tls;
  // Alerts alone are enough for this section, so a capture that began after the handshake still
  // shows them.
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
    line("HTTP  " + n(http.requests) + " requests \u00b7 " + n(http.responses) + " responses \u00b7 " + join(codes, " "));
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
    // Uses the same limit of two MACs as the duplicate-ip-address rule, so this number equals the
    // number of those findings.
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
    // The heading gives the full count while only this many are printed: 15 findings with a limit
    // of 12 leave 3 for the closing line. A list from compute_findings is sorted, so the ones left
    // out are the least severe.
    std::size_t written = std::min(findings.size(), limits.findings);
    for (std::size_t i = 0; i < written; ++i) {
      line("  [" + std::string(severity_text(findings[i].severity)) + "] " + findings[i].detail);
      if (findings[i].filter) line("        filter: " + *findings[i].filter);
    }
    if (findings.size() > written)
      line("  \u2026 " + n(findings.size() - written) + " further findings (query kind=findings for the rest)");
  }

  if (out.size() > limits.max_bytes) {
    // Moves back while the first dropped byte is a UTF-8 continuation byte, so no character is
    // split. If the limit falls on the second byte of "·", its first byte is dropped too. The
    // limit applies to the text before the notice, which is added on top.
    std::size_t cut = limits.max_bytes;
    while (cut > 0 && (static_cast<unsigned char>(out[cut]) & 0xC0) == 0x80) --cut;
    out.resize(cut);
    out += "\n[digest truncated to fit its size ceiling]\n";
  }
  return out;
}

// The position must be below rows.size(), as it is not checked here. Fields without a value in the
// row keep the defaults of FilterRow.
filter::FilterRow filter_row_at(const CaptureIndex& index, std::uint64_t position) {
  const auto& r = index.rows[position];
  filter::FilterRow f;
  f.timestamp = r.timestamp;
  f.protocols = r.protocols;
  f.captured_length = r.captured_length;
  f.original_length = r.original_length;
  // k_no_id marks a packet without an address and is not a valid index, so it must be tested
  // before the lookup.
  if (r.src_address != analysis::k_no_id) f.src = index.addresses[r.src_address];
  if (r.dst_address != analysis::k_no_id) f.dst = index.addresses[r.dst_address];
  // The row has one payload length for all protocols, so it is passed on only for TCP packets and
  // is 0 for the rest.
  f.tcp_len = r.has(ProtocolId::tcp) ? r.payload_length : 0;
  f.src_port = r.src_port;
  f.dst_port = r.dst_port;
  f.vlan_id = r.vlan_id;
  f.tcp_window = r.tcp_window;
  f.tcp_flags = r.tcp_flags;
  f.ip_proto = r.ip_protocol;
  // Only the low four bits reach the filter; a stored 0x13 arrives as 0x03.
  f.analysis = r.analysis & 0x0f;
  f.ttl = r.ttl;
  f.malformed = r.malformed;
  return f;
}

namespace {

// Supplies the previous packet's timestamp for time differences. The first packet has none, and
// the test also keeps position - 1 from wrapping. A null dissection means that only the row is
// available.
filter::FilterContext context_at(const CaptureIndex& index, std::uint64_t position, const filter::FilterRow& row,
                                 const DissectedPacket* dissection) {
  return {row, position, position ? std::optional<std::int64_t>(index.rows[position - 1].timestamp) : std::nullopt,
          index.first_ts, dissection};
}

}  // namespace

bool eval_filter(const filter::DisplayFilter& filter, const CaptureIndex& index, std::uint64_t position) {
  auto row = filter_row_at(index, position);
  // The parameter does not hide the namespace of the same name, because a name in front of :: is
  // looked up only among namespaces and types.
  return filter::eval_filter(filter, context_at(index, position, row, nullptr));
}

// Works like eval_filter but also hands over the packet's dissection, which must belong to the
// same position as the row.
bool eval_filter_in_context(const filter::DisplayFilter& filter, const CaptureIndex& index, std::uint64_t position,
                            const DissectedPacket& dissection) {
  auto row = filter_row_at(index, position);
  return filter::eval_filter_in_context(filter, context_at(index, position, row, &dissection), dissection);
}

// Returns either the complete list or an error. If opening the file or reading one packet fails,
// the matches found so far are discarded.
ReadResult<std::vector<std::uint64_t>> select_packets(const filter::DisplayFilter& filter, const CaptureIndex& index,
                                                      const OpenedCapture& capture) {
  std::vector<std::uint64_t> out;
  const auto count = static_cast<std::uint64_t>(index.rows.size());
  // Filters that the rows can answer alone finish here without touching the capture file, so they
  // work even if it can no longer be opened.
  if (!filter.needs_dissection) {
    for (std::uint64_t i = 0; i < count; ++i)
      if (eval_filter(filter, index, i)) out.push_back(i);
    return out;
  }
  auto file = open_capture_file(capture, index.sections);
  if (!file) return std::unexpected(file.error());
  for (std::uint64_t i = 0; i < count; ++i) {
    // The reader is given a packet number starting at 1, while the loop and the returned positions
    // start at 0. The stored offset leads to the record directly.
    auto raw = file->read_packet_at(i + 1, index.rows[i].record_offset);
    if (!raw) return std::unexpected(raw.error());
    // The dissection is a temporary that lives until the end of this condition, long enough for
    // the evaluation, and raw stays alive for the whole pass.
    if (eval_filter_in_context(filter, index, i, dissect_frame(raw->ref(), true))) out.push_back(i);
  }
  return out;
}

}  // namespace velmora::pcap::index
