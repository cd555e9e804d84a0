// Expert findings, the capture digest and its text formatters.

#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <set>

#include "corpus.hpp"
#include "velmora/pcap/analysis/digest.hpp"
#include "velmora/pcap/analysis/findings.hpp"
#include "velmora/pcap/filter/eval.hpp"
#include "velmora/pcap/format.hpp"
#include "velmora/testing/testing.hpp"

namespace velmora::pcap::analysis {
namespace {

using namespace velmora::pcap::testing;

// The bytes stay in a local so that the pointer handed to v4_from is valid for the whole call.
IpAddress addr_v4(std::string_view text) {
  auto b = ipv4_addr(text);
  return IpAddress::v4_from(b.data());
}

TEST(Formatters, Texts) {
  // Units step by 1000, not 1024, and show two decimals, so 1536 gives 1.54 KB. The unit is picked
  // before rounding: 999999 is still in KB and rounds up to 1000.00 KB. GB is kept for
  // 5000000000000, which prints as 5000.00 GB.
  const std::pair<std::uint64_t, std::string> sizes[] = {{0, "0 B"},
                                                         {999, "999 B"},
                                                         {1000, "1.00 KB"},
                                                         {1536, "1.54 KB"},
                                                         {999999, "1000.00 KB"},
                                                         {1000000, "1.00 MB"},
                                                         {5000000000000ull, "5000.00 GB"}};
  for (const auto& [n, want] : sizes) EXPECT_EQ(format_byte_size(n), want) << n;
  // A negative duration prints as zero. Microseconds below a millisecond are cut off, not rounded,
  // so 3723004999 ends in .004 and 999 gives .000. Hours do not wrap into days: 360000 seconds
  // print as 100 hours.
  const std::pair<std::int64_t, std::string> durations[] = {
      {-5, "00:00:00.000"}, {3723004999, "01:02:03.004"}, {360000000000, "100:00:00.000"}, {999, "00:00:00.000"}};
  for (const auto& [n, want] : durations) EXPECT_EQ(format_duration_us(n), want) << n;
  // Times before the epoch round down, so -1 belongs to the last millisecond of the previous day
  // and not to zero. The other rows cover a leap day in a century year and the first and last
  // moments of the years 1 to 9999.
  const std::pair<std::int64_t, std::string> times[] = {{0, "1970-01-01 00:00:00.000"},
                                                        {-1, "1969-12-31 23:59:59.999"},
                                                        {951782400123456, "2000-02-29 00:00:00.123"},
                                                        {-62135596800000000, "0001-01-01 00:00:00.000"},
                                                        {253402300799999999, "9999-12-31 23:59:59.999"}};
  for (const auto& [n, want] : times) EXPECT_EQ(format_timestamp_us(n), want) << n;
  // Separators start at four digits. The last row is the largest 64-bit value, where a signed
  // conversion would show.
  const std::pair<std::uint64_t, std::string> counts[] = {{0, "0"},
                                                          {999, "999"},
                                                          {1000, "1,000"},
                                                          {1234567, "1,234,567"},
                                                          {18446744073709551615ull, "18,446,744,073,709,551,615"}};
  for (const auto& [n, want] : counts) EXPECT_EQ(format_count(n), want) << n;
}

Flow tcp_flow(std::uint32_t id, std::uint64_t packets) {
  Flow f;
  f.flow_id = id;
  f.key.protocol_class = IpProtocolClass::tcp;
  f.key.address_a = addr_v4("10.0.0.1");
  f.key.address_b = addr_v4("10.0.0.2");
  f.key.port_a = static_cast<std::uint16_t>(1000 + id);
  f.key.port_b = 80;
  f.packets = {packets, 0};
  return f;
}

// Order and repeats are kept, so comparing the result also pins how findings are sorted and how
// many each rule gives.
std::vector<std::string> rules_of(const std::vector<Finding>& findings) {
  std::vector<std::string> out;
  for (const auto& f : findings) out.emplace_back(f.rule);
  return out;
}

// Every case starts from an empty index and sets only the fields its rule reads. The whole list of
// rules is compared, so a case also fails when an unrelated rule fires or the order changes.
TEST(Findings, Thresholds) {
  struct Case {
    std::string name;
    std::function<void(CaptureIndex&)> setup;
    std::vector<std::string> rules;
    std::string first_detail;  // empty: not checked
  };
  // Only the number of rows matters to these rules, so default rows are enough to stand for a
  // capture of n packets.
  auto rows = [](CaptureIndex& i, std::size_t n) { i.rows.resize(n); };
  const Case cases[] = {
      {"empty", [](CaptureIndex&) {}, {}, ""},
      {"stall just below a second",
       [](CaptureIndex& i) {
         i.flows.push_back(tcp_flow(0, 2));
         // One microsecond short of the 1,000,000 at which a stall is reported.
         i.flows[0].longest_zero_window_stall = 999999;
       },
       {},
       ""},
      {"stall of a second",
       [](CaptureIndex& i) {
         i.flows.push_back(tcp_flow(0, 2));
         i.flows[0].longest_zero_window_stall = 1000000;
         // Flow and side are set alike: the flow value decides whether the finding appears, the
         // side tells which endpoint stopped reading.
         i.flows[0].sides[1].longest_zero_window_stall = 1000000;
       },
       {"tcp-zero-window-stall"},
       "10.0.0.1:1000 \u2194 10.0.0.2:80 stalled for 1.0s on a zero receive window \u2014 the receiving application "
       "stopped reading from its socket."},
      {"seven stalls",
       [](CaptureIndex& i) {
         // The stalls differ by one microsecond each, so the longest belongs to the last flow and
         // port 1006 leads. Five are listed one by one and the other two share the closing
         // finding.
         for (std::uint32_t k = 0; k < 7; ++k) {
           i.flows.push_back(tcp_flow(k, 2));
           i.flows.back().longest_zero_window_stall = 2000000 + k;
         }
       },
       {"tcp-zero-window-stall", "tcp-zero-window-stall", "tcp-zero-window-stall", "tcp-zero-window-stall",
        "tcp-zero-window-stall", "tcp-zero-window-stall-more"},
       "10.0.0.1:1006 \u2194 10.0.0.2:80 stalled for 2.0s on a zero receive window \u2014 the receiving application "
       "stopped reading from its socket."},
      {"5 of 100 retransmitted",
       [](CaptureIndex& i) {
         // 5 of 100 is the 5.0% at which a conversation's finding becomes high, which puts it
         // before the capture-wide one of medium severity.
         i.flows.push_back(tcp_flow(0, 100));
         i.flows[0].retransmissions = 5;
         i.flows[0].sides[0].retransmissions = 5;
       },
       {"tcp-retransmission", "tcp-retransmission-overall"},
       "10.0.0.1:1000 \u2194 10.0.0.2:80 retransmitted 5.0% of its packets (5 of 100) \u2014 packet loss or a "
       "congested path."},
      {"4 of 100 retransmitted",
       [](CaptureIndex& i) {
         // At 4% both findings are medium, and the rule id decides: the shorter name sorts before
         // the one with the added "-overall".
         i.flows.push_back(tcp_flow(0, 100));
         i.flows[0].retransmissions = 4;
       },
       {"tcp-retransmission", "tcp-retransmission-overall"},
       ""},
      {"99 packets never qualify",
       [](CaptureIndex& i) {
         // 9 of 99 is above 9%, yet nothing is reported, because a rate is judged only from 100
         // packets on, for one conversation and for the whole capture.
         i.flows.push_back(tcp_flow(0, 99));
         i.flows[0].retransmissions = 9;
       },
       {},
       ""},
      {"2 of 100 across conversations",
       [](CaptureIndex& i) {
         // Neither conversation has 100 packets, but together they do, and 2 of 100 just reaches
         // the capture-wide limit of 2%.
         i.flows.push_back(tcp_flow(0, 50));
         i.flows.push_back(tcp_flow(1, 50));
         i.flows[0].retransmissions = 2;
       },
       {"tcp-retransmission-overall"},
       "Capture-wide TCP retransmission rate is 2.0% (2 of 100 TCP packets)."},
      {"5 DNS failures in 50",
       [](CaptureIndex& i) {
         // NXDOMAIN, SERVFAIL and REFUSED are added up: 4 + 0 + 1 makes 5 of 50, which is exactly
         // the 10% limit.
         i.dns.responses = 50;
         i.dns.nxdomain = 4;
         i.dns.refused = 1;
         analysis::count_name(i.dns.failed_names, "x.example");
       },
       {"dns-failure-rate"},
       "10% of DNS responses failed (5 of 50): 4 NXDOMAIN, 0 SERVFAIL, 1 REFUSED. Most frequent: x.example \u00d71"},
      {"5 DNS failures in 51",
       [](CaptureIndex& i) {
         // 5 of 51 is 9.8%, just below the limit.
         i.dns.responses = 51;
         i.dns.nxdomain = 5;
       },
       {},
       ""},
      {"4 DNS failures in 10",
       [](CaptureIndex& i) {
         // 4 of 10 is 40%, but fewer than five failures are not reported whatever the rate.
         i.dns.responses = 10;
         i.dns.servfail = 4;
       },
       {},
       ""},
      {"unanswered and slow DNS",
       [](CaptureIndex& i) {
         // Five is the smallest count of unanswered queries that is reported, and 2000001 is one
         // microsecond past the limit for a slow response. The finding on unanswered queries is
         // high and so comes before the low one.
         i.dns.unanswered = 5;
         i.dns.slowest_response = 2000001;
         i.dns.response_time_sum = 3000001;
         i.dns.response_time_count = 2;
       },
       {"dns-unanswered", "dns-slow"},
       "5 DNS queries never received a response (>2s). The resolver is unreachable or dropping requests."},
      {"four unanswered, slowest exactly 2 s",
       [](CaptureIndex& i) {
         // Both values sit right at the edge: four is one too few, and a response of exactly 2 s
         // is not yet slow.
         i.dns.unanswered = 4;
         i.dns.slowest_response = 2000000;
       },
       {},
       ""},
      {"ten time-exceeded and five 5xx",
       [](CaptureIndex& i) {
         i.icmp.time_exceeded = 10;
         // The 5xx codes are summed, so 2 + 3 reaches the limit of five that neither code reaches
         // alone. Both findings are medium and therefore come in order of their ids.
         i.http.status_codes[500] = 2;
         i.http.status_codes[503] = 3;
         i.http.responses = 9;
       },
       {"http-server-errors", "icmp-ttl-exceeded"},
       "5 HTTP 5xx responses out of 9 \u2014 the server is failing, not the network."},
      {"nine time-exceeded and four 5xx",
       [](CaptureIndex& i) {
         i.icmp.time_exceeded = 9;
         i.http.status_codes[502] = 4;
       },
       {},
       ""},
      {"one conversation in 101 packets",
       [&](CaptureIndex& i) {
         // The rule wants more than 100 packets, so 101 fires and the next case with exactly 100
         // does not.
         rows(i, 101);
         i.flows.push_back(tcp_flow(0, 101));
       },
       {"single-conversation"},
       ""},
      {"one conversation in 100 packets",
       [&](CaptureIndex& i) {
         rows(i, 100);
         i.flows.push_back(tcp_flow(0, 100));
       },
       {},
       ""},
      {"51 packets of ARP", [&](CaptureIndex& i) { rows(i, 51); }, {"no-ip-traffic"}, ""},
      {"50 packets of ARP", [&](CaptureIndex& i) { rows(i, 50); }, {}, ""},
      {"one snapped packet in three",
       [&](CaptureIndex& i) {
         // 1 of 3 is 33.3%, printed without decimals.
         rows(i, 3);
         i.snapped_packets = 1;
       },
       {"capture-snapped"},
       "33% of packets were truncated by the capture snaplen (1 of 3). Payload-level analysis is limited to what was "
       "stored."},
      {"high before med, then by rule id",
       [](CaptureIndex& i) {
         i.damaged = true;
         i.read_stop_offset = 4242;
         i.dns.responses = 5;
         i.dns.nxdomain = 5;
         // A single SYN with no SYN-ACK and no reset counts as unanswered. That finding is high
         // and leads, although its id sorts after those of the two medium ones.
         Flow f = tcp_flow(0, 1);
         f.syn_seen = true;
         f.sides[0].sent_syn = true;
         i.flows.push_back(f);
       },
       {"tcp-connection-unanswered", "capture-corrupt", "dns-failure-rate"},
       ""},
      {"fragmentation needed with four distinct MTUs",
       [](CaptureIndex& i) {
         i.icmp.fragmentation_needed = 6;
         // Five sizes are stored and the text shows the first four in stored order, so 1500 is
         // missing from it. The list is not sorted.
         i.icmp.next_hop_mtus = {1400, 1280, 1200, 1492, 1500};
       },
       {"mtu-black-hole"},
       "6 ICMP fragmentation-needed messages, next-hop MTU 1400/1280/1200/1492. A path MTU is smaller than the sender "
       "is using and the Don't Fragment bit is set \u2014 large transfers will stall while small ones succeed."},
      {"ceilings",
       [&](CaptureIndex& i) {
         // Seven rows stay below the limits of the rules that look at the packet count, so only
         // the two truncation findings appear.
         rows(i, 7);
         i.index_truncated = true;
         i.flow_table_truncated = true;
         // Both numbers appear in the finding's text, which tells how much traffic the
         // conversation list leaves out.
         i.unattributed_packets = 3;
         i.unattributed_bytes = 180;
       },
       {"flow-table-truncated", "index-truncated"},
       "The conversation table hit its ceiling; 3 further packets (180 bytes) were not attributed to a conversation."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    CaptureIndex index;
    c.setup(index);
    auto findings = compute_findings(index);
    EXPECT_EQ(rules_of(findings), c.rules);
    // The test for an empty list protects findings[0]; a finding that is absent has already failed
    // the comparison above.
    if (!c.first_detail.empty() && !findings.empty()) {
      EXPECT_EQ(findings[0].detail, c.first_detail);
    }
  }
}

// Each rule on a small index where it fires and on a near miss where it does
// not; a rule without a row here fails the test.
TEST(Findings, EveryRuleFiresOnItsCaseAndNotOnItsNearMiss) {
  using Setup = std::function<void(CaptureIndex&)>;
  // A rule may have several rows, one for each way it can fire or each severity it can take.
  struct Case {
    std::string_view rule;
    Setup fires, near_miss;
    Severity severity;  // of the first finding where it fires
  };
  // The helpers below return a setup that holds its numbers by value, because it runs long after
  // the call that made it has ended.
  auto rows = [](std::size_t n) { return [n](CaptureIndex& i) { i.rows.resize(n); }; };
  // Gives n conversations the same stall. With 6 the closing "-more" rule fires, with 5 each stall
  // is still listed by itself.
  auto stalls = [](std::uint32_t n, std::int64_t us) {
    return [n, us](CaptureIndex& i) {
      for (std::uint32_t k = 0; k < n; ++k) {
        i.flows.push_back(tcp_flow(k, 2));
        i.flows.back().longest_zero_window_stall = us;
      }
    };
  };
  // Sets the flow total and leaves both sides at zero, which is enough for the rules since they
  // judge the rate of the whole conversation.
  auto retransmitted = [](std::uint64_t packets, std::uint32_t retx) {
    return [packets, retx](CaptureIndex& i) {
      i.flows.push_back(tcp_flow(0, packets));
      i.flows[0].retransmissions = retx;
    };
  };
  // The two outcomes of a connection attempt differ only in the reset: with one it was refused,
  // without one nobody answered.
  auto attempt = [](bool reset) {
    return [reset](CaptureIndex& i) {
      Flow f = tcp_flow(0, reset ? 2 : 1);
      f.syn_seen = true;
      f.sides[0].sent_syn = true;
      f.resets = reset ? 1 : 0;
      i.flows.push_back(f);
    };
  };
  // The SYN-ACK makes this a completed attempt, so it serves as the near miss for the refused and
  // the unanswered rule alike.
  auto answered = [](CaptureIndex& i) {
    Flow f = tcp_flow(0, 3);
    f.syn_seen = f.synack_seen = true;
    f.sides[0].sent_syn = true;
    i.flows.push_back(f);
  };
  // The MAC addresses differ in their last byte, so claims(2) makes two distinct owners of one
  // address and claims(1) an ordinary host.
  auto claims = [](std::size_t macs) {
    return [macs](CaptureIndex& i) {
      ArpClaim claim{addr_v4("10.0.0.9"), {}};
      for (std::size_t k = 0; k < macs; ++k)
        claim.macs.push_back(MacAddress{{2, 0, 0, 0, 0, static_cast<std::uint8_t>(k)}});
      i.arp.claims.push_back(claim);
    };
  };
  // All failures are booked as SERVFAIL. The rate and the minimum of five are thus tested without
  // NXDOMAIN, which the threshold test uses.
  auto dns_failures = [](std::uint64_t responses, std::uint64_t failed) {
    return [responses, failed](CaptureIndex& i) {
      i.dns.responses = responses;
      i.dns.servfail = failed;
    };
  };
  // The row count and the flow are set apart from each other, as the rules on a single
  // conversation and on missing IP traffic read both. The flow itself stays without packets.
  auto one_flow = [](IpProtocolClass kind, std::uint64_t rows) {
    return [kind, rows](CaptureIndex& i) {
      i.rows.resize(rows);
      Flow f;
      f.key.protocol_class = kind;
      i.flows.push_back(f);
    };
  };
  // Near misses change as little as possible. 2 of 101 is 1.98% and misses the 2% that 2 of 100
  // reaches; status 499 lies just outside the 5xx range whose ends 500 and 599 both count. A
  // conversation of class other does not count as IP traffic, so 51 rows with it still fire
  // no-ip-traffic, while one of class udp stops it.
  const Case cases[] = {
      {"mtu-black-hole", [](CaptureIndex& i) { i.icmp.fragmentation_needed = 1; },
       [](CaptureIndex& i) { i.icmp.destination_unreachable = 5; }, Severity::high},
      {"tcp-zero-window-stall", stalls(1, 1000000), stalls(1, 999999), Severity::high},
      {"tcp-zero-window-stall-more", stalls(6, 1000000), stalls(5, 1000000), Severity::med},
      {"tcp-retransmission", retransmitted(100, 2), retransmitted(99, 9), Severity::med},
      {"tcp-retransmission", retransmitted(100, 5), retransmitted(101, 2), Severity::high},
      {"tcp-retransmission-overall", retransmitted(100, 2), retransmitted(101, 2), Severity::med},
      {"tcp-connection-refused", attempt(true), answered, Severity::med},
      {"tcp-connection-unanswered", attempt(false), answered, Severity::high},
      {"duplicate-ip-address", claims(2), claims(1), Severity::high},
      {"dns-failure-rate", dns_failures(50, 5), dns_failures(51, 5), Severity::med},
      {"dns-failure-rate", dns_failures(10, 5), dns_failures(10, 4), Severity::med},
      {"dns-unanswered", [](CaptureIndex& i) { i.dns.unanswered = 5; }, [](CaptureIndex& i) { i.dns.unanswered = 4; },
       Severity::high},
      {"dns-slow", [](CaptureIndex& i) { i.dns.slowest_response = 2000001; },
       [](CaptureIndex& i) { i.dns.slowest_response = 2000000; }, Severity::low},
      {"tls-fatal-alert", [](CaptureIndex& i) { i.tls.fatal_alerts = 1; },
       [](CaptureIndex& i) { i.tls.alert_packets = 3; }, Severity::high},
      {"http-server-errors", [](CaptureIndex& i) { i.http.status_codes = {{500, 2}, {599, 3}}; },
       [](CaptureIndex& i) { i.http.status_codes = {{499, 9}, {500, 4}}; }, Severity::med},
      {"http-cleartext-credentials", [](CaptureIndex& i) { i.http.credential_requests = 1; },
       [](CaptureIndex& i) { i.http.requests = 9; }, Severity::med},
      {"icmp-ttl-exceeded", [](CaptureIndex& i) { i.icmp.time_exceeded = 10; },
       [](CaptureIndex& i) { i.icmp.time_exceeded = 9; }, Severity::med},
      {"index-truncated", [](CaptureIndex& i) { i.index_truncated = true; },
       [](CaptureIndex& i) { i.summaries_truncated = true; }, Severity::info},
      {"flow-table-truncated", [](CaptureIndex& i) { i.flow_table_truncated = true; },
       [](CaptureIndex& i) { i.unattributed_packets = 3; }, Severity::info},
      {"capture-snapped", [](CaptureIndex& i) { i.snapped_packets = 1; },
       [](CaptureIndex& i) { i.malformed_packets = 1; }, Severity::info},
      {"capture-corrupt", [](CaptureIndex& i) { i.damaged = true; }, [](CaptureIndex& i) { i.growing = true; },
       Severity::med},
      {"single-conversation", one_flow(IpProtocolClass::tcp, 101), one_flow(IpProtocolClass::tcp, 100), Severity::info},
      {"single-conversation", one_flow(IpProtocolClass::udp, 101), rows(101), Severity::info},
      {"no-ip-traffic", rows(51), rows(50), Severity::med},
      {"no-ip-traffic", one_flow(IpProtocolClass::other, 51), one_flow(IpProtocolClass::udp, 51), Severity::med},
  };
  std::set<std::string_view> covered;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.rule);
    // The list is kept in a local so that begin, end and the found element belong to the same
    // object for the rest of the loop body.
    const auto rules = finding_rules();
    const auto rule = std::find_if(rules.begin(), rules.end(), [&](const FindingRule& r) { return r.id == c.rule; });
    // Stops here when the id is unknown, because the lines below go through the iterator.
    ASSERT_NE(rule, rules.end());
    covered.insert(c.rule);
    CaptureIndex fires, near_miss;
    c.fires(fires);
    c.near_miss(near_miss);
    // The predicate is checked by itself first and then once more through compute_findings, so a
    // rule that fires but produces no finding is noticed too.
    EXPECT_TRUE(rule->test(fires));
    EXPECT_FALSE(rule->test(near_miss));
    const auto found = compute_findings(fires);
    // A rule can give several findings, and the severity in the table is that of the first.
    const auto first = std::find_if(found.begin(), found.end(), [&](const Finding& f) { return f.rule == c.rule; });
    ASSERT_NE(first, found.end());
    EXPECT_EQ(first->severity, c.severity);
    EXPECT_FALSE(first->detail.empty());
    // Only the rule under test has to be absent; others may fire. Five stalls, the near miss for
    // the "-more" rule, still give five ordinary stall findings.
    const auto missed = rules_of(compute_findings(near_miss));
    EXPECT_EQ(std::count(missed.begin(), missed.end(), std::string(c.rule)), 0) << ::testing::PrintToString(missed);
  }
  // Collects the ids of all rules, failing on a repeated one. The comparison with the covered set
  // is what forces a new rule to get a row in the table.
  std::set<std::string_view> all;
  for (const auto& rule : finding_rules()) EXPECT_TRUE(all.insert(rule.id).second) << "twice: " << rule.id;
  EXPECT_EQ(covered, all);
}

TEST(Findings, EvidenceFiltersFollowTheDirection) {
  CaptureIndex index;
  // Endpoint B stalled; endpoint B retransmitted.
  Flow f = tcp_flow(0, 200);
  // This stall is longer than the 2 s of the other flow, so its filter comes first within its
  // rule.
  f.longest_zero_window_stall = 3000000;
  f.sides[1].longest_zero_window_stall = 3000000;
  f.retransmissions = 20;
  f.sides[1].retransmissions = 20;
  index.flows.push_back(f);
  // Endpoint A stalled and both sides retransmitted.
  Flow g = tcp_flow(1, 200);
  // A different peer address, so that the filters of the two conversations can be told apart.
  g.key.address_b = addr_v4("10.0.0.3");
  g.longest_zero_window_stall = 2000000;
  g.sides[0].longest_zero_window_stall = 2000000;
  // 10 of 200 is 5%, half the rate of the first flow, so this one is listed second. Its share of 4
  // and 6 on the two sides rules out a single direction, and the filter falls back to ip.addr for
  // both endpoints.
  g.retransmissions = 10;
  g.sides[0].retransmissions = 4;
  g.sides[1].retransmissions = 6;
  index.flows.push_back(g);
  std::vector<std::string> filters;
  // Both rules are high here, so retransmissions come before stalls by their ids, and within a
  // rule the worse conversation comes first. Other findings, such as the capture-wide rate, are
  // skipped to keep the list on direction.
  for (const auto& finding : compute_findings(index))
    if (finding.rule == "tcp-zero-window-stall" || finding.rule == "tcp-retransmission")
      filters.push_back(*finding.filter);
  EXPECT_EQ(filters, (std::vector<std::string>{
                         "ip.src == 10.0.0.2 and ip.dst == 10.0.0.1 and tcp.analysis.retransmission",
                         "ip.addr == 10.0.0.1 and ip.addr == 10.0.0.3 and tcp.analysis.retransmission",
                         "ip.src == 10.0.0.2 and ip.dst == 10.0.0.1 and tcp.window == 0",
                         "ip.src == 10.0.0.1 and ip.dst == 10.0.0.3 and tcp.window == 0",
                     }));
  // Every filter that a finding gives compiles.
  for (const auto& finding : compute_findings(index))
    if (finding.filter) {
      // A finding's filter is meant to be used as it stands, so the filter language has to accept
      // every text the rules put together.
      EXPECT_TRUE(std::holds_alternative<filter::DisplayFilter>(filter::compile_filter(*finding.filter)))
          << *finding.filter;
    }
}

using corpus::dns_reply;
using corpus::ipv4_frame;
using corpus::tcp4_frame;
using corpus::udp4_frame;
// Sender and target carry the same IP address, which makes the reply gratuitous. Two such replies
// with different MAC addresses are how the digest capture gets one address with two owners.
Bytes arp_reply(std::string_view sender_mac, std::string_view ip) {
  Bytes body = {0, 1, 8, 0, 6, 4, 0, 2};
  body = cat({body, mac(sender_mac), ipv4_addr(ip), mac("ff:ff:ff:ff:ff:ff"), ipv4_addr(ip)});
  return ethernet(mac("ff:ff:ff:ff:ff:ff"), mac(sender_mac), 0x0806, body);
}

// One capture with something for every section of the digest.
PcapWriter digest_capture() {
  // Link type 1 is Ethernet, and the last argument is the snaplen that the digest prints as 1500.
  PcapWriter w(1, false, false, 1500);
  constexpr std::uint8_t SYN = 2, RST = 4, PSH = 8, ACK = 16;
  std::uint32_t s = 1700000000;
  // A download whose receiver stalls for 1.5 s.
  w.add(tcp4_frame("192.168.1.10", 50000, "192.168.1.20", 80, 100, 0, SYN), s, 0);
  w.add(tcp4_frame("192.168.1.20", 80, "192.168.1.10", 50000, 900, 101, SYN | ACK), s, 1500);
  // The request is 69 bytes long, so the client's next sequence number is 101 + 69 = 170, which
  // the server acknowledges below. The Authorization header is there for the finding on cleartext
  // credentials.
  w.add(tcp4_frame("192.168.1.10", 50000, "192.168.1.20", 80, 101, 901, ACK | PSH,
                   bytes_of("GET /big HTTP/1.1\r\nHost: files.example\r\nAuthorization: Basic eDp5\r\n\r\n")),
        s, 3000);
  // These 57 bytes bring the server to 901 + 57 = 958, where the download starts. The request is
  // answered after 6 ms, the value in the rtt_p50 column. One 500 stays below the five that the
  // server-error rule wants.
  w.add(tcp4_frame("192.168.1.20", 80, "192.168.1.10", 50000, 901, 170, ACK | PSH,
                   bytes_of("HTTP/1.1 500 Internal Server Error\r\nContent-Length: 0\r\n\r\n")),
        s, 9000);
  // The 1200 bytes end at 958 + 1200 = 2158, the number the client acknowledges next.
  w.add(tcp4_frame("192.168.1.20", 80, "192.168.1.10", 50000, 958, 170, ACK | PSH, Bytes(1200, 'd')), s, 20000);
  // A window of 0 opens the stall at 0.03 s. The next packet repeats it at 1.53 s, which gives the
  // 1.5 s in the finding, and since its acknowledgement number has not moved it is also the one
  // duplicate ACK of the digest.
  w.add(tcp4_frame("192.168.1.10", 50000, "192.168.1.20", 80, 170, 2158, ACK, {}, 0), s, 30000);
  w.add(tcp4_frame("192.168.1.10", 50000, "192.168.1.20", 80, 170, 2158, ACK, {}, 0), s + 1, 530000);
  // Repeats the range from 958 and is the single retransmission: 1 of 8 packets is 12.5% for the
  // conversation, 1 of 12 TCP packets is 8.33% overall. Both totals are under 100 packets, so no
  // retransmission finding appears.
  w.add(tcp4_frame("192.168.1.20", 80, "192.168.1.10", 50000, 958, 170, ACK | PSH, Bytes(1200, 'd')), s + 1, 600000);
  // Refused, and unanswered from the higher endpoint.
  w.add(tcp4_frame("192.168.1.10", 50001, "192.168.1.30", 443, 5, 0, SYN), s + 2, 0);
  // The reset comes 0.8 ms after the SYN, and the digest shows that as the round trip of f1.
  w.add(tcp4_frame("192.168.1.30", 443, "192.168.1.10", 50001, 0, 6, RST | ACK), s + 2, 800);
  w.add(tcp4_frame("192.168.1.40", 51000, "192.168.1.10", 22, 7, 0, SYN), s + 2, 5000);
  // DNS: one answer, one NXDOMAIN, one query that stays unanswered.
  w.add(udp4_frame("192.168.1.10", 3000, "192.168.1.1", 53, corpus::dns_query(1, "files.example", 1)), s + 3, 0);
  w.add(udp4_frame("192.168.1.1", 53, "192.168.1.10", 3000, dns_reply(1, "files.example", 0)), s + 3, 12500);
  w.add(udp4_frame("192.168.1.10", 3001, "192.168.1.1", 53, corpus::dns_query(2, "nope.example", 1)), s + 3, 20000);
  // This reply takes 1 ms and the one before 12.5 ms, which gives the mean of 6.75 ms.
  w.add(udp4_frame("192.168.1.1", 53, "192.168.1.10", 3001, dns_reply(2, "nope.example", 3)), s + 3, 21000);
  // Almost 3 s of capture follow this query. It has to be more than the 2 s after which a query
  // counts as unanswered.
  w.add(udp4_frame("192.168.1.10", 3002, "192.168.1.1", 53, corpus::dns_query(3, "lost.example", 1)), s + 3, 30000);
  // TLS hello, ICMP fragmentation needed, two MACs for one address.
  w.add(tcp4_frame("192.168.1.10", 50002, "192.168.1.50", 443, 1, 1, ACK | PSH,
                   corpus::tls_client_hello("secure.example")),
        s + 4, 0);
  // The last two bytes are the next-hop MTU: 0x0578 is 1400.
  Bytes frag = {3, 4, 0, 0, 0, 0, 0x05, 0x78};
  // Leaves room after the 8-byte ICMP header for the quoted IPv4 header and the first 8 bytes
  // behind it. With 14 + 20 + 36 bytes the frame is the 70 B shown for f7.
  frag.resize(8 + 28);
  w.add(ipv4_frame("192.168.1.1", "192.168.1.10", 1, frag), s + 4, 100);
  w.add(arp_reply("02:00:00:00:00:aa", "192.168.1.99"), s + 5, 0);
  w.add(arp_reply("02:00:00:00:00:bb", "192.168.1.99"), s + 5, 1000);
  // A snapped frame.
  w.add(udp4_frame("192.168.1.10", 4000, "192.168.1.60", 4001, Bytes(20, 'u')), s + 6, 0, 3000);
  return w;
}

// Sizes use the length on the wire, so the snapped last packet counts as 3000 bytes and leads the
// conversations with a single packet. Shares overlap because each layer is charged whole frames:
// HTTP gets 123 + 111 = 234 of 6771 bytes, or 3.5%. The retransmitted download block and the bare
// data segments are not in it.
const char k_expected_digest[] =
    "CAPTURE  digest.pcap  21 packets · 6.77 KB · 00:00:06.000 · link=EN10MB · snaplen=1500\n"
    "  2023-11-14 22:13:20.000 → 2023-11-14 22:13:26.000 UTC\n"
    "  index=complete\n"
    "\n"
    "PROTOCOLS (share of bytes)\n"
    "  eth 100.0% · ipv4 98.8% · udp 49.7% · tcp 48.1% · dns 5.3% · http 3.5% · tls 2.0% · arp 1.2% · icmp 1.0%\n"
    "\n"
    "TOP TALKERS (by bytes)\n"
    "  192.168.1.10                               6.69 KB         19 pkts  (tx 3.69 KB / rx 3.00 KB)\n"
    "  192.168.1.60                               3.00 KB          1 pkts  (tx 0 B / rx 3.00 KB)\n"
    "  192.168.1.20                               2.96 KB          8 pkts  (tx 2.67 KB / rx 285 B)\n"
    "  192.168.1.1                                  432 B          6 pkts  (tx 215 B / rx 217 B)\n"
    "  192.168.1.50                                 135 B          1 pkts  (tx 0 B / rx 135 B)\n"
    "  192.168.1.30                                 108 B          2 pkts  (tx 54 B / rx 54 B)\n"
    "  192.168.1.40                                  54 B          1 pkts  (tx 54 B / rx 0 B)\n"
    "\n"
    "TOP CONVERSATIONS (by bytes)   [flow  endpoints  proto  bytes  pkts  rtt_p50  retx  rst]\n"
    "  f8     192.168.1.10:4000 ↔ 192.168.1.60:4001         udp     3.00 KB        1        -   0.0%    0\n"
    "  f0     192.168.1.10:50000 ↔ 192.168.1.20:80          tcp     2.96 KB        8    6.0ms  12.5%    0\n"
    "  f3     192.168.1.1:53 ↔ 192.168.1.10:3000            udp       146 B        2        -   0.0%    0\n"
    "  f4     192.168.1.1:53 ↔ 192.168.1.10:3001            udp       144 B        2        -   0.0%    0\n"
    "  f6     192.168.1.10:50002 ↔ 192.168.1.50:443         tcp       135 B        1        -   0.0%    0\n"
    "  f1     192.168.1.10:50001 ↔ 192.168.1.30:443         tcp       108 B        2    0.8ms   0.0%    1\n"
    "  f5     192.168.1.1:53 ↔ 192.168.1.10:3002            udp        72 B        1        -   0.0%    0\n"
    "  f7     192.168.1.1 ↔ 192.168.1.10                    icmp       70 B        1        -   0.0%    0\n"
    "  f2     192.168.1.10:22 ↔ 192.168.1.40:51000          tcp        54 B        1        -   0.0%    0\n"
    "\n"
    "TCP HEALTH\n"
    "  4 conversations · retransmits 1 (8.33%) · dup-acks 1 · out-of-order 0 · resets 1 · zero-window 2\n"
    "  connection attempts: 1 refused (RST), 1 unanswered (no reply at all)\n"
    "\n"
    "DNS   3 queries · 2 responses · 1 NXDOMAIN · 0 SERVFAIL · 1 unanswered · mean 6.75ms, slowest 12.5ms\n"
    "      failing names: nope.example ×1\n"
    "TLS   1 client hellos · 0 server hellos · 0 alerts (0 fatal) · TLS 1.0=1\n"
    "      top SNI: secure.example ×1\n"
    "HTTP  1 requests · 1 responses · 500=1\n"
    "      top hosts: files.example ×1\n"
    "ICMP  1 total · 0 echo req · 0 echo reply · 1 unreachable · 0 time-exceeded · 1 frag-needed (MTU 1400)\n"
    "ARP   0 requests · 2 replies · 2 gratuitous · 1 addresses claimed by >1 MAC\n"
    "\n"
    "FINDINGS (7)\n"
    "  [high] 192.168.1.99 is claimed by 2 different MAC addresses (02:00:00:00:00:aa, 02:00:00:00:00:bb). Two hosts share one address; connectivity will fail intermittently and asymmetrically.\n"
    "        filter: arp and arp.src.proto_ipv4 == 192.168.1.99\n"
    "  [high] 1 ICMP fragmentation-needed messages, next-hop MTU 1400. A path MTU is smaller than the sender is using and the Don't Fragment bit is set — large transfers will stall while small ones succeed.\n"
    "        filter: icmp.type == 3 and icmp.code == 4\n"
    "  [high] 1 connection attempt(s) got no reply at all: 192.168.1.10:22 ↔ 192.168.1.40:51000. Nothing answered — a dropped SYN, a black-holed route, or a silently-discarding firewall.\n"
    "        filter: tcp.flags.syn == 1 and tcp.flags.ack == 0\n"
    "  [high] 192.168.1.10:50000 ↔ 192.168.1.20:80 stalled for 1.5s on a zero receive window — the receiving application stopped reading from its socket.\n"
    "        filter: ip.src == 192.168.1.10 and ip.dst == 192.168.1.20 and tcp.window == 0\n"
    "  [med] 1 cleartext HTTP request(s) carried an Authorization header or a session cookie. Velmora redacted the values, but they crossed the wire unencrypted and anyone on this segment could read them.\n"
    "        filter: http.request.method\n"
    "  [med] 1 connection attempt(s) were refused with a RST: 192.168.1.10:50001 ↔ 192.168.1.30:443. Something answered and declined — the port is closed or an ACL rejected it.\n"
    "        filter: tcp.flags.reset == 1\n"
    "  [info] 5% of packets were truncated by the capture snaplen (1 of 21). Payload-level analysis is limited to what was stored.\n";

TEST(Digest, FixedCaptureByteForByte) {
  velmora::testing::TempDir dir;
  auto path = (dir / "digest.pcap").string();
  auto w = digest_capture();
  velmora::testing::write_file(path, std::string(w.bytes().begin(), w.bytes().end()));
  auto opened = open_capture(path);
  ASSERT_TRUE(opened.has_value());
  // Default limits leave every packet indexed and every conversation in the table, as
  // "index=complete" in the expected text requires.
  auto index = analysis::build_flow_table(*opened, {});
  ASSERT_TRUE(index.has_value());
  auto findings = compute_findings(*index);
  auto digest = render_capture_digest(*index, findings, {});
  // The text is compared as a whole, so a change in spacing, sorting or wording shows up here and
  // k_expected_digest has to follow.
  EXPECT_EQ(digest, k_expected_digest);

  // Limits: fewer rows, the rest counted; no finding listed, all of them counted.
  auto small = render_capture_digest(*index, findings, {2, 1, 0, 12288});
  EXPECT_NE(small.find("  … 5 further addresses\n"), std::string::npos);
  EXPECT_NE(small.find("  … 8 further conversations\n"), std::string::npos);
  EXPECT_TRUE(small.ends_with("FINDINGS (7)\n  … 7 further findings (query kind=findings for the rest)\n")) << small;
}

// Covers the digest at its smallest, then the order of the index states, then the byte ceiling.
TEST(Digest, EmptyCaptureAndSizeCeiling) {
  CaptureIndex empty;
  empty.name = "none.pcap";
  // Without packets the line of timestamps and all the sections are left out, and a snaplen of
  // zero reads "unset".
  EXPECT_EQ(render_capture_digest(empty, {}, {}),
            "CAPTURE  none.pcap  0 packets · 0 B · 00:00:00.000 · link=EN10MB · snaplen=unset\n"
            "  index=complete\n"
            "\n"
            "FINDINGS  none\n");
  // Both flags are set at once to show which one wins: damage is reported ahead of a file that is
  // still growing.
  empty.damaged = true;
  empty.growing = true;
  EXPECT_NE(render_capture_digest(empty, {}, {}).find("  index=PARTIAL — the file is damaged part-way through\n"),
            std::string::npos);
  // Damage is still set here, so this shows that truncation takes precedence over it.
  empty.index_truncated = true;
  EXPECT_NE(render_capture_digest(empty, {}, {}).find("  index=TRUNCATED — counts below cover"), std::string::npos);

  // The ceiling falls inside the two-byte "·" after "0 packets ": the cut goes before it.
  CaptureIndex plain;
  plain.name = "x";
  auto whole = render_capture_digest(plain, {}, {});
  // This is a byte offset, 22 for the name "x". A ceiling of 23 would keep the first byte of the
  // two-byte character and leave invalid UTF-8.
  auto at = whole.find("\u00b7");
  auto cut = render_capture_digest(plain, {}, {8, 10, 12, at + 1});
  // The notice is added after the cut and does not count towards the ceiling, so the result may be
  // longer than the limit.
  EXPECT_EQ(cut, whole.substr(0, at) + "\n[digest truncated to fit its size ceiling]\n");
  // A text exactly as long as the ceiling is not cut.
  EXPECT_EQ(render_capture_digest(plain, {}, {8, 10, 12, whole.size()}), whole);
  // Even a ceiling of zero still gives the notice, so a cut digest cannot be mistaken for an empty
  // one.
  EXPECT_EQ(render_capture_digest(plain, {}, {8, 10, 12, 0}), "\n[digest truncated to fit its size ceiling]\n");
}

// An index where every section of the digest writes and most rules fire,
// then one of a single conversation without IP; the texts are pinned whole.
CaptureIndex busy_index() {
  CaptureIndex i;
  i.name = "busy.pcapng";
  i.snaplen = 262144;
  // The rows are left at their defaults. Every total below is set by hand, so the digest must take
  // its numbers from the index fields and not from the rows.
  i.rows.resize(1200);
  i.first_ts = 1700000000123456;
  // The difference is 321,530,865 microseconds, printed as 00:05:21.530 with the rest cut off.
  i.last_ts = 1700000321654321;
  i.total_bytes = 987654;
  // Given in another order than the digest prints: there the protocols are sorted by bytes, so tls
  // with 30000 comes before http and dns, and dhcp with 2000 before arp.
  i.protocol_totals = {{ProtocolId::eth, {1200, 987654}}, {ProtocolId::ipv4, {1150, 950000}},
                       {ProtocolId::tcp, {900, 800000}},  {ProtocolId::udp, {200, 100000}},
                       {ProtocolId::dns, {120, 20000}},   {ProtocolId::tls, {50, 30000}},
                       {ProtocolId::http, {40, 25000}},   {ProtocolId::icmp, {30, 3000}},
                       {ProtocolId::arp, {20, 1200}},     {ProtocolId::dhcp, {6, 2000}}};
  // Addresses and host totals are parallel lists, so one entry must go into each at the same time.
  // The fifth host keeps its zero totals and is still listed.
  for (std::string_view a : {"10.0.0.1", "10.0.0.2", "10.0.0.3", "10.0.0.4", "10.0.0.5"}) {
    i.addresses.push_back(addr_v4(a));
    i.host_totals.push_back({});
  }
  // The order is packets sent, packets received, bytes sent, bytes received. The first two hosts
  // mirror each other and tie at 700 packets and 700.00 KB, which pins how a tie is listed.
  i.host_totals[0] = {400, 300, 500000, 200000};
  i.host_totals[1] = {300, 400, 200000, 500000};
  i.host_totals[2] = {10, 20, 1000, 2000};
  i.host_totals[3] = {5, 0, 300, 0};
  // Later flows are larger and worse in every respect, so the expected lists run from f6
  // downwards. Seven flows are two more than the five that the stall and retransmission rules list
  // one by one.
  for (std::uint32_t k = 0; k < 7; ++k) {
    Flow f = tcp_flow(k, 120 + k);
    f.bytes = {1000u * (k + 1), 500};
    f.longest_zero_window_stall = 1500000 + 100000 * k;
    // Even flows stall on side A and odd ones on side B, so the stall filters change direction
    // from one finding to the next.
    f.sides[k % 2].longest_zero_window_stall = f.longest_zero_window_stall;
    // Runs from 3 to 15 and adds up to 63; with 864 TCP packets in all nine flows that is the
    // 7.29% of the digest.
    f.retransmissions = 3 + 2 * k;
    // The sides need not add up to the flow's total, as only zero or not decides the filter. With
    // k % 3 at 0 only B has some, at 1 only A, and at 2 both, which covers the three forms of the
    // filter.
    f.sides[0].retransmissions = k % 3 ? 1 : 0;
    f.sides[1].retransmissions = k % 3 == 1 ? 0 : 2;
    f.duplicate_acks = k;
    f.out_of_order = 1;
    f.resets = k % 2;
    f.zero_windows = 2;
    // The middle one of the three samples is 2000 for every k, since the first never exceeds 1600.
    // So rtt_p50 reads 2.0ms on all seven rows.
    f.rtt_samples = {1000 + 100 * k, 2000, 3000};
    i.flows.push_back(f);
  }
  // This flow and the next have no bytes, which puts them at the end of the conversation list.
  // They supply the one refused and the one unanswered attempt.
  Flow refused = tcp_flow(7, 2);
  refused.syn_seen = true;
  refused.sides[0].sent_syn = true;
  refused.resets = 1;
  i.flows.push_back(refused);
  Flow unanswered = tcp_flow(8, 1);
  unanswered.syn_seen = true;
  unanswered.sides[0].sent_syn = true;
  i.flows.push_back(unanswered);
  i.unattributed_packets = 12;
  i.unattributed_bytes = 960;
  i.flow_table_truncated = true;
  // Damage is set as well a little further down. The status line shows only the truncation, while
  // the findings report both.
  i.index_truncated = true;
  // 30 of 1200 is 2.5%, and the expected text has it as 2%.
  i.snapped_packets = 30;
  i.damaged = true;
  i.read_stop_offset = 123456;

  i.dns.queries = 60;
  i.dns.responses = 50;
  // 6 + 2 + 1 makes 9 failures in 50 responses, the 18% of the finding.
  i.dns.nxdomain = 6;
  i.dns.servfail = 2;
  i.dns.refused = 1;
  i.dns.unanswered = 7;
  // 90000 over 40 is a mean of 2250 microseconds. The DNS line prints it as 2.25ms and the finding
  // as 2ms.
  i.dns.response_time_sum = 90000;
  i.dns.response_time_count = 40;
  i.dns.slowest_response = 2500000;
  // The repeated name leads with a count of 2. The three others tie, and as only three names are
  // shown, d.example drops out.
  for (std::string_view n : {"a.example", "a.example", "b.example", "c.example", "d.example"})
    count_name(i.dns.failed_names, n);
  i.tls.client_hellos = 9;
  i.tls.server_hellos = 8;
  i.tls.alert_packets = 3;
  i.tls.fatal_alerts = 2;
  for (std::string_view n : {"TLS 1.2", "TLS 1.2", "TLS 1.3"}) count_name(i.tls.record_versions, n);
  for (std::string_view n : {"api.example", "www.example"}) count_name(i.tls.server_names, n);
  for (std::string_view n : {"handshake_failure", "unknown_ca"}) count_name(i.tls.alert_descriptions, n);
  i.http.requests = 20;
  i.http.responses = 19;
  // Only 502 and 503 count as server errors, 3 + 4 = 7 of the 19 responses.
  i.http.status_codes = {{200, 12}, {502, 3}, {503, 4}};
  i.http.credential_requests = 2;
  count_name(i.http.hosts, "files.example");
  i.icmp.messages = 40;
  i.icmp.echo_requests = 5;
  i.icmp.echo_replies = 4;
  i.icmp.destination_unreachable = 3;
  i.icmp.time_exceeded = 12;
  i.icmp.fragmentation_needed = 3;
  i.icmp.next_hop_mtus = {1400, 1280};
  i.arp.requests = 6;
  i.arp.replies = 5;
  i.arp.gratuitous = 1;
  i.arp.claims.push_back({addr_v4("10.0.0.9"), {MacAddress{{2, 0, 0, 0, 0, 0xaa}}, MacAddress{{2, 0, 0, 0, 0, 0xbb}}}});
  // A single owner is no conflict, so the digest counts one address claimed by more than one MAC,
  // not two.
  i.arp.claims.push_back({addr_v4("10.0.0.8"), {MacAddress{{2, 0, 0, 0, 0, 0xcc}}}});
  // In order discover, offer, request, ack and nak, as the DHCP line prints them.
  i.dhcp = {2, 2, 2, 1, 1};
  return i;
}

// Supplies the two rules that cannot fire on the busy index: exactly one conversation, and no IP
// traffic.
CaptureIndex lone_index() {
  CaptureIndex i;
  i.name = "lone.pcap";
  i.rows.resize(101);
  Flow f;
  f.packets = {101, 0};
  f.bytes = {6060, 0};
  i.flows.push_back(f);
  return i;
}

// Findings go by severity and then by rule id; within one rule the worst conversation comes first.
// The two stalls beyond the first five are summed up in a medium finding, whereas the
// retransmission rule just stops at five and leaves f1 and f0 to the capture-wide rate.
const char k_busy_digest[] =
    "CAPTURE  busy.pcapng  1,200 packets · 987.65 KB · 00:05:21.530 · link=EN10MB · snaplen=262144\n"
    "  2023-11-14 22:13:20.123 → 2023-11-14 22:18:41.654 UTC\n"
    "  index=TRUNCATED — counts below cover the indexed portion only\n"
    "\n"
    "PROTOCOLS (share of bytes)\n"
    "  eth 100.0% · ipv4 96.2% · tcp 81.0% · udp 10.1% · tls 3.0% · http 2.5% · dns 2.0% · icmp 0.3% · dhcp 0.2% · arp 0.1%\n"
    "\n"
    "TOP TALKERS (by bytes)\n"
    "  10.0.0.1                                 700.00 KB        700 pkts  (tx 500.00 KB / rx 200.00 KB)\n"
    "  10.0.0.2                                 700.00 KB        700 pkts  (tx 200.00 KB / rx 500.00 KB)\n"
    "  10.0.0.3                                   3.00 KB         30 pkts  (tx 1.00 KB / rx 2.00 KB)\n"
    "  10.0.0.4                                     300 B          5 pkts  (tx 300 B / rx 0 B)\n"
    "  10.0.0.5                                       0 B          0 pkts  (tx 0 B / rx 0 B)\n"
    "\n"
    "TOP CONVERSATIONS (by bytes)   [flow  endpoints  proto  bytes  pkts  rtt_p50  retx  rst]\n"
    "  f6     10.0.0.1:1006 ↔ 10.0.0.2:80                   tcp     7.50 KB      126    2.0ms  11.9%    0\n"
    "  f5     10.0.0.1:1005 ↔ 10.0.0.2:80                   tcp     6.50 KB      125    2.0ms  10.4%    1\n"
    "  f4     10.0.0.1:1004 ↔ 10.0.0.2:80                   tcp     5.50 KB      124    2.0ms   8.9%    0\n"
    "  f3     10.0.0.1:1003 ↔ 10.0.0.2:80                   tcp     4.50 KB      123    2.0ms   7.3%    1\n"
    "  f2     10.0.0.1:1002 ↔ 10.0.0.2:80                   tcp     3.50 KB      122    2.0ms   5.7%    0\n"
    "  f1     10.0.0.1:1001 ↔ 10.0.0.2:80                   tcp     2.50 KB      121    2.0ms   4.1%    1\n"
    "  f0     10.0.0.1:1000 ↔ 10.0.0.2:80                   tcp     1.50 KB      120    2.0ms   2.5%    0\n"
    "  f7     10.0.0.1:1007 ↔ 10.0.0.2:80                   tcp         0 B        2        -   0.0%    1\n"
    "  f8     10.0.0.1:1008 ↔ 10.0.0.2:80                   tcp         0 B        1        -   0.0%    0\n"
    "  ! 12 packets were not attributed to a conversation (flow-table ceiling)\n"
    "\n"
    "TCP HEALTH\n"
    "  9 conversations · retransmits 63 (7.29%) · dup-acks 21 · out-of-order 7 · resets 4 · zero-window 14\n"
    "  connection attempts: 1 refused (RST), 1 unanswered (no reply at all)\n"
    "\n"
    "DNS   60 queries · 50 responses · 6 NXDOMAIN · 2 SERVFAIL · 7 unanswered · mean 2.25ms, slowest 2500ms\n"
    "      failing names: a.example ×2, b.example ×1, c.example ×1\n"
    "TLS   9 client hellos · 8 server hellos · 3 alerts (2 fatal) · TLS 1.2=2 TLS 1.3=1\n"
    "      top SNI: api.example ×1, www.example ×1\n"
    "      alerts: handshake_failure ×1, unknown_ca ×1\n"
    "HTTP  20 requests · 19 responses · 200=12 502=3 503=4\n"
    "      top hosts: files.example ×1\n"
    "ICMP  40 total · 5 echo req · 4 echo reply · 3 unreachable · 12 time-exceeded · 3 frag-needed (MTU 1400/1280)\n"
    "ARP   6 requests · 5 replies · 1 gratuitous · 1 addresses claimed by >1 MAC\n"
    "DHCP  2 discover · 2 offer · 2 request · 1 ack · 1 nak\n"
    "\n"
    "FINDINGS (27)\n"
    "  [high] 7 DNS queries never received a response (>2s). The resolver is unreachable or dropping requests.\n"
    "        filter: dns and dns.flags.response == 0\n"
    "  [high] 10.0.0.9 is claimed by 2 different MAC addresses (02:00:00:00:00:aa, 02:00:00:00:00:bb). Two hosts share one address; connectivity will fail intermittently and asymmetrically.\n"
    "        filter: arp and arp.src.proto_ipv4 == 10.0.0.9\n"
    "  [high] 3 ICMP fragmentation-needed messages, next-hop MTU 1400/1280. A path MTU is smaller than the sender is using and the Don't Fragment bit is set — large transfers will stall while small ones succeed.\n"
    "        filter: icmp.type == 3 and icmp.code == 4\n"
    "  [high] 1 connection attempt(s) got no reply at all: 10.0.0.1:1008 ↔ 10.0.0.2:80. Nothing answered — a dropped SYN, a black-holed route, or a silently-discarding firewall.\n"
    "        filter: tcp.flags.syn == 1 and tcp.flags.ack == 0\n"
    "  [high] 10.0.0.1:1006 ↔ 10.0.0.2:80 retransmitted 11.9% of its packets (15 of 126) — packet loss or a congested path.\n"
    "        filter: ip.src == 10.0.0.2 and ip.dst == 10.0.0.1 and tcp.analysis.retransmission\n"
    "  [high] 10.0.0.1:1005 ↔ 10.0.0.2:80 retransmitted 10.4% of its packets (13 of 125) — packet loss or a congested path.\n"
    "        filter: ip.addr == 10.0.0.1 and ip.addr == 10.0.0.2 and tcp.analysis.retransmission\n"
    "  [high] 10.0.0.1:1004 ↔ 10.0.0.2:80 retransmitted 8.9% of its packets (11 of 124) — packet loss or a congested path.\n"
    "        filter: ip.src == 10.0.0.1 and ip.dst == 10.0.0.2 and tcp.analysis.retransmission\n"
    "  [high] 10.0.0.1:1003 ↔ 10.0.0.2:80 retransmitted 7.3% of its packets (9 of 123) — packet loss or a congested path.\n"
    "        filter: ip.src == 10.0.0.2 and ip.dst == 10.0.0.1 and tcp.analysis.retransmission\n"
    "  [high] 10.0.0.1:1002 ↔ 10.0.0.2:80 retransmitted 5.7% of its packets (7 of 122) — packet loss or a congested path.\n"
    "        filter: ip.addr == 10.0.0.1 and ip.addr == 10.0.0.2 and tcp.analysis.retransmission\n"
    "  [high] 10.0.0.1:1006 ↔ 10.0.0.2:80 stalled for 2.1s on a zero receive window — the receiving application stopped reading from its socket.\n"
    "        filter: ip.src == 10.0.0.1 and ip.dst == 10.0.0.2 and tcp.window == 0\n"
    "  [high] 10.0.0.1:1005 ↔ 10.0.0.2:80 stalled for 2.0s on a zero receive window — the receiving application stopped reading from its socket.\n"
    "        filter: ip.src == 10.0.0.2 and ip.dst == 10.0.0.1 and tcp.window == 0\n"
    "  [high] 10.0.0.1:1004 ↔ 10.0.0.2:80 stalled for 1.9s on a zero receive window — the receiving application stopped reading from its socket.\n"
    "        filter: ip.src == 10.0.0.1 and ip.dst == 10.0.0.2 and tcp.window == 0\n"
    "  [high] 10.0.0.1:1003 ↔ 10.0.0.2:80 stalled for 1.8s on a zero receive window — the receiving application stopped reading from its socket.\n"
    "        filter: ip.src == 10.0.0.2 and ip.dst == 10.0.0.1 and tcp.window == 0\n"
    "  [high] 10.0.0.1:1002 ↔ 10.0.0.2:80 stalled for 1.7s on a zero receive window — the receiving application stopped reading from its socket.\n"
    "        filter: ip.src == 10.0.0.1 and ip.dst == 10.0.0.2 and tcp.window == 0\n"
    "  [high] 2 fatal TLS alert(s): handshake_failure ×1, unknown_ca ×1. The handshake was rejected — the named reason is the cause.\n"
    "        filter: tls.alert.level == 2\n"
    "  [med] The capture file is damaged after byte 123456. Packets past that point could not be read.\n"
    "  [med] 18% of DNS responses failed (9 of 50): 6 NXDOMAIN, 2 SERVFAIL, 1 REFUSED. Most frequent: a.example ×2, b.example ×1, c.example ×1\n"
    "        filter: dns.rcode != 0\n"
    "  [med] 2 cleartext HTTP request(s) carried an Authorization header or a session cookie. Velmora redacted the values, but they crossed the wire unencrypted and anyone on this segment could read them.\n"
    "        filter: http.request.method\n"
    "  [med] 7 HTTP 5xx responses out of 19 — the server is failing, not the network.\n"
    "        filter: http.response.code >= 500\n"
    "  [med] 12 ICMP time-exceeded messages. Either a routing loop is consuming TTL, or a traceroute was running during the capture.\n"
    "        filter: icmp.type == 11\n"
    "  [med] 1 connection attempt(s) were refused with a RST: 10.0.0.1:1007 ↔ 10.0.0.2:80. Something answered and declined — the port is closed or an ACL rejected it.\n"
    "        filter: tcp.flags.reset == 1\n"
    "  [med] Capture-wide TCP retransmission rate is 7.3% (63 of 864 TCP packets).\n"
    "        filter: tcp.analysis.retransmission\n"
    "  [med] 2 further conversations also stalled on a zero window.\n"
    "        filter: tcp.window == 0\n"
    "  [low] Slowest DNS response took 2.5s (mean 2ms).\n"
    "        filter: dns.flags.response == 1\n"
    "  [info] 2% of packets were truncated by the capture snaplen (30 of 1200). Payload-level analysis is limited to what was stored.\n"
    "  [info] The conversation table hit its ceiling; 12 further packets (960 bytes) were not attributed to a conversation.\n"
    "  [info] Only the first 1200 packets were indexed; the capture is longer. Every count below covers the indexed portion only.\n";
// The index has no byte total, protocol totals or hosts, so the header says 0 B and those sections
// are missing, although the conversation has 6.06 KB of its own. Timestamps left at zero print as
// the epoch.
const char k_lone_digest[] =
    "CAPTURE  lone.pcap  101 packets · 0 B · 00:00:00.000 · link=EN10MB · snaplen=unset\n"
    "  1970-01-01 00:00:00.000 → 1970-01-01 00:00:00.000 UTC\n"
    "  index=complete\n"
    "\n"
    "TOP CONVERSATIONS (by bytes)   [flow  endpoints  proto  bytes  pkts  rtt_p50  retx  rst]\n"
    "  f0     0.0.0.0 ↔ 0.0.0.0                             ip      6.06 KB      101        -   0.0%    0\n"
    "\n"
    "FINDINGS (2)\n"
    "  [med] No IP conversations were seen at all. The capture may have been taken on the wrong interface, or the interface sees only broadcast traffic.\n"
    "  [info] The capture contains exactly one conversation — a capture filter was probably in effect, so absence of other traffic is not evidence.\n";

TEST(Digest, EveryRuleAndSectionPinned) {
  const std::pair<CaptureIndex, const char*> cases[] = {{busy_index(), k_busy_digest}, {lone_index(), k_lone_digest}};
  for (const auto& [index, want] : cases) {
    SCOPED_TRACE(index.name);
    const auto findings = compute_findings(index);
    // A limit of 40 findings lets all 27 of the busy index through, and the byte ceiling is far
    // above the text, so nothing is cut from what is pinned here.
    EXPECT_EQ(render_capture_digest(index, findings, {8, 10, 40, 100000}), want);
  }
}

TEST(Digest, ConversationRowsAndRtt) {
  CaptureIndex index;
  index.name = "c";
  Flow with_handshake = tcp_flow(0, 3);
  // There are no RTT samples on this flow, so the column falls back to the handshake and prints
  // 1234 microseconds as 1.2ms.
  with_handshake.handshake_rtt = 1234;
  with_handshake.bytes = {300, 0};
  // Has no ports and an IPv4 address facing an IPv6 one, which checks that addresses are printed
  // bare and that the column is padded the same for both families.
  Flow plain;
  plain.flow_id = 1;
  plain.key.protocol_class = IpProtocolClass::other;
  // The protocol number does not reach the row: a flow of class other prints "ip".
  plain.key.protocol_number = 47;
  plain.key.address_a = addr_v4("10.0.0.1");
  const std::uint8_t raw6[16] = {0xfe, 0x80, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
  plain.key.address_b = IpAddress::v6_from(raw6);
  plain.packets = {1, 0};
  plain.bytes = {100, 0};
  // 300 bytes against 100 keeps f0 ahead of f1 in the list sorted by bytes.
  index.flows = {with_handshake, plain};
  auto text = render_capture_digest(index, {}, {});
  EXPECT_NE(
      text.find("  f0     10.0.0.1:1000 ↔ 10.0.0.2:80                   tcp       300 B        3    1.2ms   0.0%    0\n"),
      std::string::npos)
      << text;
  EXPECT_NE(
      text.find("  f1     10.0.0.1 ↔ fe80::1                            ip        100 B        1        -   0.0%    0\n"),
      std::string::npos)
      << text;
}

}  // namespace
}  // namespace velmora::pcap::analysis
