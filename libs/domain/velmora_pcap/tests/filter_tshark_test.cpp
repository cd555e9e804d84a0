// Runs display filters over a capture built here and compares the packets
// they select with tshark -Y on the same file. Where the filter languages
// differ in spelling (case-blind text), tshark gets its own equivalent text.

#include <gtest/gtest.h>

#include <algorithm>

#include "corpus.hpp"
#include "tshark_filters.hpp"
#include "velmora/pcap/analysis/flow.hpp"
#include "velmora/pcap/dissect.hpp"
#include "velmora/pcap/filter/eval.hpp"
#include "velmora/pcap/filter/select.hpp"
#include "velmora/testing/testing.hpp"

namespace velmora::pcap::filter {
namespace {

using namespace velmora::pcap::testing;

// Builds the layers from the inside out. The MAC addresses, sequence number 1000, acknowledgement
// 1 and window 8192 are fixed, so packets made here differ only in endpoints, flags, payload and
// TTL.
Bytes eth_ip_tcp(std::string_view src, std::string_view dst, std::uint16_t sp, std::uint16_t dp, std::uint8_t flags,
                 const Bytes& payload, std::uint8_t ttl = 64) {
  return ethernet(mac("00:1a:2b:3c:4d:5e"), mac("02:00:00:00:00:01"), 0x0800,
                  ipv4(src, dst, 6, tcp(sp, dp, 1000, 1, flags, 8192, payload), ttl));
}

// The seven packets lie 0, 0.4, 1.0, 1.6, 2.0, 3.5 and 4.0 seconds after the first. The time
// filters lean on these gaps: the last delta is exactly 0.5, so it must fall outside both "> 0.5"
// and "< 5e-1". Moving a packet or a timestamp changes what the rows of k_cases probe.
Bytes capture() {
  PcapWriter w;
  w.add(eth_ip_tcp("10.0.0.1", "10.0.0.2", 5000, 80, 0x02, {}), 100, 0);
  w.add(eth_ip_tcp("10.0.0.2", "10.0.0.1", 80, 5000, 0x12, {}), 100, 400000);
  // The mixed-case host name gives the case-blind filter something to prove: "contains EXAMPLE"
  // has to find "Example" in it.
  w.add(eth_ip_tcp("10.0.0.1", "10.0.0.2", 5000, 80, 0x18,
                   bytes_of("GET /index.html HTTP/1.1\r\nHost: WWW.Example.com\r\n\r\n")),
        101, 0);
  // This is a query, not a reply, so dns.flags.response is expected to select nothing on either
  // side.
  w.add(ethernet(mac("02:00:00:00:00:02"), mac("00:1a:2b:3c:4d:5f"), 0x0800,
                 ipv4("192.168.1.5", "8.8.8.8", 17, udp(40000, 53, corpus::dns_query(0x1234, "example.com", 1)))),
        101, 600000);
  // The one IPv6 packet. Our ip.* fields cover it as well, which is why some tshark texts add "or
  // ipv6" or name an ipv6 field instead.
  w.add(ethernet(mac("02:00:00:00:00:03"), mac("02:00:00:00:00:04"), 0x86dd,
                 ipv6("fe80::1", "2001:db8::2", 17, udp(9999, 443, bytes_of("hello")))),
        102, 0);
  // The TTL of 5 gives ip.ttl < 10 a match, and port 443 is the one that "tcp.port contains 44"
  // finds.
  w.add(eth_ip_tcp("10.1.2.3", "10.0.0.1", 443, 6000, 0x10, bytes_of("0123456789"), 5), 103, 500000);
  w.add(ethernet(mac("02:00:00:00:00:05"), mac("02:00:00:00:00:06"), 0x8100,
                 cat({vlan_tag(42, 0x0800), ipv4("10.0.0.9", "10.0.0.1", 17, udp(123, 124, bytes_of("x")))})),
        104, 0);
  return w.bytes();
}

struct Case {
  std::string ours;
  std::string theirs;  // empty: the same text
};

// A filled second text marks a difference between the languages. An integer time counts
// microseconds here, so frame.time_relative >= 4 becomes 0.000004 for tshark and selects packets 2
// to 7; read as seconds it would select packet 7 alone. A bare flag means that it is set, a list
// may end in a comma, and contains on a number works on its digits.
const Case k_cases[] = {
    {"tcp.port == 80", ""},
    {"tcp.port = 80", "tcp.port == 80"},
    {"tcp.port != 80", ""},
    {"tcp.srcport < 5000", ""},
    {"tcp.srcport <= 5000", ""},
    {"tcp.dstport > 80", ""},
    {"tcp.dstport >= 80", ""},
    {"tcp.port in {80, 443}", ""},
    {"udp.port in {53, 123,}", "udp.port in {53, 123}"},
    {"ip.addr == 10.0.0.1", ""},
    {"ip.addr != 10.0.0.1", "ip.addr != 10.0.0.1 or ipv6"},
    {"ip.src == 10.0.0.0/8", ""},
    {"ip.src == 10.1.2.3/8", ""},
    {"ip.src != 10.0.0.0/8", "(ip.src && ip.src != 10.0.0.0/8) or ipv6"},
    {"ip.ttl < 10", ""},
    {"ip.proto == 17", "ip.proto == 17 or ipv6.nxt == 17"},
    {"tcp.flags.syn", "tcp.flags.syn == 1"},
    {"tcp.flags.syn == 1 and tcp.flags.ack == true", "tcp.flags.syn == 1 and tcp.flags.ack == 1"},
    {"tcp.flags.reset or tcp.flags.push", "tcp.flags.reset == 1 or tcp.flags.push == 1"},
    {"tcp.len > 0", ""},
    {"udp and not dns", ""},
    {"!tcp && !udp", ""},
    {"(tcp.port == 80 or udp.port == 53) and ip.src == 10.0.0.1", ""},
    {"tcp.port == 80 or udp.port == 53 and ip.src == 10.0.0.1", ""},
    {"not tcp.port == 80", ""},
    {"TCP or VLAN", "tcp or vlan"},
    {"ipv6", ""},
    {"vlan.id == 42", ""},
    {"http", ""},
    {"dns.qry.name == example.com", "dns.qry.name == \"example.com\""},
    {"dns.qry.name == EXAMPLE.COM", "dns.qry.name == \"example.com\""},
    {"http.host contains EXAMPLE", "http.host contains \"Example\""},
    {"http.request.method == get", "http.request.method == \"GET\""},
    {"http.request.method in {post, Get}", "http.request.method == \"GET\""},
    {"eth.src == 00:1a:2b:3c:4d:5e", ""},
    {"eth.src == 00-1A-2B-3C-4D-5E", "eth.src == 00:1a:2b:3c:4d:5e"},
    {"eth.addr == 02:00:00:00:00:02", ""},
    {"eth.type == 0x86dd", ""},
    {"frame.len > 100", ""},
    {"frame.number in {1, 3}", ""},
    {"frame.time_relative > 1.5", ""},
    {"frame.time_relative >= 4", "frame.time_relative >= 0.000004"},
    {"frame.time_delta > 0.5", ""},
    {"frame.time_delta < 5e-1", "frame.time_delta < 0.5"},
    {"ip.dst == 2001:db8::2", "ipv6.dst == 2001:db8::2"},
    {"ip.src == fe80::/10", "ipv6.src == fe80::/10"},
    {"tcp.port contains 44", "tcp.port == 443"},
    {"tcp.port == \"80\"", "tcp.port == 80"},
    {"dns.id == 0x1234", ""},
    {"dns.flags.response", "dns.flags.response == 1"},
};

TEST(FilterTshark, SelectsTheSamePacketsAsTshark) {
  velmora::testing::TempDir dir;
  auto path = (dir / "f.pcap").string();
  auto bytes = capture();
  velmora::testing::write_file(path, std::string(bytes.begin(), bytes.end()));

  auto opened = open_capture(path);
  ASSERT_TRUE(opened.has_value());
  auto reader = open_packet_reader(opened->path, opened->format);
  ASSERT_TRUE(reader.has_value());
  struct Packet {
    FilterRow row;
    DissectedPacket detail;
  };
  std::vector<Packet> packets;
  // The bound keeps a reader that never reports End from hanging the test; seven packets stay far
  // below it.
  for (int guard = 0; guard < 100; ++guard) {
    auto outcome = reader->next_record();
    ASSERT_TRUE(outcome.has_value());
    if (*outcome == ReadOutcome::End) break;
    if (*outcome != ReadOutcome::Packet) continue;
    const auto& ref = reader->current();
    // Each frame is dissected twice. The row is derived from the dissection made with false and
    // the detail is the one made with true, so the two evaluators below can be compared.
    packets.push_back({filter_row_from(ref, dissect_frame(ref, false)), dissect_frame(ref, true)});
  }
  ASSERT_EQ(packets.size(), 7u);

  std::vector<std::string> tshark_filters;
  // Exactly one text goes in per case, in table order, because expected[n] is matched to
  // k_cases[n] by position.
  for (const auto& c : k_cases) tshark_filters.push_back(c.theirs.empty() ? c.ours : c.theirs);
  auto expected = testing::tshark_filter_numbers(path, tshark_filters);

  for (std::size_t n = 0; n < std::size(k_cases); ++n) {
    const auto& c = k_cases[n];
    auto compiled = compile_filter(c.ours);
    // A filter that does not compile fails its own row only; the loop goes on so that the other
    // rows are still checked.
    if (const auto* e = std::get_if<FilterError>(&compiled)) {
      ADD_FAILURE() << c.ours << ": " << *e;
      continue;
    }
    const auto& filter = std::get<DisplayFilter>(compiled);
    std::vector<int> ours, rows_only;
    for (std::size_t i = 0; i < packets.size(); ++i) {
      // The first packet has no predecessor, so its previous timestamp is empty. For the second
      // one it is 100.0 s, which gives a delta of 0.4 s.
      FilterContext ctx{packets[i].row, i, i ? std::optional<std::int64_t>(packets[i - 1].row.timestamp) : std::nullopt,
                        packets[0].row.timestamp, nullptr};
      // tshark numbers frames from 1 while i starts at 0, hence the added one.
      if (eval_filter_in_context(filter, ctx, packets[i].detail)) ours.push_back(static_cast<int>(i + 1));
      if (eval_filter(filter, ctx)) rows_only.push_back(static_cast<int>(i + 1));
    }
    EXPECT_EQ(ours, expected[n]) << c.ours;
    // Row fields give the same answer without the dissection.
    if (!filter.needs_dissection) {
      // Filters that need the dissection are left out here, since a row alone cannot answer them.
      EXPECT_EQ(rows_only, ours) << c.ours;
    }
  }
}

// One HTTP conversation whose requests and response are sent again: after
// a time-out, and once after the peer had acknowledged the bytes already.
Bytes retransmissions() {
  const std::string get = "GET /a HTTP/1.1\r\nHost: example.com\r\n\r\n";
  const std::string get2 = "GET /b HTTP/1.1\r\nHost: example.com\r\n\r\n";
  const std::string ok = "HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n";
  const auto c = [](std::uint32_t seq, std::uint32_t ack, std::uint8_t flags, const std::string& data) {
    return ethernet(mac("02:00:00:00:00:02"), mac("02:00:00:00:00:01"), 0x0800,
                    ipv4("10.0.0.1", "10.0.0.2", 6, tcp(40000, 80, seq, ack, flags, 8192, bytes_of(data))));
  };
  const auto s = [](std::uint32_t seq, std::uint32_t ack, std::uint8_t flags, const std::string& data) {
    return ethernet(mac("02:00:00:00:00:01"), mac("02:00:00:00:00:02"), 0x0800,
                    ipv4("10.0.0.2", "10.0.0.1", 6, tcp(80, 40000, seq, ack, flags, 8192, bytes_of(data))));
  };
  // Each of the three messages is 38 bytes long. The second request therefore starts at 1001 + 38
  // = 1039, and the second response at 5001 + 38 = 5039.
  const auto g = static_cast<std::uint32_t>(get.size());
  const auto g2 = static_cast<std::uint32_t>(get2.size());
  const auto o = static_cast<std::uint32_t>(ok.size());
  PcapWriter w;
  w.add(c(1000, 0, 0x02, ""), 100, 0);
  w.add(s(5000, 1001, 0x12, ""), 100, 10000);
  w.add(c(1001, 5001, 0x10, ""), 100, 20000);
  w.add(c(1001, 5001, 0x18, get), 100, 30000);
  // The same bytes as the packet before, 470 ms later and with no acknowledgement in between: the
  // time-out case.
  w.add(c(1001, 5001, 0x18, get), 100, 500000);
  w.add(s(5001, 1001 + g, 0x10, ""), 100, 510000);
  w.add(s(5001, 1001 + g, 0x18, ok), 100, 520000);
  w.add(s(5001, 1001 + g, 0x18, ok), 101, 100000);
  w.add(c(1001 + g, 5001 + o, 0x10, ""), 101, 110000);
  w.add(c(1001 + g, 5001 + o, 0x18, get2), 101, 200000);
  w.add(s(5001 + o, 1001 + g + g2, 0x10, ""), 101, 210000);
  // The acknowledgement of 1077 just above already covers these bytes, so this is the repeat that
  // comes after the peer had them.
  w.add(c(1001 + g, 5001 + o, 0x18, get2), 101, 800000);
  w.add(s(5001 + o, 1001 + g + g2, 0x18, ok), 101, 810000);
  return w.bytes();
}

// A retransmitted segment is no new application data: the filters, the
// protocol totals and the retransmission marks agree with tshark's.
TEST(FilterTshark, RetransmissionsAreNotDissectedAgain) {
  velmora::testing::TempDir dir;
  auto path = (dir / "r.pcap").string();
  auto bytes = retransmissions();
  velmora::testing::write_file(path, std::string(bytes.begin(), bytes.end()));
  auto opened = open_capture(path);
  ASSERT_TRUE(opened.has_value());
  auto index = analysis::build_flow_table(*opened, analysis::FlowPassLimits{});
  ASSERT_TRUE(index.has_value());

  // The order matters: the last check of this test takes expected[1] as the result for "http".
  const std::vector<std::string> filters = {"http.request.method == \"GET\"", "http", "tcp.analysis.retransmission",
                                            "http.response.code == 200"};
  const auto expected = testing::tshark_filter_numbers(path, filters);
  for (std::size_t n = 0; n < filters.size(); ++n) {
    SCOPED_TRACE(filters[n]);
    auto compiled = compile_filter(filters[n]);
    ASSERT_TRUE(std::holds_alternative<DisplayFilter>(compiled));
    // Selection runs over the flow index, not packet by packet as in the test above, because
    // whether a segment is a retransmission depends on the earlier packets of its conversation.
    auto selected = select_packets(std::get<DisplayFilter>(compiled), *index, *opened);
    ASSERT_TRUE(selected.has_value());
    std::vector<int> ours;
    for (auto position : *selected) ours.push_back(static_cast<int>(position + 1));
    EXPECT_EQ(ours, expected[n]);
  }
  // The protocol totals count each HTTP message once.
  EXPECT_EQ(index->protocol_counts[static_cast<unsigned>(ProtocolId::http)].first, expected[1].size());
}

}  // namespace
}  // namespace velmora::pcap::filter
